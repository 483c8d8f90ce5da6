// Race test of PROCESS: two runs started together on one area, many times over, must end in exactly
// the history that one run makes (the second finds nothing new once it gets the history), and no file
// of the history's directory may ever grow past the size of that history.
//
//   race_test [--rounds N] [--messages M] [--old K] [--programs hoprap|hopra2,hoprap|hopra2]
//             [--format msg|squish] [--seed S]
//
// It writes a sample area of M messages and, from the same messages, an area of the first K; a run
// on the small area makes the old history. Then, N times: the old history is put back and the two
// programs start on the large area at the same moment; while they run, the sizes of the history and
// of the temporary files are watched. Exit code 0 when every round passes, 1 otherwise.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "two_areas.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  int rounds = 20;
  uint32_t messages = 3000;
  uint32_t old_messages = 2000;
  std::vector<std::string> programs = {"hoprap", "hoprap"};
  std::string format = "msg";
  uint64_t seed = 3;
};

// A bad command line, or a test that can't be set up: thrown up to main, which ends the test with exit
// code 2 once the scratch directory is removed.
struct UsageError {
  std::string what;
};

[[noreturn]] void usage_error(const std::string& what) { throw UsageError{what}; }

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--rounds") {
      options.rounds = std::stoi(value());
    } else if (arg == "--messages") {
      options.messages = static_cast<uint32_t>(std::stoul(value()));
    } else if (arg == "--old") {
      options.old_messages = static_cast<uint32_t>(std::stoul(value()));
    } else if (arg == "--programs") {
      const std::string both = value();
      const size_t comma = both.find(',');
      if (comma == std::string::npos) usage_error("--programs is two names with a comma between");
      options.programs = {both.substr(0, comma), both.substr(comma + 1)};
    } else if (arg == "--format") {
      options.format = value();
    } else if (arg == "--seed") {
      options.seed = std::stoull(value());
    } else {
      usage_error("unknown argument " + arg);
    }
  }
  for (const std::string& program : options.programs)
    if (program != "hoprap" && program != "hopra2") usage_error("a program is hoprap or hopra2");
  if (options.format != "msg" && options.format != "squish") usage_error("--format is msg or squish");
  if (options.format == "squish" && (options.programs[0] == "hopra2" || options.programs[1] == "hopra2"))
    usage_error("hopra2 reads no Squish bases");
  if (options.old_messages == 0 || options.old_messages >= options.messages) usage_error("--old is 1 to M - 1");
  if (options.rounds < 1) usage_error("--rounds is at least 1");
  return options;
}

std::string program_path(const std::string& name) {
  return name == "hoprap" ? hopra::test::hoprap_path() : hopra::test::hopra2_path();
}

// A run of PROCESS that waits, once forked, until the parent closes the write end of the pipe `gate`,
// so that two runs start together.
pid_t start_run(const std::string& program, const std::string& area, const fs::path& dir, const int gate[2]) {
  const pid_t pid = fork();
  if (pid < 0) usage_error("fork failed");
  if (pid == 0) {
    close(gate[1]);
    char byte;
    while (read(gate[0], &byte, 1) > 0) {
    }
    close(gate[0]);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<std::string> args = {program, "PROCESS", area, "-q", "-k2000", "-a2:250/100"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char tz[] = "TZ=UTC";
    char lc[] = "LC_ALL=C";
    char* env[] = {tz, lc, nullptr};
    execve(program.c_str(), argv.data(), env);
    _exit(127);
  }
  return pid;
}

// The exit code of a run that ended, or -signal.
int outcome_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }

int run_to_end(const std::string& program, const std::string& area, const fs::path& dir) {
  int gate[2];
  if (pipe2(gate, O_CLOEXEC) != 0) usage_error("pipe failed");
  const pid_t pid = start_run(program, area, dir, gate);
  close(gate[0]);
  close(gate[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  return outcome_of(status);
}

int run_test(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  hopra::test::ScratchDir scratch;
  const fs::path dir = scratch.path();
  const bool squish = options.format == "squish";
  const fs::path part = dir / "part";
  const fs::path full = dir / "full";
  if (!hopra::test::write_two_areas(squish, options.messages, options.old_messages, options.seed, part, full))
    usage_error("can't write the areas");
  const std::string part_area = squish ? "$" + part.string() : part.string();
  const std::string full_area = squish ? "$" + full.string() : full.string();
  const fs::path part_database = squish ? dir / "part.PTH" : part / "PathData.Dat";
  const fs::path database = squish ? dir / "full.PTH" : full / "PathData.Dat";
  const fs::path database_dir = database.parent_path();
  const std::string first = program_path(options.programs[0]);
  const std::string second = program_path(options.programs[1]);

  // The old history, from the first program on the small area; the new one of each program alone.
  if (run_to_end(first, part_area, dir) != 0) usage_error("the run that makes the old history failed");
  const std::string old_bytes = hopra::test::read_file(part_database);
  std::vector<std::string> alone;
  for (const std::string& program : {first, second}) {
    hopra::test::write_file(database, old_bytes);
    if (run_to_end(program, full_area, dir) != 0) usage_error("a run alone failed");
    alone.push_back(hopra::test::read_file(database));
    if (alone.back().size() <= old_bytes.size() || !hopra::test::history_temp_files(database_dir).empty())
      usage_error("a run alone did not make a larger history cleanly");
  }
  const uintmax_t limit = std::max(alone[0].size(), alone[1].size());
  std::printf("%s and %s PROCESS together on a %s area of %u messages over a history of %u, %d rounds\n",
              options.programs[0].c_str(), options.programs[1].c_str(), options.format.c_str(), options.messages,
              options.old_messages, options.rounds);

  int failures = 0;
  uintmax_t largest = 0;
  for (int round = 0; round < options.rounds; ++round) {
    hopra::test::write_file(database, old_bytes);
    for (const fs::path& temp : hopra::test::history_temp_files(database_dir)) fs::remove(temp);
    int gate[2];
    if (pipe2(gate, O_CLOEXEC) != 0) usage_error("pipe failed");
    pid_t pids[2] = {start_run(first, full_area, dir, gate), start_run(second, full_area, dir, gate)};
    close(gate[0]);
    close(gate[1]);  // both go

    int outcomes[2] = {0, 0};
    int running = 2;
    uintmax_t grown = 0;  // the largest file seen in the history's directory this round
    const auto start = Clock::now();
    bool runaway = false;
    while (running > 0) {
      for (int i = 0; i < 2; ++i) {
        int status = 0;
        if (pids[i] > 0 && waitpid(pids[i], &status, WNOHANG) == pids[i]) {
          outcomes[i] = outcome_of(status);
          pids[i] = -1;
          --running;
        }
      }
      std::error_code ignored;
      std::vector<fs::path> watched = hopra::test::history_temp_files(database_dir);
      watched.push_back(database);
      for (const fs::path& file : watched) {
        const uintmax_t size = fs::file_size(file, ignored);
        if (!ignored && size > grown) grown = size;
      }
      // A history that grows without end fills the disk: stop the runs well before.
      if (!runaway && (grown > 4 * limit || Clock::now() - start > std::chrono::seconds(120))) {
        runaway = true;
        for (const pid_t pid : pids)
          if (pid > 0) kill(pid, SIGKILL);
      }
      usleep(200);
    }
    largest = std::max(largest, grown);
    const std::string after = hopra::test::read_file(database);
    const bool one_runs_history = after == alone[0] || after == alone[1];
    const size_t left = hopra::test::history_temp_files(database_dir).size();
    if (runaway || outcomes[0] != 0 || outcomes[1] != 0 || !one_runs_history || grown > limit || left != 0) {
      std::printf("FAIL round %d: runs ended %d and %d%s, history of %zu bytes is %s, largest file %ju bytes "
                  "(at most %ju), %zu temporary files left\n",
                  round, outcomes[0], outcomes[1], runaway ? " (stopped: runaway)" : "", after.size(),
                  one_runs_history ? "one run's" : "not one run's", grown, limit, left);
      ++failures;
    }
  }
  std::printf("largest file seen %ju bytes, one run's history %ju bytes\n", largest, limit);
  std::printf("%d passed, %d failed\n", options.rounds - failures, failures);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run_test(argc, argv);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "race_test: %s\n", error.what.c_str());
    return 2;
  }
}
