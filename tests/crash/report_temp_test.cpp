// REPORT's temporary file beside the report: removed when a signal ends the run (cron's timeout sends
// SIGTERM), held locked while the run writes it, and removed by the next REPORT when a killed run
// (SIGKILL) left it, unless another run holds it. The runs are stopped at their steps by the test
// build of the programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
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

class ReportTempTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::write_two_areas(true, 200, 100, 11, dir_.path() / "part", dir_.path() / "echo"));
    const RunResult processed = run("PROCESS");
    ASSERT_EQ(processed.exit_code, 0) << processed.err;
    write_file(report(), PREVIOUS);
  }

  static constexpr const char* PREVIOUS = "the previous report\n";
  std::vector<std::string> args(const std::string& command) const {
    return {command, "$" + (dir_.path() / "echo").string(), "-q", "-k2000", "-a2:250/100"};
  }
  RunResult run(const std::string& command) { return test::run_program(test::hoprap_path(), args(command), dir_.path()); }
  fs::path report() const { return dir_.path() / "echo.RPT"; }
  // The files beside the report whose names begin with its name and a dot.
  std::vector<std::string> beside_report() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("echo.RPT.")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test::ScratchDir dir_;
};

TEST_F(ReportTempTest, ASignalThatEndsTheRunRemovesItsTemporaryFile) {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    // Stopped with the report written into its temporary file, before it is flushed and renamed.
    RunningProgram running(test::seams_path(), args("REPORT"), dir_.path(), {"HOPRA_SEAM_PAUSE=before sync "});
    ASSERT_TRUE(running.wait_until_stopped());
    ASSERT_EQ(beside_report().size(), 1u);
    running.send(signal_number);
    running.resume();
    running.finish();
    EXPECT_EQ(running.signal_number(), signal_number) << "the run did not end as by the signal";
    EXPECT_EQ(beside_report(), std::vector<std::string>{});
    EXPECT_EQ(read_file(report()), PREVIOUS);
  }
}

TEST_F(ReportTempTest, ARunHoldsItsTemporaryFileLockedAndAnotherRunLeavesIt) {
  RunningProgram first(test::seams_path(), args("REPORT"), dir_.path(), {"HOPRA_SEAM_PAUSE=after create .RPT."});
  ASSERT_TRUE(first.wait_until_stopped());
  const std::vector<std::string> writing = beside_report();
  ASSERT_EQ(writing.size(), 1u);
  const int probe = open((dir_.path() / writing[0]).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0) << "the file being written is not locked";
  close(probe);
  // Another REPORT meanwhile writes the report and leaves the first run's file.
  const RunResult second = run("REPORT");
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(beside_report(), writing);
  first.resume();
  const RunResult first_ended = first.finish();
  EXPECT_EQ(first_ended.exit_code, 0) << first_ended.err;
  EXPECT_EQ(beside_report(), std::vector<std::string>{});
  EXPECT_NE(read_file(report()).find("Notes:"), std::string::npos);
}

TEST_F(ReportTempTest, TheLeftoversOfKilledRunsAreRemovedAndAFileBeingWrittenIsLeft) {
  write_file(dir_.path() / "echo.RPT.Ab12Cd", "a killed run's");  // nobody holds it
  write_file(dir_.path() / "echo.RPT.Ef34Gh", "being written");
  write_file(dir_.path() / "echo.RPT.old", "no temporary file's name");
  const int writer = open((dir_.path() / "echo.RPT.Ef34Gh").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(flock(writer, LOCK_EX), 0);
  const RunResult reported = run("REPORT");
  close(writer);
  EXPECT_EQ(reported.exit_code, 0) << reported.err;
  EXPECT_EQ(beside_report(), (std::vector<std::string>{"echo.RPT.Ef34Gh", "echo.RPT.old"}));
  EXPECT_EQ(read_file(dir_.path() / "echo.RPT.Ef34Gh"), "being written");
  EXPECT_NE(read_file(report()).find("Notes:"), std::string::npos);
}

}  // namespace
}  // namespace hopra
