// Runs stopped at every step of their changes to the file system. The test build of the programs
// lists the steps of an uninterrupted run (the host layer's moments before and after each creation,
// flush to the disk, rename, removal and lock) and then kills a run at each one in turn: the history
// of a PROCESS run must then be the old file or the whole new one, the report of a REPORT run the
// previous report or the whole new one, and the run that follows must end as an uninterrupted one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "two_areas.h"

namespace hopra {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::RunResult;
using test::write_file;

enum class Kind { hoprap_msg, hoprap_squish, hopra2_msg };

std::string kind_name(const ::testing::TestParamInfo<Kind>& info) {
  switch (info.param) {
    case Kind::hoprap_msg: return "hoprap_msg";
    case Kind::hoprap_squish: return "hoprap_squish";
    case Kind::hopra2_msg: return "hopra2_msg";
  }
  return "?";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A report with its time of checking left out.
std::string without_check_time(const std::string& report) {
  std::string kept;
  for (const std::string& line : lines_of(report))
    if (line.rfind("Checked on ", 0) != 0) kept += line + "\n";
  return kept;
}

class StopTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::write_two_areas(squish(), 60, 40, 5, dir_.path() / "part", dir_.path() / "full"));
  }

  bool squish() const { return GetParam() == Kind::hoprap_squish; }
  bool old_program() const { return GetParam() == Kind::hopra2_msg; }
  std::string area(const std::string& name) const { return squish() ? "$" + name : name; }
  fs::path database(const std::string& name) const {
    return squish() ? dir_.path() / (name + ".PTH") : dir_.path() / name / "PathData.Dat";
  }
  fs::path report() const { return squish() ? dir_.path() / "full.RPT" : dir_.path() / "full" / "Msg-Path.Pth"; }
  fs::path area_dir() const { return squish() ? dir_.path() : dir_.path() / "full"; }

  // A run of the shipped program.
  RunResult run(const std::string& command, const std::string& name) {
    return test::run_program(old_program() ? test::hopra2_path() : test::hoprap_path(),
                             {command, area(name), "-q", "-k2000", "-a2:250/100"}, dir_.path());
  }
  // A run of the test build, with its steps listed (stop 0) or killed at step `stop`.
  RunResult run_with_seams(const std::string& command, int stop) {
    std::vector<std::string> env = {stop == 0 ? "HOPRA_SEAM_TRACE=1" : "HOPRA_SEAM_STOP=" + std::to_string(stop)};
    if (old_program()) env.push_back("HOPRA_SEAM_EDITION=hopra2");
    return test::run_program(test::seams_path(), {command, area("full"), "-q", "-k2000", "-a2:250/100"}, dir_.path(),
                             env);
  }

  // What a run left in the area's directory besides the area, the history, its lock and the report.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(area_dir())) {
      const std::string name = entry.path().filename().string();
      if (name.find("HOPRA") == 0 || name.find(report().filename().string() + ".") == 0) names.push_back(name);
    }
    return names;
  }
  void remove_leftovers() const {
    for (const std::string& name : leftovers()) fs::remove(area_dir() / name);
  }

  test::ScratchDir dir_;
};

TEST_P(StopTest, HistoryIsTheOldOrTheWholeNewOneAtEveryStepOfPROCESS) {
  ASSERT_EQ(run("PROCESS", "part").exit_code, 0);
  const std::string old_history = read_file(database("part"));
  write_file(database("full"), old_history);
  const RunResult listed = run_with_seams("PROCESS", 0);
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  const std::string new_history = read_file(database("full"));
  ASSERT_GT(new_history.size(), old_history.size());
  const std::vector<std::string> steps = lines_of(listed.err);
  // The replacement is among the steps: the history's rename, before and after.
  const std::string renamed = " rename " + fs::relative(database("full"), dir_.path()).string();
  const auto renames =
      std::count_if(steps.begin(), steps.end(), [&](const std::string& step) { return step.ends_with(renamed); });
  ASSERT_EQ(renames, 2) << listed.err;

  int old_seen = 0;
  int new_seen = 0;
  for (size_t stop = 1; stop <= steps.size(); ++stop) {
    SCOPED_TRACE("killed at step " + steps[stop - 1]);
    write_file(database("full"), old_history);
    remove_leftovers();
    const RunResult killed = run_with_seams("PROCESS", static_cast<int>(stop));
    EXPECT_EQ(killed.exit_code, -1) << "the run was not killed";
    ASSERT_TRUE(fs::exists(database("full"))) << "no history at all";
    const std::string left = read_file(database("full"));
    EXPECT_TRUE(left == old_history || left == new_history) << "a history of " << left.size() << " bytes";
    old_seen += left == old_history ? 1 : 0;
    new_seen += left == new_history ? 1 : 0;
    // The next run makes the new history from what the killed one left, and cleans up after it.
    const RunResult next = run("PROCESS", "full");
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(read_file(database("full")), new_history);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 0);
}

TEST_P(StopTest, ReportIsThePreviousOrTheWholeNewOneAtEveryStepOfREPORT) {
  ASSERT_EQ(run("PROCESS", "full").exit_code, 0);
  const std::string previous = "the previous report\n";
  write_file(report(), previous);
  const RunResult listed = run_with_seams("REPORT", 0);
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  const std::string new_report = without_check_time(read_file(report()));
  ASSERT_NE(new_report.find("Notes:"), std::string::npos);
  const std::vector<std::string> steps = lines_of(listed.err);
  ASSERT_GE(steps.size(), 4u) << listed.err;

  int previous_seen = 0;
  int new_seen = 0;
  for (size_t stop = 1; stop <= steps.size(); ++stop) {
    SCOPED_TRACE("killed at step " + steps[stop - 1]);
    write_file(report(), previous);
    remove_leftovers();
    const RunResult killed = run_with_seams("REPORT", static_cast<int>(stop));
    EXPECT_EQ(killed.exit_code, -1) << "the run was not killed";
    const std::string left = read_file(report());
    EXPECT_TRUE(left == previous || without_check_time(left) == new_report) << "a report of " << left.size()
                                                                            << " bytes";
    previous_seen += left == previous ? 1 : 0;
    new_seen += without_check_time(left) == new_report ? 1 : 0;
    // A killed run may leave its temporary file (it has a name of its own); the next run none.
    remove_leftovers();
    EXPECT_EQ(run("REPORT", "full").exit_code, 0);
    EXPECT_EQ(without_check_time(read_file(report())), new_report);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
  EXPECT_GT(previous_seen, 0);
  EXPECT_GT(new_seen, 0);
}

INSTANTIATE_TEST_SUITE_P(Areas, StopTest, ::testing::Values(Kind::hoprap_msg, Kind::hoprap_squish, Kind::hopra2_msg),
                         kind_name);

}  // namespace
}  // namespace hopra
