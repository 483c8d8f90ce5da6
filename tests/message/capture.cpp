// Capturing standard output in the test process and in forked children.
#include "capture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace hopra::test {
namespace {

// Both captures point descriptor 1 elsewhere, run the body, then collect the bytes here until end
// of file or a read error. capture_stdout uses a temporary file, run_in_child a pipe and a fork.
std::string read_all(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(got));
  return bytes;
}

}  // namespace

std::string capture_stdout(const std::function<void()>& body) {
  std::fflush(stdout);
  FILE* sink = std::tmpfile();
  const int saved = dup(STDOUT_FILENO);
  if (!sink || saved < 0) throw std::runtime_error("cannot redirect standard output");
  dup2(fileno(sink), STDOUT_FILENO);
  body();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::rewind(sink);
  std::string bytes = read_all(fileno(sink));
  std::fclose(sink);
  return bytes;
}

ChildRun run_in_child(const std::function<void()>& body) {
  // Text still buffered would be copied into the child and turn up in its output.
  std::fflush(stdout);
  int out_pipe[2];
  if (pipe(out_pipe) != 0) throw std::runtime_error("pipe");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    close(out_pipe[0]);
    dup2(out_pipe[1], STDOUT_FILENO);
    close(out_pipe[1]);
    body();
    std::fflush(stdout);
    _exit(0);
  }
  // While the parent holds a write end, read_all never sees end of file.
  close(out_pipe[1]);
  ChildRun run;
  // Read before waiting: a child that fills the pipe blocks until it is drained.
  run.out = read_all(out_pipe[0]);
  close(out_pipe[0]);
  int status = 0;
  waitpid(child, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace hopra::test
