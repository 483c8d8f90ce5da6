// Test helpers: a scratch directory per test, file contents, and running a built program.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hopra::test {

// A fresh directory under the system's temporary directory, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& leaf) const { return (path_ / leaf).string(); }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// The routes of a history file, newest first, as "zone:net/node.point" texts (zone and point left out
// when 0); nullopt when the file is missing or isn't a well-formed history.
std::optional<std::vector<std::string>> history_routes(const std::filesystem::path& file);

// What a program run left: its exit code (-1 when it died of a signal), standard output and error.
struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `args` in `directory`, standard input empty, the environment cleared to TZ=UTC,
// LC_ALL=C and PATH, plus `extra_env` ("NAME=value"), which replaces any of those it names.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& directory,
                      const std::vector<std::string>& extra_env = {});

// A program started and left running, for a test that steps it: it can be waited for until it stops
// itself (the seam HOPRA_SEAM_PAUSE) and then resumed, and its standard output read as it comes. The
// environment is that of run_program; the signals that end a program (SIGTERM, SIGINT, SIGHUP) are
// its default ones. Each program runs in a process group of its own. A program still running when
// the object goes is killed. The exit code of a
// program ended by a signal is -1, and `signal_number()` tells the signal.
class RunningProgram {
 public:
  RunningProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::filesystem::path& directory, const std::vector<std::string>& extra_env = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Waits until the program stops itself (true) or ends (false).
  bool wait_until_stopped();
  // Lets a stopped program go on.
  void resume();
  // Sends the program a signal.
  void send(int signal_number);
  // Reads standard output until what was read holds `text` `times` times in all (true) or the output
  // ends (false).
  bool read_until(const std::string& text, int times = 1);
  // Waits for the end of the program: what it wrote and its exit code.
  RunResult finish();
  int signal_number() const { return signal_; }

 private:
  int signal_ = 0;
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  RunResult result_;
};

// The built programs.
inline const char* hoprap_path() { return HOPRAP_PATH; }
inline const char* hopra2_path() { return HOPRA2_PATH; }
inline const char* hopra_path() { return HOPRA_PATH; }
// The programs with the tests' seams (HOPRA_SEAM_EDITION, _NOW, _STOP, _TRACE: seam_program.cpp).
inline const char* seams_path() { return SEAMS_PATH; }

}  // namespace hopra::test
