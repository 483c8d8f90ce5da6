// Test helpers: what a piece of code writes on standard output, and how it ends the process.
#pragma once

#include <functional>
#include <string>

namespace hopra::test {

// Runs `body` in this process and returns what it wrote on standard output.
std::string capture_stdout(const std::function<void()>& body);

// What a child process left: its exit code (-1 when it did not exit normally) and standard output.
struct ChildRun {
  int exit_code = -1;
  std::string out;
};

// Runs `body` in a forked child whose standard output is captured; a body that returns exits with 0.
ChildRun run_in_child(const std::function<void()>& body);

}  // namespace hopra::test
