// PROCESS runs beside each other: runs on two histories of one directory, which draw on the same
// temporary names, each end in exactly the history it makes alone; and a lock file removed while a run
// holds it lets no second run work on the history at once. The interleavings are driven step by step
// by the test build of the programs (a run stops itself at a step and the test resumes it).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "two_areas.h"

namespace hopra {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::RunningProgram;
using test::RunResult;
using test::write_file;

const std::vector<std::string> OPTIONS = {"-q", "-k2000", "-a2:250/100"};

std::vector<std::string> process_args(const std::string& area, bool quiet = true) {
  std::vector<std::string> args = {"PROCESS", area};
  for (const std::string& option : OPTIONS)
    if (quiet || option != "-q") args.push_back(option);
  return args;
}

// An area of the test and its history.
struct AreaOfTest {
  std::string area;   // as the command line names it
  fs::path history;
};

// Two areas whose histories lie in one directory: two Squish bases, or a *.MSG area with a base
// among its files.
enum class Pair { two_bases, msg_area_and_base };

std::string pair_name(const ::testing::TestParamInfo<Pair>& info) {
  return info.param == Pair::two_bases ? "two_bases" : "msg_area_and_base";
}

class BesideTest : public ::testing::TestWithParam<Pair> {
 protected:
  void SetUp() override {
    const fs::path dir = dir_.path();
    if (GetParam() == Pair::two_bases) {
      ASSERT_TRUE(test::write_two_areas(true, 3000, 1000, 7, dir / "a", dir / "b"));
      areas_ = {{"$" + (dir / "a").string(), dir / "a.PTH"}, {"$" + (dir / "b").string(), dir / "b.PTH"}};
    } else {
      ASSERT_TRUE(test::write_two_areas(false, 3000, 1000, 7, dir / "other", dir / "m"));
      ASSERT_TRUE(test::write_two_areas(true, 3000, 1000, 8, dir / "m" / "a", dir / "m" / "b"));
      areas_ = {{(dir / "m").string(), dir / "m" / "PathData.Dat"}, {"$" + (dir / "m" / "b").string(), dir / "m" / "b.PTH"}};
    }
    // The history each run makes alone.
    for (const AreaOfTest& area : areas_) {
      const RunResult alone = run(area.area);
      ASSERT_EQ(alone.exit_code, 0) << alone.err;
      alone_.push_back(read_file(area.history));
      ASSERT_GT(alone_.back().size(), 32u);
      fs::remove(area.history);
    }
    ASSERT_EQ(test::history_temp_files(history_dir()), std::vector<fs::path>{});
  }

  fs::path history_dir() const { return areas_[0].history.parent_path(); }
  RunResult run(const std::string& area) { return test::run_program(test::hoprap_path(), process_args(area), dir_.path()); }

  // Each history is the one its run makes alone, and no temporary file is left.
  void expect_histories_whole() const {
    for (size_t i = 0; i < areas_.size(); ++i) {
      const std::string history = read_file(areas_[i].history);
      EXPECT_TRUE(history == alone_[i]) << areas_[i].history << " of " << history.size()
                                        << " bytes is not its run's history of " << alone_[i].size();
    }
    EXPECT_EQ(test::history_temp_files(history_dir()), std::vector<fs::path>{});
  }

  test::ScratchDir dir_;
  std::vector<AreaOfTest> areas_;
  std::vector<std::string> alone_;
};

TEST_P(BesideTest, ARunPassesOverTheTemporaryFileAnotherRunIsWriting) {
  // The first run stops once it has created its temporary file; the second runs from start to end
  // meanwhile, and then the first goes on.
  RunningProgram first(test::seams_path(), process_args(areas_[0].area), dir_.path(),
                       {"HOPRA_SEAM_PAUSE=after create .TMP"});
  ASSERT_TRUE(first.wait_until_stopped());
  const RunResult second = run(areas_[1].area);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  first.resume();
  const RunResult first_ended = first.finish();
  EXPECT_EQ(first_ended.exit_code, 0) << first_ended.err;
  expect_histories_whole();
}

TEST_P(BesideTest, RunsStartedTogetherEachEndInTheirOwnHistory) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const AreaOfTest& area : areas_) fs::remove(area.history);
    std::vector<std::unique_ptr<RunningProgram>> runs;
    for (const AreaOfTest& area : areas_)
      runs.push_back(std::make_unique<RunningProgram>(test::hoprap_path(), process_args(area.area), dir_.path()));
    for (const std::unique_ptr<RunningProgram>& running : runs) {
      const RunResult ended = running->finish();
      EXPECT_EQ(ended.exit_code, 0) << ended.err;
    }
    expect_histories_whole();
  }
}

// One Squish base and its history, for the runs on one history.
class LockFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::write_two_areas(true, 3000, 1000, 9, dir_.path() / "part", dir_.path() / "echo"));
    const RunResult alone = run_to_end();
    ASSERT_EQ(alone.exit_code, 0) << alone.err;
    alone_ = read_file(history());
    fs::remove(history());
  }

  std::string area() const { return "$" + (dir_.path() / "echo").string(); }
  fs::path history() const { return dir_.path() / "echo.PTH"; }
  fs::path lock_file() const { return dir_.path() / "echo.Lck"; }
  RunResult run_to_end() { return test::run_program(test::hoprap_path(), process_args(area()), dir_.path()); }
  // A run of the test build that stops itself at `pause`.
  std::unique_ptr<RunningProgram> paused_run(const std::string& pause) {
    auto running = std::make_unique<RunningProgram>(test::seams_path(), process_args(area()), dir_.path(),
                                                    std::vector<std::string>{"HOPRA_SEAM_PAUSE=" + pause});
    EXPECT_TRUE(running->wait_until_stopped());
    return running;
  }
  void expect_history_whole() const {
    const std::string left = read_file(history());
    EXPECT_TRUE(left == alone_) << "a history of " << left.size() << " bytes, not the run's " << alone_.size();
    EXPECT_EQ(test::history_temp_files(dir_.path()), std::vector<fs::path>{});
  }

  test::ScratchDir dir_;
  std::string alone_;
};

TEST_F(LockFileTest, ALockFileRemovedWhileARunHoldsItCutsNoHistory) {
  // The first run has begun its temporary file when the lock file goes; a second run then takes a
  // lock file made anew and begins its own; the first ends, then the second.
  const std::unique_ptr<RunningProgram> first = paused_run("after create .TMP");
  ASSERT_TRUE(fs::remove(lock_file()));
  const std::unique_ptr<RunningProgram> second = paused_run("after create .TMP");
  first->resume();
  const RunResult first_ended = first->finish();
  EXPECT_EQ(first_ended.exit_code, 0) << first_ended.err;
  second->resume();
  const RunResult second_ended = second->finish();
  EXPECT_EQ(second_ended.exit_code, 0) << second_ended.err;
  expect_history_whole();
}

TEST_F(LockFileTest, ARunThatWaitedOnARemovedLockFileWaitsForTheRunHoldingItsSuccessor) {
  // The holder stops once it is past taking the lock and has begun its temporary file.
  const std::unique_ptr<RunningProgram> holder = paused_run("after create .TMP");
  // A run that waits for the holder, on the lock file that is then removed.
  RunningProgram waiting(test::hoprap_path(), process_args(area(), false), dir_.path());
  ASSERT_TRUE(waiting.read_until("Waiting for another run on"));
  ASSERT_TRUE(fs::remove(lock_file()));
  // A third run locks the file made anew at the name and stops there; the holder ends.
  const std::unique_ptr<RunningProgram> third = paused_run("after lock .Lck");
  holder->resume();
  const RunResult holder_ended = holder->finish();
  EXPECT_EQ(holder_ended.exit_code, 0) << holder_ended.err;
  // The waiting run now has the removed file's lock: it must wait again, for the third run.
  EXPECT_TRUE(waiting.read_until("Waiting for another run on", 2)) << "it went on beside the third run";
  third->resume();
  const RunResult third_ended = third->finish();
  EXPECT_EQ(third_ended.exit_code, 0) << third_ended.err;
  const RunResult waiting_ended = waiting.finish();
  EXPECT_EQ(waiting_ended.exit_code, 0) << waiting_ended.err;
  expect_history_whole();
}

TEST_F(LockFileTest, ARunGivesUpWaitingForALockHeldTooLongQuietOrNot) {
  const std::unique_ptr<RunningProgram> holder = paused_run("after create .TMP");
  const std::string expected = "HOPRA: Gave up waiting for another run on '" + history().string() +
                               "' (its lock file '" + lock_file().string() + "' is still held); it is unchanged.\n";
  for (const bool quiet : {true, false}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    // The wait shortened to a second; `timeout` only ends a run that would wait for ever.
    std::vector<std::string> args = {"30", test::seams_path()};
    for (const std::string& arg : process_args(area(), quiet)) args.push_back(arg);
    const RunResult gave_up =
        test::run_program("/usr/bin/timeout", args, dir_.path(), {"HOPRA_SEAM_LOCK_WAIT=1"});
    EXPECT_EQ(gave_up.exit_code, 1);
    EXPECT_TRUE(gave_up.err.ends_with(expected)) << gave_up.err;  // after the banner, under -q
    EXPECT_EQ(gave_up.out.find("Waiting for another run on") != std::string::npos, !quiet) << gave_up.out;
    EXPECT_FALSE(fs::exists(history()));
  }
  holder->resume();
  const RunResult holder_ended = holder->finish();
  EXPECT_EQ(holder_ended.exit_code, 0) << holder_ended.err;
  expect_history_whole();
}

INSTANTIATE_TEST_SUITE_P(Directories, BesideTest, ::testing::Values(Pair::two_bases, Pair::msg_area_and_base),
                         pair_name);

}  // namespace
}  // namespace hopra
