// PROCESS beside a tosser writing the *.MSG area: a message file that may still be being written (one
// written within the last few seconds, or one written to while the run read it) is left for the next
// run, with every message above it, so that the next run reads it whole; nothing is ever recorded of a
// half-written message. The tosser writes the messages in the order of their numbers: it has just
// written the one below the highest and is writing the highest. The writes while a run reads are driven step by step by the test build of the
// programs (the run stops itself once it has read a file's first bytes, and the test writes into it).
#include <gtest/gtest.h>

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

// The bytes of message i's file (an echo message from 2:250/i whose ^APATH: line is "250/i 100").
std::string message_bytes(int i) { return area_writer::msg_file_bytes(test::echo_message(i)); }

// The routes of messages `from` down to LOWEST, newest first, as the history keeps them.
std::vector<std::string> routes_from(int from) {
  std::vector<std::string> routes;
  for (int i = from; i >= LOWEST; --i) routes.push_back(test::echo_route(i));
  return routes;
}

// How the tosser is writing message WRITTEN when PROCESS comes to it.
enum class Writing {
  written_lately,        // whole, but written a moment ago
  header_only_lately,    // a moment ago: part of its header only
  appended_while_read,   // its header and the start of its text, the rest appended while the run reads it
  appended_dated_back,   // the same, its time then set back: only its size tells the change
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
      if (i != RECENT) {
        ASSERT_TRUE(area_writer::date_back((area() / (std::to_string(i) + ".MSG")).string()));
      }
    }
    const std::string whole = message_bytes(WRITTEN);
    switch (GetParam().writing) {
      case Writing::written_lately: write_file(written(), whole); break;
      case Writing::header_only_lately: write_file(written(), whole.substr(0, 100)); break;
      case Writing::appended_while_read:
      case Writing::appended_dated_back:
        // What was written long before PROCESS came: the header and the start of the text.
        write_file(written(), whole.substr(0, 200));
        ASSERT_TRUE(area_writer::date_back(written().string()));
        break;
    }
  }

  fs::path area() const { return dir_.path() / "echo"; }
  fs::path written() const { return area() / (std::to_string(WRITTEN) + ".MSG"); }
  fs::path history() const { return area() / "PathData.Dat"; }
  bool appended() const {
    return GetParam().writing == Writing::appended_while_read || GetParam().writing == Writing::appended_dated_back;
  }
  std::vector<std::string> args(bool quiet) const {
    std::vector<std::string> args = {"PROCESS", "echo/", "-a2:250/100", "-k2000"};
    if (quiet) args.push_back("-q");
    return args;
  }
  // The test build's settings: the run stops itself once it has read the first bytes of message
  // WRITTEN where `pause`.
  std::vector<std::string> env(bool pause) const {
    std::vector<std::string> env;
    if (pause) env.push_back("HOPRA_SEAM_PAUSE=after read " + std::to_string(WRITTEN) + ".MSG");
    if (GetParam().old_program) env.push_back("HOPRA_SEAM_EDITION=hopra2");
    return env;
  }

  // A run that meets message WRITTEN as the case has it; the appending happens while it reads.
  RunResult first_run() {
    RunningProgram run(test::seams_path(), args(false), dir_.path(), env(appended()));
    if (appended()) {
      EXPECT_TRUE(run.wait_until_stopped());
      const std::string whole = message_bytes(WRITTEN);
      std::string bytes = read_file(written());
      write_file(written(), bytes + whole.substr(bytes.size()));
      if (GetParam().writing == Writing::appended_dated_back) {
        EXPECT_TRUE(area_writer::date_back(written().string()));
      }
      run.resume();
    }
    return run.finish();
  }

  test::ScratchDir dir_;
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
  EXPECT_EQ(masked(first.out),
            checking + "\b\b\b\b100%\n\nMessage 11 may still be being written: it and those above it are left for the "
                       "next run\n\n9 messages processed (masked)\n");
  // Only the messages below it are recorded.
  EXPECT_EQ(test::history_routes(history()), routes_from(RECENT - 1));

  // Once the tosser is done (the file whole and older than a few seconds), the next run records it
  // and those above it, each once.
  write_file(written(), message_bytes(WRITTEN));
  ASSERT_TRUE(area_writer::date_back(written().string()));
  ASSERT_TRUE(area_writer::date_back((area() / (std::to_string(RECENT) + ".MSG")).string()));
  const RunResult next = test::run_program(test::seams_path(), args(true), dir_.path(), env(false));
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_EQ(next.out, "");
  EXPECT_EQ(test::history_routes(history()), routes_from(HIGHEST));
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
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Writes, WriterTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

}  // namespace
}  // namespace hopra
