// PROCESS beside a tosser writing the *.MSG area: a message file that may still be being written (one
// written within the last few seconds, or one written to while the run read it) is never recorded
// half written. A run that finds the newest messages written a moment ago (right after a toss) waits
// out the rest of the settle time once and records them when their files are as they were; a file
// written to while it was read, or during the wait, is left for the next run with every message above
// it, and the next run reads it whole. The tosser writes the messages in the order of their numbers:
// it has just written the one below the highest and is writing the highest. The writes while a run
// reads or waits are driven step by step by the test build of the programs (the run stops itself once
// it has read a file's first bytes, or as it begins the wait, and the test writes into the file); its
// clock stands still but for the wait, which moves it on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "area_writer.h"
#include "support/echo_message.h"
#include "support/test_support.h"

namespace hopra {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::RunningProgram;
using test::RunResult;
using test::write_file;

constexpr int LOWEST = 2, HIGHEST = 12;  // hopra2 never reads 1.MSG
constexpr int RECENT = HIGHEST - 1;      // the message the tosser wrote a moment ago, whole
constexpr int WRITTEN = HIGHEST;         // the message it is writing now
constexpr int AGO = 2;                   // "a moment ago": seconds before the run's clock

// The bytes of message i's file (an echo message from 2:250/i whose ^APATH: line is "250/i 100").
std::string message_bytes(int i) { return area_writer::msg_file_bytes(test::echo_message(i)); }

// The routes of messages `from` down to LOWEST, newest first, as the history keeps them.
std::vector<std::string> routes_from(int from) {
  std::vector<std::string> routes;
  for (int i = from; i >= LOWEST; --i) routes.push_back(test::echo_route(i));
  return routes;
}

// Sets the modification time of `file` to `when`, to the second.
bool date_at(const fs::path& file, std::time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  return utimensat(AT_FDCWD, file.c_str(), times, 0) == 0;
}

// The clock of the test build's run: `seconds` after the modification time of `file` as the run sees
// it (a moved clock, faketime's, may show file times moved too).
std::string clock_after(const fs::path& file, std::time_t seconds) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return "HOPRA_SEAM_NOW=0";
  return "HOPRA_SEAM_NOW=" + std::to_string(st.st_mtim.tv_sec + seconds);
}

// How the tosser is writing message WRITTEN when PROCESS comes to it.
enum class Writing {
  written_lately,           // whole, but written a moment ago
  header_only_lately,       // a moment ago: part of its header only
  appended_while_read,      // its header and the start of its text, the rest appended while the run reads it
  appended_dated_back,      // the same, its time then set back: only its size tells the change
  appended_while_waiting,   // the start written a moment ago, the rest while the run waits
  appended_time_kept,       // the same, its time then set back to what it was: only its size tells
};

struct Case {
  std::string name;
  Writing writing;
  bool old_program;  // hopra2, else hoprap
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class WriterTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    fs::create_directories(area());
    for (int i = LOWEST; i <= HIGHEST; ++i) {
      if (i == WRITTEN) continue;
      write_file(area() / (std::to_string(i) + ".MSG"), message_bytes(i));
      // The tosser wrote RECENT a moment ago, the others long before.
      if (i == RECENT) {
        ASSERT_TRUE(date_at(area() / (std::to_string(i) + ".MSG"), now_ - AGO));
      } else {
        ASSERT_TRUE(area_writer::date_back((area() / (std::to_string(i) + ".MSG")).string()));
      }
    }
    const std::string whole = message_bytes(WRITTEN);
    switch (writing()) {
      case Writing::written_lately: write_file(written(), whole); break;
      case Writing::header_only_lately: write_file(written(), whole.substr(0, 100)); break;
      case Writing::appended_while_read:
      case Writing::appended_dated_back:
        // What was written long before PROCESS came: the header and the start of the text.
        write_file(written(), whole.substr(0, 200));
        ASSERT_TRUE(area_writer::date_back(written().string()));
        return;
      case Writing::appended_while_waiting:
      case Writing::appended_time_kept: write_file(written(), whole.substr(0, 200)); break;
    }
    ASSERT_TRUE(date_at(written(), now_ - AGO));
  }

  Writing writing() const { return GetParam().writing; }
  fs::path area() const { return dir_.path() / "echo"; }
  fs::path written() const { return area() / (std::to_string(WRITTEN) + ".MSG"); }
  fs::path history() const { return area() / "PathData.Dat"; }
  // Whether the rest of message WRITTEN is appended while the run reads it or waits.
  std::string appended_when() const {
    switch (writing()) {
      case Writing::appended_while_read:
      case Writing::appended_dated_back: return "after read " + std::to_string(WRITTEN) + ".MSG";
      case Writing::appended_while_waiting:
      case Writing::appended_time_kept: return "settle wait";
      default: return "";
    }
  }
  // Whether message WRITTEN is left for the next run.
  bool left() const { return writing() != Writing::written_lately; }
  std::vector<std::string> args(bool quiet) const {
    std::vector<std::string> args = {"PROCESS", "echo/", "-a2:250/100", "-k2000"};
    if (quiet) args.push_back("-q");
    return args;
  }
  // The test build's settings: its clock, and where the run stops itself for the test to append to
  // message WRITTEN.
  std::vector<std::string> env(const std::string& pause) const {
    std::vector<std::string> env = {clock_after(area() / (std::to_string(RECENT) + ".MSG"), AGO)};
    if (!pause.empty()) env.push_back("HOPRA_SEAM_PAUSE=" + pause);
    if (GetParam().old_program) env.push_back("HOPRA_SEAM_EDITION=hopra2");
    return env;
  }

  // A run that meets message WRITTEN as the case has it; the appending happens while it reads or waits.
  RunResult first_run() {
    const std::string when = appended_when();
    RunningProgram run(test::seams_path(), args(false), dir_.path(), env(when));
    if (!when.empty()) {
      EXPECT_TRUE(run.wait_until_stopped());
      const std::string whole = message_bytes(WRITTEN);
      std::string bytes = read_file(written());
      write_file(written(), bytes + whole.substr(bytes.size()));
      if (writing() == Writing::appended_dated_back) {
        EXPECT_TRUE(area_writer::date_back(written().string()));
      }
      if (writing() == Writing::appended_time_kept) {
        EXPECT_TRUE(date_at(written(), now_ - AGO));
      }
      run.resume();
    }
    return run.finish();
  }

  test::ScratchDir dir_;
  const std::time_t now_ = std::time(nullptr);
};

// The run's statistics line shows how long it took: masked.
std::string masked(std::string out) {
  const size_t in = out.find(" messages processed in ");
  if (in != std::string::npos) out.replace(in, out.find('\n', in) - in, " messages processed (masked)");
  return out;
}

TEST_P(WriterTest, AMessageBeingWrittenIsLeftWithThoseAboveItForTheNextRunWhichReadsItWhole) {
  const RunResult first = first_run();
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string checking = GetParam().old_program
                                   ? "Searching for messages in echo/\\ ..\nChecking 11 messages ..   0%"
                                   : "Checking 12 messages in echo/\\..   0%";
  // The newest message written lately (WRITTEN, or RECENT below one left out) is met first; the
  // wait is the rest of the settle time behind it, and moves the test build's clock on by as much.
  const std::string left_out =
      left() ? "Message 12 may still be being written: it and those above it are left for the next run\n\n" : "";
  // The tenth record shows the progress.
  const std::string progress = GetParam().old_program ? "\b\b\b\b 90%" : "\b\b\b\b 83%";
  EXPECT_EQ(masked(first.out), checking + "Waiting for messages written a moment ago ...\n" + progress +
                                   "\b\b\b\b100%\n\n" + left_out + (left() ? "10" : "11") +
                                   " messages processed (masked)\n");
  EXPECT_NE(first.out.find(" processed in " + std::to_string(5 - AGO) + " seconds,"), std::string::npos);
  EXPECT_EQ(test::history_routes(history()), routes_from(left() ? RECENT : HIGHEST));

  // Once the tosser is done (the file whole and older than a few seconds), the next run records it,
  // each message once.
  write_file(written(), message_bytes(WRITTEN));
  ASSERT_TRUE(area_writer::date_back(written().string()));
  const RunResult next = test::run_program(test::seams_path(), args(true), dir_.path(), env(""));
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_EQ(next.out, "");
  EXPECT_EQ(test::history_routes(history()), routes_from(HIGHEST));
}

// Under -q the wait says nothing; a run that waited records the message as one that held still.
TEST(SettleWaitTest, AQuietRunWaitsSilentlyAndRecordsWhatWasWrittenAMomentAgo) {
  for (const bool old_program : {false, true}) {
    SCOPED_TRACE(old_program ? "hopra2" : "hoprap");
    const test::ScratchDir dir;
    const std::time_t now = std::time(nullptr);
    fs::create_directories(dir.path() / "echo");
    for (int i = LOWEST; i <= 4; ++i) {
      const fs::path file = dir.path() / "echo" / (std::to_string(i) + ".MSG");
      write_file(file, message_bytes(i));
      ASSERT_TRUE(date_at(file, i == 4 ? now : now - 3600));
    }
    std::vector<std::string> env = {clock_after(dir.path() / "echo" / "4.MSG", 0)};
    if (old_program) env.push_back("HOPRA_SEAM_EDITION=hopra2");
    const RunResult run =
        test::run_program(test::seams_path(), {"PROCESS", "echo/", "-a2:250/100", "-k2000", "-q"}, dir.path(), env);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(test::history_routes(dir.path() / "echo" / "PathData.Dat"), routes_from(4));
  }
}

// A directory that changes during every listing PROCESS takes of it (the test build creates a file
// in it each time it has been listed): a message created meanwhile might be missing from the
// listing, below messages in it, so nothing is recorded; the next run records the area.
TEST(ChangingDirectoryTest, NothingIsRecordedOfAnAreaThatNeverHoldsStillWhileListed) {
  for (const bool old_program : {false, true}) {
    SCOPED_TRACE(old_program ? "hopra2" : "hoprap");
    const test::ScratchDir dir;
    fs::create_directories(dir.path() / "echo");
    for (int i = LOWEST; i <= 5; ++i) {
      write_file(dir.path() / "echo" / (std::to_string(i) + ".MSG"), message_bytes(i));
      ASSERT_TRUE(area_writer::date_back((dir.path() / "echo" / (std::to_string(i) + ".MSG")).string()));
    }
    std::vector<std::string> env = {"HOPRA_SEAM_CHURN=1"};
    if (old_program) env.push_back("HOPRA_SEAM_EDITION=hopra2");
    const std::vector<std::string> args = {"PROCESS", "echo/", "-a2:250/100", "-k2000"};
    const RunResult churned = test::run_program(test::seams_path(), args, dir.path(), env);
    ASSERT_EQ(churned.exit_code, 0) << churned.err;
    EXPECT_EQ(masked(churned.out),
              (old_program ? "Searching for messages in echo/\\ ..\nChecking 4 messages ..   0%"
                           : "Checking 5 messages in echo/\\..   0%") +
                  std::string("\b\b\b\b100%\n\nThe directory kept changing while it was listed: its messages are "
                              "left for the next run\n\n0 messages processed (masked)\n"));
    EXPECT_FALSE(fs::exists(dir.path() / "echo" / "PathData.Dat"));
    env.erase(env.begin());
    const RunResult next = test::run_program(test::seams_path(), args, dir.path(), env);
    ASSERT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(test::history_routes(dir.path() / "echo" / "PathData.Dat"), routes_from(5));
  }
}

// A run that waited for another run's lock lists the area again after the wait, and reads the
// messages of that listing, the one whose stillness it asks. While it first listed the area a tosser
// created messages 13 down to 6, one after each listing (the test build moves them in), so that every
// listing before the wait moved and the last one missed message 6 below messages it holds: none of
// them is lost, in either program.
TEST(ChangingDirectoryTest, ARunThatWaitedForTheLockReadsTheListingTakenAfterTheWait) {
  constexpr int TOSSED_TOP = 13, LISTINGS_BEFORE_THE_WAIT = 8;
  for (const bool old_program : {false, true}) {
    SCOPED_TRACE(old_program ? "hopra2" : "hoprap");
    const test::ScratchDir dir;
    const fs::path area = dir.path() / "echo", toss = dir.path() / "toss";
    fs::create_directories(area);
    fs::create_directories(toss);
    for (int i = LOWEST; i <= 5; ++i) {
      write_file(area / (std::to_string(i) + ".MSG"), message_bytes(i));
      ASSERT_TRUE(area_writer::date_back((area / (std::to_string(i) + ".MSG")).string()));
    }
    for (int k = 1; k <= LISTINGS_BEFORE_THE_WAIT; ++k) {
      const fs::path tossed = toss / (std::to_string(k) + "-" + std::to_string(TOSSED_TOP + 1 - k) + ".MSG");
      write_file(tossed, message_bytes(TOSSED_TOP + 1 - k));
      ASSERT_TRUE(area_writer::date_back(tossed.string()));
    }
    std::vector<std::string> env;
    if (old_program) env.push_back("HOPRA_SEAM_EDITION=hopra2");
    const std::vector<std::string> args = {"PROCESS", "echo/", "-a2:250/100", "-k2000"};
    std::vector<std::string> holding = env, tossing = env;
    holding.push_back("HOPRA_SEAM_PAUSE=after lock .Lck");
    tossing.push_back("HOPRA_SEAM_TOSS=" + toss.string());
    RunningProgram holder(test::seams_path(), args, dir.path(), holding);
    ASSERT_TRUE(holder.wait_until_stopped());
    RunningProgram waiting(test::seams_path(), args, dir.path(), tossing);
    ASSERT_TRUE(waiting.read_until("Waiting for another run on"));
    EXPECT_TRUE(fs::is_empty(toss));
    holder.resume();
    const RunResult held = holder.finish();
    ASSERT_EQ(held.exit_code, 0) << held.err;
    const RunResult waited = waiting.finish();
    ASSERT_EQ(waited.exit_code, 0) << waited.err;
    EXPECT_EQ(test::history_routes(area / "PathData.Dat"), routes_from(TOSSED_TOP)) << waited.out;
    const RunResult next = test::run_program(test::seams_path(), args, dir.path(), env);
    ASSERT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(test::history_routes(area / "PathData.Dat"), routes_from(TOSSED_TOP));
  }
}

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const bool old_program : {false, true}) {
    const std::string p = old_program ? "hopra2_" : "hoprap_";
    all.push_back({p + "written_lately", Writing::written_lately, old_program});
    all.push_back({p + "header_only_lately", Writing::header_only_lately, old_program});
    all.push_back({p + "appended_while_read", Writing::appended_while_read, old_program});
    all.push_back({p + "appended_dated_back", Writing::appended_dated_back, old_program});
    all.push_back({p + "appended_while_waiting", Writing::appended_while_waiting, old_program});
    all.push_back({p + "appended_time_kept", Writing::appended_time_kept, old_program});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Writes, WriterTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

}  // namespace
}  // namespace hopra
