// hopra check end to end: the audit of each area's history as text and as JSON, the node's total, the
// areas without a history or with one that can't be read, --all, and its command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "history/history_file.h"
#include "support/test_support.h"

namespace hopra::test {
namespace {

namespace fs = std::filesystem;

// Writes small binary histories into a scratch directory, runs the hopra program on them as a
// separate process, and compares its exit code, standard output and standard error with literal
// text. The fixture supplies both halves: write_area must lay down an area's history before hopra
// is called, and both work below the same scratch directory, so area names on the command line are
// relative to it. Dates are offsets from one fixed instant and the reporting node is passed with
// -a, which lets the expected reports be written out in full.
constexpr int32_t T = 1'793'520'000;  // 2026-11-01 08:00 UTC
constexpr int32_t DAY = 86'400;

// The reporting node carries its zone and the others have zone 0, which is why reports show
// 2:250/100 beside a bare 250/1.
constexpr _node_addr US{2, 250, 100, 0};
constexpr _node_addr A{0, 250, 1, 0};
constexpr _node_addr B{0, 249, 88, 0};
constexpr _node_addr C{0, 246, 12, 0};

// The route runs from the first node a message passed to the node that recorded it, so the last
// element is the reporting node.
struct Rec {
  int32_t date;
  std::vector<_node_addr> route;
};

class HopraCheck : public ::testing::Test {
 protected:
  // The *.MSG area `name` with the history `records` (newest first) and no message.
  void write_area(const std::string& name, const std::vector<Rec>& records) {
    // Also the way to get an area without a history: a test that makes only the directory leaves
    // PathData.Dat out.
    fs::create_directories(scratch_.path() / name);
    FILE* out = std::fopen((scratch_.path() / name / "PathData.Dat").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // The header buffer is a global shared by the whole test process, so it is cleared first to
    // keep an earlier history's bytes from carrying over.
    std::fill(std::begin(HistoryHeader), std::end(HistoryHeader), 0);
    ASSERT_TRUE(write_header(out));
    for (const Rec& rec : records) {
      _path_rec record;
      record.date = rec.date;
      // The count comes from the route itself, so the two can't disagree. The route must fit
      // record.nodes, since std::copy checks no bound; the longest used here has five nodes.
      record.count = static_cast<int16_t>(rec.route.size());
      std::copy(rec.route.begin(), rec.route.end(), record.nodes);
      ASSERT_TRUE(write_path_rec(out, record));
    }
    // Buffered bytes may reach the disk only at the close, so a failed write can first show here.
    // An ASSERT in this helper leaves the helper, not the test that called it.
    ASSERT_EQ(std::fclose(out), 0);
  }

  RunResult hopra(const std::vector<std::string>& args) { return run_program(hopra_path(), args, scratch_.path()); }

  ScratchDir scratch_;
};

// A loop of 250/1 and 249/88 in one message, a message that passed the reporting node and came back
// in another.
const std::vector<Rec> LOOPY = {{T + DAY, {C, A, B, A, US}}, {T, {C, US, A, US}}};
// Both messages arrive from 250/1 and no node repeats, so this gives one feed at 100.0% and no
// findings. The three distinct nodes are 246/12, 250/1 and 2:250/100.
const std::vector<Rec> CLEAN = {{T + 2 * DAY, {C, A, US}}, {T + DAY, {A, US}}};

TEST_F(HopraCheck, EachAreaThenTheNodesTotal) {
  write_area("loopy", LOOPY);
  write_area("clean", CLEAN);
  fs::create_directories(scratch_.path() / "new");
  const RunResult run = hopra({"check", "-a", "2:250/100", "loopy", "clean", "new"});
  // Neither findings nor an area that has no history yet count as failure.
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  // In the older LOOPY route 2:250/100 appears twice, so it is a circular path, and its feed is
  // 246/12, the node before the first arrival, not 250/1 before the last. The newer route repeats
  // 250/1 around 249/88, a loop elsewhere. After 246/12 comes 2:250/100 in the older route and
  // 250/1 in the newer, hence the changed feed. The node's total adds 2 + 2 messages and spans the
  // earliest to the latest date of both areas.
  EXPECT_EQ(run.out,
            "Area loopy: 2 messages, 2026-11-01 08:00 to 2026-11-02 08:00, 4 nodes\n"
            "  Circular paths: 1 message, 1 circular path, 2026-11-01 08:00\n"
            "    2:250/100 -> 250/1 -> 2:250/100, sent back by 250/1: 1 message, 2026-11-01 08:00\n"
            "      2026-11-01 08:00  246/12 2:250/100 250/1 2:250/100\n"
            "  Loops elsewhere: 1 message, 1 loop, 2026-11-02 08:00\n"
            "    249/88 -> 250/1 -> 249/88: 1 message, 2026-11-02 08:00\n"
            "      2026-11-02 08:00  246/12 250/1 249/88 250/1 2:250/100\n"
            "  Rings: no findings\n"
            "  Second feeds: no findings\n"
            "  Changed feeds: 1 change, 2026-11-01 08:00 to 2026-11-02 08:00\n"
            "    246/12: from 2:250/100 to 250/1, last by the old way 2026-11-01 08:00, first by the new 2026-11-02 08:00\n"
            "      through 2:250/100: 1 message, 2026-11-01 08:00\n"
            "      through 250/1: 1 message, 2026-11-02 08:00\n"
            "  Feeds of 2:250/100:\n"
            "    246/12: 1 message (50.0%), 2026-11-01 08:00\n"
            "    250/1: 1 message (50.0%), 2026-11-02 08:00\n"
            "\n"
            "Area clean: 2 messages, 2026-11-02 08:00 to 2026-11-03 08:00, 3 nodes\n"
            "  Circular paths: no findings\n"
            "  Loops elsewhere: no findings\n"
            "  Rings: no findings\n"
            "  Second feeds: no findings\n"
            "  Changed feeds: no findings\n"
            "  Feeds of 2:250/100:\n"
            "    250/1: 2 messages (100.0%), 2026-11-02 08:00 to 2026-11-03 08:00\n"
            "\n"
            "Area new: no history yet (new\\PathData.Dat)\n"
            "\n"
            "Node: 3 areas, 2 checked, 1 without a history yet; 4 messages, 2026-11-01 08:00 to 2026-11-03 08:00\n"
            "  Circular paths: 1 message, 1 circular path, in 1 area\n"
            "  Loops elsewhere: 1 message, 1 loop, in 1 area\n"
            "  Rings: no findings\n"
            "  Second feeds: no findings\n"
            "  Changed feeds: 1 change, in 1 area\n");
}

TEST_F(HopraCheck, JsonIsOneDocument) {
  write_area("clean", CLEAN);
  // No directory is made for "new" here, and it is still reported as missing with exit code 0.
  const RunResult run = hopra({"check", "--format", "json", "-a", "2:250/100", "clean", "new"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  // In a raw string the doubled backslash stands for itself, so it checks the JSON escape of a
  // single one. The comparison is exact: key order, indentation, nulls for absent dates and the
  // final newline all count.
  EXPECT_EQ(run.out, R"({
  "areas": [
    {
      "area": "clean",
      "history": "clean\\PathData.Dat",
      "status": "read",
      "messages": 2,
      "first": "2026-11-02T08:00:00",
      "last": "2026-11-03T08:00:00",
      "nodes": 3,
      "reporting_node": "2:250/100",
      "circular_paths": {
        "findings": 0,
        "messages": 0,
        "first": null,
        "last": null,
        "items": []
      },
      "loops": {
        "findings": 0,
        "messages": 0,
        "first": null,
        "last": null,
        "items": []
      },
      "rings": {
        "findings": 0,
        "first": null,
        "last": null,
        "items": []
      },
      "second_feeds": {
        "findings": 0,
        "first": null,
        "last": null,
        "items": []
      },
      "changed_feeds": {
        "findings": 0,
        "first": null,
        "last": null,
        "items": []
      },
      "feeds": [
        {
          "neighbour": "250/1",
          "messages": 2,
          "first": "2026-11-02T08:00:00",
          "last": "2026-11-03T08:00:00",
          "percent": 100.0
        }
      ],
      "written_here": {
        "messages": 0,
        "first": null,
        "last": null,
        "percent": 0.0
      }
    },
    {
      "area": "new",
      "history": "new\\PathData.Dat",
      "status": "missing"
    }
  ],
  "total": {
    "areas": 2,
    "checked": 1,
    "missing": 1,
    "failed": 0,
    "messages": 2,
    "first": "2026-11-02T08:00:00",
    "last": "2026-11-03T08:00:00",
    "circular_paths": {"findings": 0, "messages": 0, "areas": 0},
    "loops": {"findings": 0, "messages": 0, "areas": 0},
    "rings": {"findings": 0, "areas": 0},
    "second_feeds": {"findings": 0, "areas": 0},
    "changed_feeds": {"findings": 0, "areas": 0}
  }
}
)");
}

TEST_F(HopraCheck, AHistoryThatCantBeReadFailsItsAreaAlone) {
  write_area("clean", CLEAN);
  write_area("damaged", CLEAN);
  std::string bytes = read_file(scratch_.path() / "damaged" / "PathData.Dat");
  bytes.resize(bytes.size() - 3);  // the last record cut short
  write_file(scratch_.path() / "damaged" / "PathData.Dat", bytes);
  // The error names the byte where the incomplete record starts, not where the file ends. The
  // first CLEAN record has three nodes, so the second starts after the header, one fixed part and
  // three addresses.
  const size_t last = HISTORY_HEADER_SIZE + PATH_REC_FIXED_SIZE + 3 * NODE_ADDR_SIZE;
  for (const char* format : {"text", "json"}) {
    SCOPED_TRACE(format);
    // The damaged area is named first, so a run that stopped at the first failure would never
    // reach the clean one.
    const RunResult run = hopra({"check", "--format", format, "-a", "2:250/100", "damaged", "clean"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "hopra: damaged: the history 'damaged\\PathData.Dat' can't be read: the record at byte " +
                           std::to_string(last) + " is cut short\n");
    EXPECT_NE(run.out.find("clean"), std::string::npos) << run.out;
  }
  const RunResult text = hopra({"check", "-a", "2:250/100", "damaged", "clean"});
  // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
  // test.
  EXPECT_EQ(text.out.rfind("Area damaged: not checked, its history can't be read\n\nArea clean: 2 messages", 0), 0u)
      << text.out;
  // The total holds only the clean area's 2 messages; the intact first record of the damaged
  // history isn't counted.
  EXPECT_NE(text.out.find("\nNode: 2 areas, 1 checked, 1 that can't be read; 2 messages"), std::string::npos)
      << text.out;
}

TEST_F(HopraCheck, AllListsEveryExampleRoute) {
  std::vector<Rec> loops;
  // Counts i from 4 down to 0, giving dates from 2026-11-05 back to 2026-11-01, because write_area
  // expects the newest record first.
  for (int i = 5; i-- > 0;) loops.push_back({T + i * DAY, {C, A, B, A, US}});
  write_area("loops", loops);
  // Counts example lines only: the pattern takes in the two spaces after the date and the line's
  // end, so the heading that describes the loop with arrows doesn't match.
  const auto examples = [](const std::string& out) {
    size_t count = 0;
    for (size_t at = out.find("  246/12 250/1 249/88 250/1 2:250/100\n"); at != std::string::npos;
         at = out.find("  246/12 250/1 249/88 250/1 2:250/100\n", at + 1)) {
      ++count;
    }
    return count;
  };
  const RunResult few = hopra({"check", "-a", "2:250/100", "loops"});
  EXPECT_EQ(few.exit_code, 0);
  // All five messages share one loop, and without --all only three of their routes are listed, the
  // newest among them.
  EXPECT_EQ(examples(few.out), 3u) << few.out;
  EXPECT_NE(few.out.find("      2026-11-05 08:00  246/12"), std::string::npos) << few.out;  // the newest
  const RunResult every = hopra({"check", "--all", "-a", "2:250/100", "loops"});
  EXPECT_EQ(every.exit_code, 0);
  EXPECT_EQ(examples(every.out), 5u) << every.out;
}

TEST_F(HopraCheck, BadCommandLines) {
  // The area exists and is readable, so the refusals below come from the command line alone.
  write_area("clean", CLEAN);
  const std::string try_help = "Try 'hopra --help' for more information.\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"check", "--format", "xml", "-a", "2:250/100", "clean"}, "hopra: --format takes text or json, not 'xml'\n" + try_help},
      {{"process", "--all", "-a", "2:250/100", "clean"}, "hopra: --all and --format are options of check\n" + try_help},
      {{"report", "--format", "json", "-a", "2:250/100", "clean"},
       "hopra: --all and --format are options of check\n" + try_help},
      {{"check"}, "hopra: no areas: give --areas FILE or areas on the command line\n" + try_help},
  };
  for (const auto& c : cases) {
    const RunResult run = hopra(c.args);
    // A refused command line exits with 2, apart from the 1 of an area whose history can't be
    // read.
    EXPECT_EQ(run.exit_code, 2) << c.args[1];
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace hopra::test
