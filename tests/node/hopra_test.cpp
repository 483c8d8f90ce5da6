// hopra end to end: the histories and reports it leaves are hoprap's for each area, its summary,
// its errors and exit codes, and parallel runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "msgapi/msgapi.h"
#include "node_areas.h"
#include "support/test_support.h"

namespace hopra::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* TOP = "2:250/100";

// The dates of a summary masked: they follow the clock.
std::string mask_dates(const std::string& text) {
  static const std::regex date("[0-9]{4}-[0-9]{2}-[0-9]{2}");
  return std::regex_replace(text, date, "YYYY-MM-DD");
}

class Hopra : public ::testing::Test {
 protected:
  void SetUp() override { now_ = std::time(nullptr) - 3600; }

  // Three areas of every kind, each `count` messages of its sample.
  std::vector<TestArea> three_areas() const {
    return {{msgapi::AREA_MSG, scratch_.path(), "msg/fido.test", 11, 80},
            {msgapi::AREA_JAM, scratch_.path(), "jam/r20.test", 12, 80},
            {msgapi::AREA_SQUISH, scratch_.path(), "squish/local.test", 13, 80}};
  }

  void write_all(const std::vector<TestArea>& areas, uint32_t count) {
    for (const TestArea& area : areas) ASSERT_TRUE(write_sample(area, count, now_)) << area.name;
  }

  RunResult hopra(std::vector<std::string> args) { return run_program(hopra_path(), args, scratch_.path()); }

  // Each area alone through hoprap with `options`, the command `command`.
  void hoprap_each(const std::vector<TestArea>& areas, const std::string& command,
                   const std::vector<std::string>& options) {
    for (const TestArea& area : areas) {
      std::vector<std::string> args = {command, area_argument(area), std::string("-a") + TOP, "-q"};
      args.insert(args.end(), options.begin(), options.end());
      const RunResult run = run_program(hoprap_path(), args, scratch_.path());
      ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    }
  }

  static std::vector<std::string> arguments(const std::vector<TestArea>& areas) {
    std::vector<std::string> args;
    for (const TestArea& area : areas) args.push_back(area_argument(area));
    return args;
  }

  ScratchDir scratch_;
  std::time_t now_ = 0;
};

// The options of hopra and the same for hoprap.
struct OptionCase {
  std::vector<std::string> hopra;
  std::vector<std::string> hoprap;
};

TEST_F(Hopra, HistoriesAndReportsAreHoprapsForEachArea) {
  const std::vector<OptionCase> cases = {
      {{}, {}},
      {{"--detailed", "--keep-weeks", "9999"}, {"-d", "-k9999"}},
      {{"--text-date", "-j1"}, {"-t"}},
      {{"--written-date", "-d"}, {"-w", "-d"}},
  };
  const std::vector<TestArea> areas = three_areas();
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.hopra));
    restore(areas, {});
    write_all(areas, 60);
    // Two runs, the second after ten new messages an area: each time hoprap alone on each area, then
    // hopra from the same files on all of them.
    for (const uint32_t count : {60u, 70u}) {
      write_all(areas, count);
      const Outputs before = outputs_of(areas);
      hoprap_each(areas, "BOTH", c.hoprap);
      const Outputs expected = outputs_of(areas);
      ASSERT_EQ(expected.size(), 6u);
      restore(areas, before);
      std::vector<std::string> args = {"both", "-a", TOP};
      args.insert(args.end(), c.hopra.begin(), c.hopra.end());
      for (const std::string& area : arguments(areas)) args.push_back(area);
      const RunResult run = hopra(args);
      ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(outputs_of(areas) == expected) << "count " << count;
    }
  }
}

// A run right after a toss: the highest message was written a moment ago. hopra, as hoprap, waits
// out the rest of the settle time once (the test build's clock moves on instead) and records it.
TEST_F(Hopra, AMessageWrittenAMomentAgoIsRecordedAfterTheWaitAsHoprapRecordsIt) {
  const TestArea area{msgapi::AREA_MSG, scratch_.path(), "msg/fido.test", 11, 80};
  ASSERT_TRUE(write_sample(area, 30, now_));
  const fs::path top = area.path() / "30.MSG";
  const timespec lately[2] = {{std::time(nullptr) - 1, 0}, {std::time(nullptr) - 1, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, top.c_str(), lately, 0), 0);
  // The runs' clock a second after it as they see its time (a moved clock may show file times moved).
  struct stat st {};
  ASSERT_EQ(stat(top.c_str(), &st), 0);
  const std::time_t clock = st.st_mtim.tv_sec + 1;
  std::vector<std::string> histories;
  for (const bool node : {true, false}) {
    fs::remove(history_of(area));
    const std::vector<std::string> args =
        node ? std::vector<std::string>{"process", "-q", "-k", "2000", "-a", TOP, area_argument(area)}
             : std::vector<std::string>{"PROCESS", area_argument(area), std::string("-a") + TOP, "-q", "-k2000"};
    const RunResult run = run_program(seams_path(), args, scratch_.path(),
                                      {"HOPRA_SEAM_NOW=" + std::to_string(clock),
                                       std::string("HOPRA_SEAM_EDITION=") + (node ? "hopra" : "hoprap")});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    histories.push_back(read_file(history_of(area)));
  }
  EXPECT_EQ(histories[0], histories[1]) << "hopra recorded other than hoprap";
  const auto recorded = history_routes(history_of(area));
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->size(), 30u);
}

// A message file the tosser has only begun (shorter than a message header, written a moment ago) is
// left for the next run, and the summary says the area held some back.
TEST_F(Hopra, TheSummarySaysAnAreaHeldMessagesBackForTheNextRun) {
  const TestArea area{msgapi::AREA_MSG, scratch_.path(), "msg/fido.test", 11, 80};
  ASSERT_TRUE(write_sample(area, 30, now_));
  const fs::path begun = area.path() / "31.MSG";
  write_file(begun, "From a tosser");
  struct stat st {};
  ASSERT_EQ(stat(begun.c_str(), &st), 0);
  const std::vector<std::string> args = {"process", "-k", "2000", "-a", TOP, area_argument(area)};
  const RunResult run = run_program(seams_path(), args, scratch_.path(),
                                    {"HOPRA_SEAM_NOW=" + std::to_string(st.st_mtim.tv_sec + 1), "HOPRA_SEAM_EDITION=hopra"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(mask_dates(run.out),
            "Area                 Kind      New  Records  Nodes  Latest      State\n"
            "msg/fido.test        *.MSG      30       30     45  YYYY-MM-DD  ok, some held back\n"
            "Total: 1 area                   30       30     45  YYYY-MM-DD  ok\n");
}

TEST_F(Hopra, ProcessThenReportIsBoth) {
  const std::vector<TestArea> areas = three_areas();
  write_all(areas, 50);
  std::vector<std::string> args = arguments(areas);
  args.insert(args.begin(), {"both", "-a", TOP});
  ASSERT_EQ(hopra(args).exit_code, 0);
  const Outputs both = outputs_of(areas);
  restore(areas, {});

  args[0] = "process";
  RunResult run = hopra(args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  for (const TestArea& area : areas) EXPECT_FALSE(fs::exists(report_of(area)));
  EXPECT_EQ(mask_dates(run.out),
            "Area                 Kind      New  Records  Nodes  Latest      State\n"
            "msg/fido.test        *.MSG      50       50     65  YYYY-MM-DD  ok\n"
            "!jam/r20.test        JAM        50       50     69  YYYY-MM-DD  ok\n"
            "$squish/local.test   SQUISH     50       50     59  YYYY-MM-DD  ok\n"
            "Total: 3 areas                 150      150    193  YYYY-MM-DD  ok\n");
  args[0] = "report";
  run = hopra(args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(outputs_of(areas) == both);
  EXPECT_EQ(mask_dates(run.out),
            "Area                 Kind      New  Records  Nodes  Latest      State\n"
            "msg/fido.test        *.MSG       -       50     65  YYYY-MM-DD  ok\n"
            "!jam/r20.test        JAM         -       50     69  YYYY-MM-DD  ok\n"
            "$squish/local.test   SQUISH      -       50     59  YYYY-MM-DD  ok\n"
            "Total: 3 areas                   -      150    193  YYYY-MM-DD  ok\n");
  // The figures are the reports' own.
  for (const auto& [area, nodes] : {std::pair{areas[0], 65}, {areas[1], 69}, {areas[2], 59}}) {
    const std::string report = read_file(report_of(area));
    EXPECT_NE(report.find("Number of nodes     :  " + std::to_string(nodes) + "\n"), std::string::npos) << area.name;
    EXPECT_NE(report.find("Number of messages  :  50\n"), std::string::npos) << area.name;
  }
}

// One area's failure (a missing area, a damaged history) stops no other and is told with its tag.
TEST_F(Hopra, FailedAreasAndExitCode) {
  std::vector<TestArea> areas = three_areas();
  write_all(areas, 30);
  // A history whose first record says it has 99 nodes.
  fs::create_directories(scratch_.path() / "damaged");
  write_file(scratch_.path() / "damaged" / "PathData.Dat", std::string("\x01", 1) + std::string(31, '\0') +
                                                              std::string("\x01\x02\x03\x04\x63\x00", 6) +
                                                              std::string(4, '\0'));
  const std::vector<std::string> args = {"both", "-a", TOP,       "msg/fido.test", "missing", "!jam/r20.test",
                                         "damaged", "$squish/local.test"};
  const RunResult run = hopra(args);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err,
            "missing: Error opening area `missing\\' (type 1) for read!\n"
            "damaged: HOPRA: History file 'damaged\\PathData.Dat' is damaged: the record at byte 32 has a node "
            "count outside 0 to 50.\n");
  EXPECT_EQ(mask_dates(run.out),
            "Area                 Kind      New  Records  Nodes  Latest      State\n"
            "msg/fido.test        *.MSG      30       30     45  YYYY-MM-DD  ok\n"
            "missing              *.MSG       -        -      -  -           error: Error opening area `missing\\' "
            "(type 1) for read!\n"
            "!jam/r20.test        JAM        30       30     50  YYYY-MM-DD  ok\n"
            "damaged              *.MSG       -        -      -  -           error: HOPRA: History file "
            "'damaged\\PathData.Dat' is damaged: the record at byte 32 has a node count outside 0 to 50.\n"
            "$squish/local.test   SQUISH     30       30     36  YYYY-MM-DD  ok\n"
            "Total: 5 areas                  90       90    131  YYYY-MM-DD  3 ok, 2 failed\n");
  for (const TestArea& area : areas) EXPECT_TRUE(fs::exists(report_of(area))) << area.name;
  EXPECT_FALSE(fs::exists(scratch_.path() / "missing"));
  EXPECT_EQ(read_file(scratch_.path() / "damaged" / "PathData.Dat").size(), 42u);
  // Under --quiet the errors alone.
  const Outputs before = outputs_of(areas);
  std::vector<std::string> quiet = args;
  quiet.push_back("--quiet");
  const RunResult quiet_run = hopra(quiet);
  EXPECT_EQ(quiet_run.exit_code, 1);
  EXPECT_EQ(quiet_run.out, "");
  EXPECT_EQ(quiet_run.err, run.err);
  // A second run finds nothing new.
  EXPECT_TRUE(outputs_of(areas) == before);
}

// What PROCESS says under -q all the same (here that -a is not the node the routes end at) is shown
// with the area's tag; the area is ok.
TEST_F(Hopra, WarningsOfAnAreaAreShown) {
  const std::vector<TestArea> areas = three_areas();
  write_all(areas, 10);
  for (const char* quiet : {"--verbose", "--quiet"}) {
    restore(areas, {});
    const RunResult run = hopra({"process", "-a", "2:250/10", "msg/fido.test", "$squish/local.test", quiet});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err,
              "msg/fido.test: HOPRA: the routes of 10 of 10 messages end at 250/100, not at 2:250/10 given with -a\n"
              "$squish/local.test: HOPRA: the routes of 10 of 10 messages end at 250/100, not at 2:250/10 given "
              "with -a\n");
    EXPECT_EQ(run.out.empty(), std::string(quiet) == "--quiet");
  }
}

TEST_F(Hopra, QuietRunSaysNothing) {
  const std::vector<TestArea> areas = three_areas();
  write_all(areas, 20);
  std::vector<std::string> args = arguments(areas);
  args.insert(args.begin(), {"-q", "both", "--address=2:250/100"});
  const RunResult run = hopra(args);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  for (const TestArea& area : areas) EXPECT_TRUE(fs::exists(report_of(area))) << area.name;
}

TEST_F(Hopra, BadCommandLines) {
  fs::create_directories(scratch_.path() / "echo");
  const std::string try_help = "Try 'hopra --help' for more information.\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "hopra: no command: give one of process, report, both, check, site\n" + try_help},
      {{"frobnicate", "echo"}, "hopra: unknown command 'frobnicate': give one of process, report, both, check, site\n" + try_help},
      {{"BOTH", "-a", TOP, "echo"}, "hopra: unknown command 'BOTH': give one of process, report, both, check, site\n" + try_help},
      {{"both"}, "hopra: no areas: give --areas FILE or areas on the command line\n" + try_help},
      {{"both", "echo"}, "hopra: echo (command line): no reporting node; give it with -a ADDRESS\n"},
      {{"both", "-a", "nowhere", "echo"},
       "hopra: 'nowhere' is not a node address (zone:net/node[.point])\n" + try_help},
      {{"both", "-j", "0", "-a", TOP, "echo"}, "hopra: --jobs takes a number from 1 to 1024, not '0'\n" + try_help},
      {{"both", "--jobs=many", "-a", TOP, "echo"},
       "hopra: --jobs takes a number from 1 to 1024, not 'many'\n" + try_help},
      {{"both", "--keep-weeks", "-1", "-a", TOP, "echo"},
       "hopra: --keep-weeks takes a number of weeks from 0 to 32767, not '-1'\n" + try_help},
      {{"both", "-k", "32768", "-a", TOP, "echo"},
       "hopra: --keep-weeks takes a number of weeks from 0 to 32767, not '32768'\n" + try_help},
      {{"both", "--bogus", "echo"}, "hopra: unknown option '--bogus'\n" + try_help},
      {{"both", "echo", "--areas"}, "hopra: option '--areas' needs a value\n" + try_help},
      {{"both", "--areas-format", "squish", "echo"},
       "hopra: --areas-format takes crashmail, areas.bbs or fidoconfig, not 'squish'\n" + try_help},
      {{"both", "--only", "FIDO.*", "-a", TOP, "echo"},
       "hopra: --only and --skip leave no area to work on\n" + try_help},
      {{"both", "--areas", "missing.prefs", "-a", TOP},
       "hopra: missing.prefs: can't be read: No such file or directory\n"},
  };
  for (const auto& [args, err] : cases) {
    const RunResult run = hopra(args);
    EXPECT_EQ(run.exit_code, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(run.out, "") << ::testing::PrintToString(args);
    EXPECT_EQ(run.err, err) << ::testing::PrintToString(args);
  }
  EXPECT_TRUE(fs::is_empty(scratch_.path() / "echo"));
}

TEST_F(Hopra, HelpAndVersion) {
  const RunResult version = hopra({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, std::string("hopra (hopra) ") + HOPRA_VERSION + "\n");
  const RunResult help = hopra({"both", "--help", "--bogus-after-help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: hopra COMMAND [OPTIONS] [AREA...]\n", 0), 0u) << help.out;
  for (const char* line : {"  process    merge each area's new messages into its history\n",
                           "  --areas FILE ", "  -j, --jobs N ", "Exit status: 0 when every area succeeded"})
    EXPECT_NE(help.out.find(line), std::string::npos) << line;
}

// Twelve areas, four of them bases in one directory: -j 8 leaves the files -j 1 leaves.
TEST_F(Hopra, ManyJobsGiveTheFilesOfOne) {
  std::vector<TestArea> areas;
  for (uint64_t i = 0; i < 12; ++i) {
    const int type = i % 3 == 0 ? msgapi::AREA_MSG : i % 3 == 1 ? msgapi::AREA_JAM : msgapi::AREA_SQUISH;
    const std::string name = type == msgapi::AREA_MSG ? "msg/area" + std::to_string(i)
                                                       : (i < 6 ? "bases/area" : "base" + std::to_string(i) + "/area") +
                                                             std::to_string(i);
    areas.push_back({type, scratch_.path(), name, 20 + i, 60});
  }
  write_all(areas, 40);
  std::vector<std::string> args = arguments(areas);
  args.insert(args.begin(), {"both", "-a", TOP, "-j1"});
  RunResult run = hopra(args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  write_all(areas, 60);
  const Outputs first = outputs_of(areas);
  run = hopra(args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Outputs one_job = outputs_of(areas);
  const std::string one_job_summary = run.out;
  restore(areas, first);
  args[3] = "-j8";
  run = hopra(args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(outputs_of(areas) == one_job);
  EXPECT_EQ(run.out, one_job_summary);
}

// A worker serves area after area: each area starts as in a worker of its own. A node whose areas
// leave behind what a run keeps in its process (a history's reserved header bytes, a message held back,
// the options' settings) and whose areas end their worker (a damaged history, a crash, a missing
// area) gives, with -j1 and -j2, every file, the summary, the errors and the exit code that a worker
// for each area gives.
TEST_F(Hopra, AWorkerThatServesManyAreasGivesWhatAWorkerAnAreaGives) {
  const std::vector<TestArea> areas = {{msgapi::AREA_MSG, scratch_.path(), "msg/fido.test", 11, 40},
                                       {msgapi::AREA_SQUISH, scratch_.path(), "squish/local.test", 13, 40},
                                       {msgapi::AREA_MSG, scratch_.path(), "msg/fresh.test", 14, 40},
                                       {msgapi::AREA_JAM, scratch_.path(), "jam/crash.test", 12, 40},
                                       {msgapi::AREA_JAM, scratch_.path(), "jam/r20.test", 15, 40}};
  write_all(areas, 10);
  // The Squish area's history keeps reserved header bytes of another writer; the next area has none.
  hoprap_each({areas[1]}, "PROCESS", {});
  std::string history = read_file(history_of(areas[1]));
  history.replace(1, 6, "kept\x01\x02");
  write_file(history_of(areas[1]), history);
  write_all(areas, 20);
  // A message of the new area that the tosser has only begun: held back.
  const fs::path begun = areas[2].path() / "21.MSG";
  write_file(begun, "From a tosser");
  struct stat st {};
  ASSERT_EQ(stat(begun.c_str(), &st), 0);
  fs::create_directories(scratch_.path() / "damaged");
  write_file(scratch_.path() / "damaged" / "PathData.Dat", std::string("\x01", 1) + std::string(31, '\0') +
                                                              std::string("\x01\x02\x03\x04\x63\x00", 6) +
                                                              std::string(4, '\0'));
  const Outputs before = outputs_of(areas);
  const std::vector<std::string> args = {"both",          "-a",      TOP,       "-d",          "-k", "2000",
                                         "msg/fido.test", "$squish/local.test", "msg/fresh.test", "damaged",
                                         "!jam/crash.test", "missing", "!jam/r20.test"};
  const auto hopra_with = [&](const std::string& jobs, bool area_a_worker) {
    restore(areas, before);
    std::vector<std::string> with_jobs = args;
    with_jobs.insert(with_jobs.begin() + 1, jobs);
    std::vector<std::string> env = {"HOPRA_SEAM_EDITION=hopra", "HOPRA_SEAM_CRASH=crash.test",
                                    "HOPRA_SEAM_NOW=" + std::to_string(st.st_mtim.tv_sec + 1)};
    if (area_a_worker) env.push_back("HOPRA_SEAM_WORKER_PER_AREA=1");
    return run_program(seams_path(), with_jobs, scratch_.path(), env);
  };
  const RunResult alone = hopra_with("-j1", true);
  const Outputs expected = outputs_of(areas);
  EXPECT_EQ(alone.exit_code, 1);
  EXPECT_EQ(alone.err,
            "damaged: HOPRA: History file 'damaged\\PathData.Dat' is damaged: the record at byte 32 has a node "
            "count outside 0 to 50.\n"
            "!jam/crash.test: the worker was killed by signal 6 (SIGABRT)\n"
            "missing: Error opening area `missing\\' (type 1) for read!\n");
  EXPECT_EQ(mask_dates(alone.out),
            "Area                 Kind      New  Records  Nodes  Latest      State\n"
            "msg/fido.test        *.MSG      20       20     37  YYYY-MM-DD  ok\n"
            "$squish/local.test   SQUISH     10       20     28  YYYY-MM-DD  ok\n"
            "msg/fresh.test       *.MSG      20       20     40  YYYY-MM-DD  ok, some held back\n"
            "damaged              *.MSG       -        -      -  -           error: HOPRA: History file "
            "'damaged\\PathData.Dat' is damaged: the record at byte 32 has a node count outside 0 to 50.\n"
            "!jam/crash.test      JAM         -        -      -  -           error: the worker was killed by signal 6 "
            "(SIGABRT)\n"
            "missing              *.MSG       -        -      -  -           error: Error opening area `missing\\' "
            "(type 1) for read!\n"
            "!jam/r20.test        JAM        20       20     33  YYYY-MM-DD  ok\n"
            "Total: 7 areas                  70       80    138  YYYY-MM-DD  4 ok, 3 failed\n");
  EXPECT_EQ(read_file(history_of(areas[1])).substr(0, 7), std::string("\x01kept\x01\x02", 7));
  EXPECT_EQ(read_file(history_of(areas[2])).substr(0, 32), std::string("\x01", 1) + std::string(31, '\0'));
  EXPECT_FALSE(fs::exists(history_of(areas[3])));
  for (const std::string jobs : {"-j1", "-j2"}) {
    SCOPED_TRACE(jobs);
    const RunResult run = hopra_with(jobs, false);
    EXPECT_EQ(run.exit_code, alone.exit_code);
    EXPECT_EQ(run.err, alone.err);
    EXPECT_EQ(run.out, alone.out);
    EXPECT_TRUE(outputs_of(areas) == expected);
  }
}

// Two runs at once on one area list: the histories one run makes (each history's lock), both runs
// ending well.
TEST_F(Hopra, TwoRunsAtOnce) {
  std::vector<TestArea> areas;
  for (uint64_t i = 0; i < 6; ++i)
    areas.push_back({i % 2 == 0 ? msgapi::AREA_JAM : msgapi::AREA_MSG, scratch_.path(),
                     "a" + std::to_string(i) + "/echo", 40 + i, 300});
  write_all(areas, 300);
  std::string list = "Test node\n";
  for (const std::string& area : arguments(areas)) list += area + " TAG" + std::to_string(list.size()) + "\n";
  write_file(scratch_.path() / "areas.bbs", list);
  const std::vector<std::string> args = {"process", "--areas", "areas.bbs", "-a", TOP, "-j3", "-k9999"};
  ASSERT_EQ(hopra(args).exit_code, 0);
  const Outputs one_run = outputs_of(areas);
  for (int round = 0; round < 3; ++round) {
    restore(areas, {});
    RunResult first, second;
    std::thread other([&] { second = hopra(args); });
    first = hopra(args);
    other.join();
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_TRUE(outputs_of(areas) == one_run) << "round " << round;
  }
}

// The same three areas from a fidoconfig with an include and from an areas.bbs: the areas each list
// gives, the files as from the command line.
TEST_F(Hopra, AreaListsOfEachFormat) {
  const std::vector<TestArea> areas = three_areas();
  write_all(areas, 25);
  std::vector<std::string> args = arguments(areas);
  args.insert(args.begin(), {"both", "-a", TOP});
  ASSERT_EQ(hopra(args).exit_code, 0);
  const Outputs expected = outputs_of(areas);
  fs::create_directories(scratch_.path() / "fido");
  write_file(scratch_.path() / "fido" / "config",
             "# husky\nAddress 2:250/100\nEchoAreaDefaults -b Jam\ninclude areas\nEchoAreaDefaults OFF\n"
             "EchoArea FIDO.TEST msg/fido.test -b Msg\nEchoArea PASSED passthrough\n");
  write_file(scratch_.path() / "fido" / "areas", "EchoArea R20.TEST jam/r20.test\nEchoArea LOCAL.TEST \\\n"
                                                 "  squish/local.test -b Squish -a 2:250/100\n");
  write_file(scratch_.path() / "areas.bbs", "; areas\nMy BBS ! Sysop\n-NoDupes\nmsg/fido.test FIDO.TEST 250/1\n"
                                           "!jam/r20.test R20.TEST\n$squish/local.test LOCAL.TEST\n#x PASSED\n");
  const std::string table =
      "Area                 Kind      New  Records  Nodes  Latest      State\n"
      "R20.TEST             JAM         0       25     45  YYYY-MM-DD  ok\n"
      "LOCAL.TEST           SQUISH      0       25     32  YYYY-MM-DD  ok\n"
      "FIDO.TEST            *.MSG       0       25     41  YYYY-MM-DD  ok\n"
      "Total: 3 areas                   0       75    118  YYYY-MM-DD  ok\n";
  RunResult run = hopra({"both", "--areas", "fido/config", "--verbose"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(mask_dates(run.out),
            table + "1 area passed over:\n  PASSED (fido/config:7): passed through (no message base)\n");
  EXPECT_TRUE(outputs_of(areas) == expected);
  run = hopra({"both", "--areas", "areas.bbs", "-a", TOP, "--areas-format", "areas.bbs", "--only", "*.TEST"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(mask_dates(run.out),
            "Area                 Kind      New  Records  Nodes  Latest      State\n"
            "FIDO.TEST            *.MSG       0       25     41  YYYY-MM-DD  ok\n"
            "R20.TEST             JAM         0       25     45  YYYY-MM-DD  ok\n"
            "LOCAL.TEST           SQUISH      0       25     32  YYYY-MM-DD  ok\n"
            "Total: 3 areas                   0       75    118  YYYY-MM-DD  ok\n"
            "1 area passed over (--verbose lists them)\n");
  EXPECT_TRUE(outputs_of(areas) == expected);
  // Read as the wrong format, a list is refused line by line and nothing is worked on.
  run = hopra({"both", "--areas", "areas.bbs", "--areas-format", "crashmail", "-a", TOP});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "hopra: the area lists hold no area to work on\nTry 'hopra --help' for more information.\n");
}

// On a terminal, standard error shows the areas done as they end; never under --quiet, never off a
// terminal (the other tests).
TEST_F(Hopra, ProgressOnATerminal) {
  const std::vector<TestArea> areas = three_areas();
  write_all(areas, 5);
  std::string command = std::string(hopra_path()) + " process -j1 -a " + TOP;
  for (const std::string& area : arguments(areas)) command += " '" + area + "'";
  // script(1) runs the command on a terminal of its own and copies what it shows.
  RunResult run = run_program("/usr/bin/script", {"-qec", command, "/dev/null"}, scratch_.path());
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::string progress = "\rhopra: 1 of 3 areas done\rhopra: 2 of 3 areas done\rhopra: 3 of 3 areas done\r" +
                               std::string(80, ' ') + "\rArea ";
  EXPECT_NE(run.out.find(progress), std::string::npos) << run.out;
  run = run_program("/usr/bin/script", {"-qec", command + " --quiet", "/dev/null"}, scratch_.path());
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "");
}

// The process that waits in /proc/locks for a lock on the file of inode `inode`, 0 when none does.
pid_t lock_waiter(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string tail = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    // "1: -> FLOCK  ADVISORY  WRITE 4711 00:2f:1234 0 EOF"
    if (line.find("->") == std::string::npos || line.find(tail) == std::string::npos) continue;
    std::istringstream fields(line.substr(line.find("->") + 2));
    std::string kind, advisory, mode;
    pid_t pid = 0;
    fields >> kind >> advisory >> mode >> pid;
    return pid;
  }
  return 0;
}

// Holds the lock of a history as another run would, until released.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& lock_file) {
    write_file(lock_file, "");
    fd_ = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
    struct stat info {};
    EXPECT_EQ(::fstat(fd_, &info), 0);
    inode_ = info.st_ino;
  }
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  // The process that waits for the lock, once one does; 0 when `ended` comes first (the run ended
  // without waiting). However slow the machine, the answer is the same.
  pid_t waiter(const std::atomic<bool>& ended) const {
    for (;;) {
      if (const pid_t pid = lock_waiter(inode_)) return pid;
      if (ended) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  ino_t inode_ = 0;
};

// An area whose history another run holds locked: hopra waits for it, then works on it and says so;
// the areas after it in the same worker (-j1) didn't wait.
TEST_F(Hopra, LockedAreaIsWaitedFor) {
  const std::vector<TestArea> areas = three_areas();
  for (const char* jobs : {"-j3", "-j1"}) {
    SCOPED_TRACE(jobs);
    restore(areas, {});
    write_all(areas, 10);
    HeldLock lock(areas[0].path() / "PathData.Lck");
    std::vector<std::string> args = arguments(areas);
    args.insert(args.begin(), {"process", "-a", TOP, jobs});
    RunResult run;
    std::atomic<bool> ended = false;
    std::thread waiting([&] {
      run = hopra(args);
      ended = true;
    });
    const bool waited = lock.waiter(ended) != 0;
    lock.release();
    waiting.join();
    EXPECT_TRUE(waited);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(mask_dates(run.out),
              "Area                 Kind      New  Records  Nodes  Latest      State\n"
              "msg/fido.test        *.MSG      10       10     21  YYYY-MM-DD  locked, waited\n"
              "!jam/r20.test        JAM        10       10     24  YYYY-MM-DD  ok\n"
              "$squish/local.test   SQUISH     10       10     19  YYYY-MM-DD  ok\n"
              "Total: 3 areas                  30       30     64  YYYY-MM-DD  ok\n");
  }
}

// A worker that dies of a signal (here while it waits for a lock) fails its area with the signal named,
// and leaves no file behind; with -j1 the worker had served the area before it, and a new one serves
// the area after it.
TEST_F(Hopra, WorkerKilledBySignal) {
  const std::vector<TestArea> areas = three_areas();
  for (const char* jobs : {"-j3", "-j1"}) {
    SCOPED_TRACE(jobs);
    restore(areas, {});
    write_all(areas, 10);
    HeldLock lock(areas[1].path().string() + ".Lck");
    std::vector<std::string> args = arguments(areas);
    args.insert(args.begin(), {"both", "-a", TOP, jobs});
    RunResult run;
    std::atomic<bool> ended = false;
    std::thread waiting([&] {
      run = hopra(args);
      ended = true;
    });
    const pid_t worker = lock.waiter(ended);
    if (worker > 0) ::kill(worker, SIGKILL);
    waiting.join();
    ASSERT_GT(worker, 0);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "!jam/r20.test: the worker was killed by signal 9 (SIGKILL)\n");
    EXPECT_EQ(mask_dates(run.out),
              "Area                 Kind      New  Records  Nodes  Latest      State\n"
              "msg/fido.test        *.MSG      10       10     21  YYYY-MM-DD  ok\n"
              "!jam/r20.test        JAM         -        -      -  -           error: the worker was killed by signal 9 "
              "(SIGKILL)\n"
              "$squish/local.test   SQUISH     10       10     19  YYYY-MM-DD  ok\n"
              "Total: 3 areas                  20       20     40  YYYY-MM-DD  2 ok, 1 failed\n");
    EXPECT_FALSE(fs::exists(history_of(areas[1])));
    EXPECT_FALSE(fs::exists(report_of(areas[1])));
  }
}

// hopra started with standard input, output or error closed (from cron or a daemon): no descriptor
// it opens takes their numbers, and each worker sees its socket close when the areas are done, so the
// run ends with the files, summary and exit code of a run with them open, with one job and with two.
// timeout(1) ends a run that hangs, which then fails here.
TEST_F(Hopra, StartedWithStandardDescriptorsClosed) {
  const std::vector<TestArea> areas = three_areas();
  write_all(areas, 10);
  const Outputs before = outputs_of(areas);
  std::vector<std::string> args = arguments(areas);
  args.insert(args.begin(), {"both", "-a", TOP, "-j1"});
  const RunResult open = hopra(args);
  ASSERT_EQ(open.exit_code, 0) << open.err;
  const Outputs expected = outputs_of(areas);
  for (const std::string closed : {"0<&-", "1>&-", "2>&-", "0<&- 1>&- 2>&-"}) {
    for (const char* jobs : {"-j1", "-j2"}) {
      SCOPED_TRACE(closed + " " + jobs);
      restore(areas, before);
      args[3] = jobs;
      std::vector<std::string> shell = {"-c", "exec timeout -s KILL 60 \"$0\" \"$@\" " + closed, hopra_path()};
      shell.insert(shell.end(), args.begin(), args.end());
      const RunResult run = run_program("/bin/sh", shell, scratch_.path());
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_EQ(run.out, closed.find("1>&-") == std::string::npos ? open.out : "");
      EXPECT_EQ(run.err, closed.find("2>&-") == std::string::npos ? open.err : "");
      EXPECT_TRUE(outputs_of(areas) == expected);
    }
  }
}

// On a host without close_range (an older kernel, or a sandbox that refuses the call) a worker closes
// an area's descriptors through /proc/self/fd and serves area after area: a node of areas of each kind
// gives, with -j1 and -j2, the files and summary of a host with it.
TEST_F(Hopra, AHostWithoutCloseRangeWorksOnEveryArea) {
  std::vector<TestArea> areas = three_areas();
  areas.push_back({msgapi::AREA_JAM, scratch_.path(), "jam/second.test", 14, 60});
  areas.push_back({msgapi::AREA_MSG, scratch_.path(), "msg/second.test", 15, 60});
  write_all(areas, 10);
  const Outputs before = outputs_of(areas);
  std::vector<std::string> args = arguments(areas);
  args.insert(args.begin(), {"both", "-a", TOP, "-d", "-j1"});
  const RunResult with = hopra(args);
  ASSERT_EQ(with.exit_code, 0) << with.err;
  const Outputs expected = outputs_of(areas);
  const fs::path mark = scratch_.path() / "close_range.refused";
  // Loaded before what the suite itself preloads (faketime's clock, which the run without it had).
  const char* preloaded = std::getenv("LD_PRELOAD");
  const std::string preload = std::string("LD_PRELOAD=") + CLOSE_RANGE_REFUSED_PATH +
                              (preloaded && *preloaded ? std::string(":") + preloaded : std::string());
  for (const char* jobs : {"-j1", "-j2"}) {
    SCOPED_TRACE(jobs);
    restore(areas, before);
    fs::remove(mark);
    args[4] = jobs;
    const RunResult run =
        run_program(hopra_path(), args, scratch_.path(),
                    {preload, "CLOSE_RANGE_REFUSED_MARK=" + mark.string(),
                     "ASAN_OPTIONS=verify_asan_link_order=0"});
    EXPECT_TRUE(fs::exists(mark));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, with.out);
    EXPECT_TRUE(outputs_of(areas) == expected);
  }
}

}  // namespace
}  // namespace hopra::test
