// Crash test of PROCESS: runs killed with SIGKILL at many moments must leave the history database
// either as it was or as the complete new one, and the next run must end in the history that an
// uninterrupted run makes.
//
//   crash_test [--kills N] [--messages M] [--old K] [--program hoprap|hopra2] [--format msg|squish]
//              [--seed S] [--require-all-moments]
//
// It writes a sample area of M messages and, from the same messages, an area of the first K; a run
// on the small area makes the old database. An uninterrupted run on the large area over a copy of it
// makes the new one. Then, N times: the old database is put back, a run starts on the large area and
// is killed after a delay that steps through the whole length of an uninterrupted run (and a little
// beyond it, so some runs finish); the database must then be byte for byte the old or the new one;
// a run that follows, uninterrupted, must succeed, leave the new database and no temporary file.
// Exit code 0 when every kill passes, 1 otherwise.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "two_areas.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  int kills = 200;
  uint32_t messages = 20000;
  uint32_t old_messages = 15000;
  std::string program = "hoprap";
  std::string format = "msg";
  uint64_t seed = 1;
  bool require_all_moments = false;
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
    if (arg == "--kills") options.kills = std::stoi(value());
    else if (arg == "--messages") options.messages = static_cast<uint32_t>(std::stoul(value()));
    else if (arg == "--old") options.old_messages = static_cast<uint32_t>(std::stoul(value()));
    else if (arg == "--program") options.program = value();
    else if (arg == "--format") options.format = value();
    else if (arg == "--seed") options.seed = std::stoull(value());
    else if (arg == "--require-all-moments") options.require_all_moments = true;
    else usage_error("unknown argument " + arg);
  }
  if (options.program != "hoprap" && options.program != "hopra2") usage_error("--program is hoprap or hopra2");
  if (options.format != "msg" && options.format != "squish") usage_error("--format is msg or squish");
  if (options.format == "squish" && options.program == "hopra2") usage_error("hopra2 reads no Squish bases");
  if (options.old_messages == 0 || options.old_messages >= options.messages) usage_error("--old is 1 to M - 1");
  if (options.kills < 1) usage_error("--kills is at least 1");
  return options;
}

// A run of PROCESS in the background.
class Run {
 public:
  Run(const std::string& program, const std::string& area, const fs::path& dir) {
    std::vector<std::string> args = {program, "PROCESS", area, "-q", "-k2000", "-a2:250/100"};
    pid_ = fork();
    if (pid_ < 0) usage_error("fork failed");
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (chdir(dir.c_str()) != 0) _exit(126);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      char tz[] = "TZ=UTC";
      char lc[] = "LC_ALL=C";
      char* env[] = {tz, lc, nullptr};
      execve(program.c_str(), argv.data(), env);
      _exit(127);
    }
  }

  void kill_now() { kill(pid_, SIGKILL); }

  // The exit code, or -signal when the run was killed.
  int wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return -1000;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
};

int run_to_end(const std::string& program, const std::string& area, const fs::path& dir) {
  Run run(program, area, dir);
  return run.wait();
}

int run_test(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  const std::string program = options.program == "hoprap" ? hopra::test::hoprap_path() : hopra::test::hopra2_path();
  hopra::test::ScratchDir scratch;
  const fs::path dir = scratch.path();
  const bool squish = options.format == "squish";
  const fs::path part = dir / "part";
  const fs::path full = dir / "full";
  if (!hopra::test::write_two_areas(options.format == "squish", options.messages, options.old_messages, options.seed,
                                    part, full))
    usage_error("can't write the areas");
  const std::string part_area = squish ? "$" + part.string() : part.string();
  const std::string full_area = squish ? "$" + full.string() : full.string();
  const fs::path part_database = squish ? dir / "part.PTH" : part / "PathData.Dat";
  const fs::path database = squish ? dir / "full.PTH" : full / "PathData.Dat";
  const fs::path database_dir = database.parent_path();

  // The old database, from a run over the first messages; the new one, from an uninterrupted run.
  if (run_to_end(program, part_area, dir) != 0) usage_error("the run that makes the old database failed");
  const std::string old_bytes = hopra::test::read_file(part_database);
  hopra::test::write_file(database, old_bytes);
  const auto start = Clock::now();
  if (run_to_end(program, full_area, dir) != 0) usage_error("the uninterrupted run failed");
  const auto reference_time = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  const std::string new_bytes = hopra::test::read_file(database);
  if (new_bytes.size() <= old_bytes.size() || !hopra::test::history_temp_files(database_dir).empty())
    usage_error("the uninterrupted run did not make a larger database cleanly");
  hopra::test::write_file(database, old_bytes);
  if (run_to_end(program, full_area, dir) != 0 || hopra::test::read_file(database) != new_bytes)
    usage_error("two uninterrupted runs don't agree");
  std::printf("%s PROCESS on a %s area of %u messages over a database of %u: %lld us uninterrupted\n",
              options.program.c_str(), options.format.c_str(), options.messages, options.old_messages,
              static_cast<long long>(reference_time.count()));

  // Half the kills step through the uninterrupted run and a quarter beyond it; the other half step
  // through the 10 ms around the moment where the first half saw the old database give way to the
  // new one (the rename). Each delay falls at a random moment of its own slot; slots come in a
  // random order.
  std::mt19937_64 random(options.seed);
  auto stratified = [&](double from, double to, int count) {
    std::vector<long long> delays;
    const double slot = (to - from) / count;
    for (int i = 0; i < count; ++i)
      delays.push_back(static_cast<long long>(from + slot * i + std::uniform_real_distribution<double>(0, slot)(random)));
    std::shuffle(delays.begin(), delays.end(), random);
    return delays;
  };

  int failures = 0;
  int old_without_temp = 0, old_with_temp = 0, new_killed = 0, finished = 0;
  long long last_old = 0;       // the longest delay that left the old database
  long long first_new = -1;     // the shortest delay that left the new one
  auto kill_once = [&](int i, long long delay) {
    hopra::test::write_file(database, old_bytes);
    for (const fs::path& temp : hopra::test::history_temp_files(database_dir)) fs::remove(temp);

    Run run(program, full_area, dir);
    usleep(static_cast<useconds_t>(delay));
    run.kill_now();
    const int outcome = run.wait();
    const std::string after = hopra::test::read_file(database);
    const bool temp_left = !hopra::test::history_temp_files(database_dir).empty();
    const char* state = nullptr;
    if (after == old_bytes) {
      state = "old";
      ++(temp_left ? old_with_temp : old_without_temp);
      last_old = std::max(last_old, delay);
    } else if (after == new_bytes) {
      state = "new";
      ++(outcome == 0 ? finished : new_killed);
      if (first_new < 0 || delay < first_new) first_new = delay;
    }
    const bool ended_well = outcome == 0 || outcome == -SIGKILL;
    if (!state || !ended_well || (outcome == 0 && after != new_bytes)) {
      std::printf("FAIL kill %d after %lld us: run ended %d, database of %zu bytes is %s\n", i, delay, outcome,
                  after.size(), state ? state : "neither old nor new");
      ++failures;
      return;
    }
    const int next = run_to_end(program, full_area, dir);
    const std::vector<fs::path> left = hopra::test::history_temp_files(database_dir);
    if (next != 0 || hopra::test::read_file(database) != new_bytes || !left.empty()) {
      std::printf("FAIL kill %d after %lld us (database %s): the next run ended %d, %s, %zu temporary files left\n",
                  i, delay, state, next, hopra::test::read_file(database) == new_bytes ? "new database" : "not the new database",
                  left.size());
      ++failures;
    }
  };

  const int first_half = (options.kills + 1) / 2;
  const std::vector<long long> whole_run =
      stratified(0, static_cast<double>(reference_time.count()) * 1.25, first_half);
  for (int i = 0; i < first_half; ++i) kill_once(i, whole_run[static_cast<size_t>(i)]);
  const double rename_at =
      first_new < 0 ? static_cast<double>(last_old) : (static_cast<double>(last_old) + static_cast<double>(first_new)) / 2;
  const std::vector<long long> near_rename =
      stratified(std::max(0.0, rename_at - 5000), rename_at + 5000, options.kills - first_half);
  const int old_before = old_without_temp + old_with_temp;
  for (int i = first_half; i < options.kills; ++i) kill_once(i, near_rename[static_cast<size_t>(i - first_half)]);
  const int old_near = old_without_temp + old_with_temp - old_before;
  std::printf("%d kills within 5 ms of %.1f ms, where the database gave way: %d left it old, %d new\n",
              options.kills - first_half, rename_at / 1000, old_near, options.kills - first_half - old_near);

  std::printf("%d kills: %d before the temporary file, %d while it was written, %d after the rename, "
              "%d runs had ended\n",
              options.kills, old_without_temp, old_with_temp, new_killed, finished);
  if (options.require_all_moments && (old_without_temp == 0 || old_with_temp == 0 || new_killed + finished == 0)) {
    std::printf("FAIL the kills did not reach every moment of a run\n");
    ++failures;
  }
  std::printf("%d passed, %d failed\n", options.kills - std::min(failures, options.kills), failures);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run_test(argc, argv);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "crash_test: %s\n", error.what.c_str());
    return 2;
  }
}
