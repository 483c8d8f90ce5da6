// Tests of the report writer and the route tree: exact bytes of the report, its place, rate, dates,
// node table and the depth limit.
#include "report/report_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/banner.h"
#include "driver/settings.h"
#include "report/load.h"
#include "report/path_tree.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace hopra {
namespace {

constexpr std::time_t NOW = 1'700'000'000;  // Tue Nov 14 22:13:20 2023 UTC
constexpr int32_t DAY = 86'400;
constexpr int32_t WEEK = 7 * DAY;

_node_addr addr(int16_t zone, int16_t net, int16_t node, int16_t point = 0) {
  return _node_addr{zone, net, node, point};
}

_path_rec record(std::time_t date, const std::vector<_node_addr>& route) {
  _path_rec r;
  r.date = static_cast<int32_t>(date);
  r.count = static_cast<int16_t>(route.size());
  for (size_t i = 0; i < route.size(); ++i) r.nodes[i] = route[i];
  return r;
}

const _node_addr ROOT = addr(3, 633, 260);

const ReportTarget MSG_TARGET{"C:\\MAIL\\ECHO\\", "*.MSG", "unused"};

const char* const BOX = "+---------------------------------------------------------------------+\n";
const char* const NOTES =
    "\n\nNotes:\n"
    "If a node does not appear in this report, it could mean...\n"
    "   a) It did not have a message entered from it.\n"
    "   b) It did not have a message pass through it to get to the top node.\n"
    "   c) Its mail processor doesn't update the ^APATH: kludge with its address.\n"
    "If any feeds change, the report will be unreliable.\n";

// Everything a stream receives, as bytes.
class MemoryStream {
 public:
  MemoryStream() : stream_(open_memstream(&data_, &size_)) {}
  ~MemoryStream() {
    if (stream_) std::fclose(stream_);
    std::free(data_);
  }
  FILE* get() const { return stream_; }
  std::string text() {
    std::fflush(stream_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  FILE* stream_;
};

std::string banner() {
  MemoryStream out;
  show_banner(out.get());
  return out.text();
}

// The example tree: 3:633/260 with the children 633/265 (children 640/1, 640/2) and 633/300.
std::vector<_path_rec> example_history() {
  const _node_addr n265 = addr(0, 633, 265), n1 = addr(0, 640, 1), n2 = addr(0, 640, 2),
                   n300 = addr(0, 633, 300);
  return {record(NOW - 14 * DAY, {n1, n265, ROOT}), record(NOW - 13 * DAY, {n1, n265, ROOT}),
          record(NOW - 12 * DAY, {n2, n265, ROOT}), record(NOW - 11 * DAY, {n2, n265, ROOT}),
          record(NOW - 10 * DAY, {n265, ROOT}),     record(NOW - 9 * DAY, {n300, ROOT}),
          record(NOW - 7 * DAY, {n300, ROOT})};
}

HistoryLoad load_of(const std::vector<_path_rec>& records) {
  HistoryLoad load(NOW);
  for (const _path_rec& r : records) load.add(r);
  return load;
}

class ReportWriterTest : public test::DefaultSettings<> {
 protected:
  static std::string render(HistoryLoad& load, const ReportTarget& target = MSG_TARGET,
                            std::time_t now = NOW) {
    MemoryStream out;
    write_report_contents(out.get(), target, load.Paths, load.message_count, load.earliest,
                          load.latest, now);
    return out.text();
  }

  // The line of the report that begins with `label`.
  static std::string line_of(const std::string& report, const std::string& label) {
    const size_t at = report.find(label);
    if (at == std::string::npos) return "(no line " + label + ")";
    return report.substr(at + label.size(), report.find('\n', at) + 1 - at - label.size());
  }
};

const std::string EXAMPLE_HEADER =
    "Message directory   :  C:\\MAIL\\ECHO\\ (type *.MSG)\n"
    "Checked on          :  Tue Nov 14 22:13:20 2023\n\n"
    "Number of nodes     :  5\n"
    "Number of messages  :  7\n"
    "Earliest message    :  Tue Oct 31 22:13:20 2023\n"
    "Latest message      :  Tue Nov  7 22:13:20 2023\n"
    "Messages per week   :  7.0 over 1.0 week\n\n";

const std::string EXAMPLE_TREE =
    "3:633/260  (0 of 7)\n"
    "  \xC3\xC4\x10" "633/265  (1 of 5)\n"
    "  \xB3    \xC3\xC4\x10" "640/1  (2 of 2)\n"
    "  \xB3    \xC0\xC4\x10" "640/2  (2 of 2)\n"
    "  \xC0\xC4\x10" "633/300  (2 of 2)\n";

const std::string EXAMPLE_HOPS = std::string("\n\n") + BOX +
                                 " Average msg hops: 1.7        Maximum msg hops: 2\n" + BOX + "\n";

TEST_F(ReportWriterTest, ExampleTreeReportByteForByte) {
  HistoryLoad load = load_of(example_history());
  EXPECT_EQ(render(load), banner() + EXAMPLE_HEADER + EXAMPLE_TREE + EXAMPLE_HOPS + NOTES);
}

TEST_F(ReportWriterTest, DetailedAddsTheSortedNodeTable) {
  Detailed = 1;
  HistoryLoad load = load_of(example_history());
  const std::string table =
      "Node                 Orig  P/Thru  Earliest   Latest\n"
      "=====================================================\n"
      "3:633/260               0       7 123/10/31 - 123/11/07\n"
      "633/265                 1       5 123/10/31 - 123/11/04\n"
      "633/300                 2       2 123/11/05 - 123/11/07\n"
      "640/1                   2       2 123/10/31 - 123/11/01\n"
      "640/2                   2       2 123/11/02 - 123/11/03\n";
  EXPECT_EQ(render(load), banner() + EXAMPLE_HEADER + EXAMPLE_TREE + EXAMPLE_HOPS + table + NOTES);
  // The table left Paths sorted.
  EXPECT_EQ(load.Paths[2].addr, addr(0, 633, 300));
}

TEST_F(ReportWriterTest, Hopra2ShowsNoTypeWordAndAlwaysWritesItsOwnTable) {
  ProgramEdition = Edition::hopra2;
  HistoryLoad load = load_of(example_history());
  std::string header = EXAMPLE_HEADER;
  header.replace(0, header.find('\n'), "Message directory   :  C:\\MAIL\\ECHO\\");
  const std::string table =
      "3:633/260               0      7 123/10/31 - 123/11/07\n"
      "633/265                 1      5 123/10/31 - 123/11/04\n"
      "633/300                 2      2 123/11/05 - 123/11/07\n"
      "640/1                   2      2 123/10/31 - 123/11/01\n"
      "640/2                   2      2 123/11/02 - 123/11/03\n";
  EXPECT_EQ(render(load), banner() + header + EXAMPLE_TREE + EXAMPLE_HOPS + table + NOTES);
  Detailed = 1;  // read by nothing in hopra2
  HistoryLoad again = load_of(example_history());
  EXPECT_EQ(render(again), banner() + header + EXAMPLE_TREE + EXAMPLE_HOPS + table + NOTES);
}

TEST_F(ReportWriterTest, EmptyHistoryShowsTheHeaderAndNoTree) {
  HistoryLoad load(NOW);
  const std::string head =
      "Message directory   :  C:\\MAIL\\ECHO\\ (type *.MSG)\n"
      "Checked on          :  Tue Nov 14 22:13:20 2023\n\n"
      "Number of nodes     :  0\n"
      "Number of messages  :  0\n"
      "Earliest message    :  More than two years ago!\n"
      "Latest message      :  Thu Jan  1 00:00:00 1970\n"
      "Messages per week   :  Uncalculable\n\n";
  const std::string hops = std::string("\n\n") + BOX +
                           " Average msg hops: 0.0        Maximum msg hops: 0\n" + BOX + "\n";
  EXPECT_EQ(render(load), banner() + head + hops + NOTES);
  Detailed = 1;
  EXPECT_EQ(render(load), banner() + head + hops +
                              "Node                 Orig  P/Thru  Earliest   Latest\n"
                              "=====================================================\n" +
                              NOTES);
}

TEST_F(ReportWriterTest, RouteOfTheReportingNodeAloneIsTheRootLineOnly) {
  HistoryLoad load = load_of({record(NOW - DAY, {ROOT}), record(NOW, {ROOT})});
  const std::string report = render(load);
  EXPECT_NE(report.find("per week   :  14.0 over 0.1 weeks\n\n3:633/260  (2 of 2)\n\n\n+"),
            std::string::npos);
  EXPECT_EQ(line_of(report, " Average msg hops: "), "0.0        Maximum msg hops: 0\n");
}

TEST_F(ReportWriterTest, ChainAndSiblingColumns) {
  const _node_addr a = addr(0, 1, 1), b = addr(0, 1, 2), c = addr(0, 1, 3), d = addr(0, 1, 4),
                   e = addr(0, 1, 5, 9), f = addr(2, 1, 6);
  // root - a - b (chain), then root - c with children d (with child e) and f: below c, the last
  // child of the root, the columns are blank; below d, which has a later sibling, they carry a line.
  HistoryLoad load = load_of({record(NOW, {b, a, ROOT}), record(NOW, {e, d, c, ROOT}),
                              record(NOW, {f, c, ROOT})});
  const std::string tree =
      "3:633/260  (0 of 3)\n"
      "  \xC3\xC4\x10" "1/1  (0 of 1)\n"
      "  \xB3    \xC0\xC4\x10" "1/2  (1 of 1)\n"
      "  \xC0\xC4\x10" "1/3  (0 of 2)\n"
      "       \xC3\xC4\x10" "1/4  (0 of 1)\n"
      "       \xB3    \xC0\xC4\x10" "1/5.9  (1 of 1)\n"
      "       \xC0\xC4\x10" "2:1/6  (1 of 1)\n";
  const std::string report = render(load);
  EXPECT_NE(report.find("\n\n" + tree + "\n\n+"), std::string::npos) << report;
  // Leaves at depths 2, 3 and 2.
  EXPECT_EQ(line_of(report, " Average msg hops: "), "2.3        Maximum msg hops: 3\n");
}

TEST_F(ReportWriterTest, SingleChainAveragesItsDepth) {
  const _node_addr a = addr(0, 1, 1), b = addr(0, 1, 2);
  HistoryLoad load = load_of({record(NOW, {b, a, ROOT})});
  const std::string report = render(load);
  EXPECT_NE(report.find("3:633/260  (0 of 1)\n  \xC0\xC4\x10" "1/1  (0 of 1)\n"
                        "       \xC0\xC4\x10" "1/2  (1 of 1)\n\n\n"),
            std::string::npos);
  EXPECT_EQ(line_of(report, " Average msg hops: "), "2.0        Maximum msg hops: 2\n");
}

TEST_F(ReportWriterTest, DatesOutsideTheirBoundsAreNamed) {
  struct Case {
    std::time_t earliest, latest;
    const char* earliest_text;
    const char* latest_text;
  };
  const Case cases[] = {
      {NOW - 732 * DAY, NOW + 3 * DAY, "Fri Nov 12 22:13:20 2021\n", "After tomorrow!\n"},
      {NOW - 732 * DAY - 1, NOW + 49 * 3600, "More than two years ago!\n",
       "Thu Nov 16 23:13:20 2023\n"},
      {NOW - DAY, NOW + 50 * 3600, "Mon Nov 13 22:13:20 2023\n", "Fri Nov 17 00:13:20 2023\n"},
      {NOW - DAY, NOW + 50 * 3600 + 1, "Mon Nov 13 22:13:20 2023\n", "After tomorrow!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.earliest_text);
    HistoryLoad load(NOW);
    load.earliest = static_cast<int32_t>(c.earliest);
    load.latest = static_cast<int32_t>(c.latest);
    const std::string report = render(load);
    EXPECT_EQ(line_of(report, "Earliest message    :  "), c.earliest_text);
    EXPECT_EQ(line_of(report, "Latest message      :  "), c.latest_text);
  }
}

TEST_F(ReportWriterTest, RateInWeeks) {
  struct Case {
    uint32_t messages;
    int32_t span;
    const char* text;
  };
  const Case cases[] = {
      {7, WEEK, "7.0 over 1.0 week\n"},
      {3, 2 * WEEK, "1.5 over 2.0 weeks\n"},
      {10, 3 * DAY, "23.3 over 0.4 weeks\n"},
      {1000, 103 * WEEK, "9.7 over 103.0 weeks\n"},
      {1000, 104 * WEEK, "9.6 over 104.0 weeks\n"},
      {1000, 104 * WEEK + 1 * DAY, "Uncalculable\n"},
      {1, 0, "Uncalculable\n"},
      {0, 0, "Uncalculable\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.span);
    HistoryLoad load(NOW);
    load.message_count = c.messages;
    load.earliest = static_cast<int32_t>(NOW - 200 * DAY);
    load.latest = load.earliest + c.span;
    const std::string report = render(load);
    EXPECT_EQ(line_of(report, "Messages per week   :  "), c.text);
    EXPECT_NE(report.find(std::string(c.text) + "\n"), std::string::npos);
  }
}

TEST_F(ReportWriterTest, ReportTargetFollowsTheAreaAndReportFile) {
  struct Case {
    Edition edition;
    const char* area;
    const char* report_file;
    const char* shown;
    const char* type;
    const char* path;
  };
  const Case cases[] = {
      {Edition::hoprap, "$D:\\ECHO\\TEST", "Msg-Path.Pth", "D:\\ECHO\\TEST", "SQUISH",
       "D:\\ECHO\\TEST.RPT"},
      {Edition::hoprap, "C:\\MAIL\\ECHO", "Msg-Path.Pth", "C:\\MAIL\\ECHO\\", "*.MSG",
       "C:\\MAIL\\ECHO\\Msg-Path.Pth"},
      {Edition::hoprap, "C:\\MAIL\\ECHO\\", "Msg-Path.Pth", "C:\\MAIL\\ECHO\\", "*.MSG",
       "C:\\MAIL\\ECHO\\Msg-Path.Pth"},
      {Edition::hoprap, "C:", "Msg-Path.Pth", "C:", "*.MSG", "C:Msg-Path.Pth"},
      {Edition::hoprap, "$D:\\ECHO\\TEST", "msg-path.pth", "D:\\ECHO\\TEST", "SQUISH", "msg-path.pth"},
      {Edition::hoprap, "C:\\MAIL\\ECHO", "OUT\\Msg-Path.Pth", "C:\\MAIL\\ECHO\\", "*.MSG",
       "OUT\\Msg-Path.Pth"},
      {Edition::hoprap, "C:\\MAIL\\ECHO", "", "C:\\MAIL\\ECHO\\", "*.MSG", ""},
      {Edition::hopra2, "$D:\\ECHO", "Msg-Path.Pth", "$D:\\ECHO\\", "*.MSG", "$D:\\ECHO\\Msg-Path.Pth"},
      {Edition::hopra2, "C:\\MAIL\\ECHO", "REPORT.TXT", "C:\\MAIL\\ECHO\\", "*.MSG", "REPORT.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area);
    ProgramEdition = c.edition;
    ReportFile = c.report_file;
    const ReportTarget target = report_target(c.area);
    EXPECT_EQ(target.area, c.shown);
    EXPECT_STREQ(target.type_word, c.type);
    EXPECT_EQ(target.path, c.path);
  }
}

TEST_F(ReportWriterTest, SquishAreaLine) {
  HistoryLoad load(NOW);
  const std::string report = render(load, ReportTarget{"D:\\ECHO\\TEST", "SQUISH", "x"});
  EXPECT_EQ(line_of(report, "Message directory   :  "), "D:\\ECHO\\TEST (type SQUISH)\n");
}

TEST(CompareNodesTest, NetThenNodeThenPointSignedAndZoneBlind) {
  const auto entry = [](int16_t zone, int16_t net, int16_t node, int16_t point) {
    _path_stats e;
    e.addr = addr(zone, net, node, point);
    return e;
  };
  struct Case {
    _path_stats a, b;
    int result;
  };
  const Case cases[] = {
      {entry(1, 1, 9, 9), entry(1, 2, 0, 0), -1},
      {entry(1, 2, 0, 0), entry(1, 1, 9, 9), 1},
      {entry(1, 5, 1, 9), entry(1, 5, 2, 0), -1},
      {entry(1, 5, 2, 1), entry(1, 5, 2, 0), 1},
      {entry(1, 5, 2, 0), entry(2, 5, 2, 0), 0},
      {entry(9, 5, 2, 3), entry(1, 5, 2, 3), 0},
      {entry(0, -1, 0, 0), entry(0, 1, 0, 0), -1},
      {entry(0, 1, -32768, 0), entry(0, 1, 32767, 0), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(compare_nodes(c.a, c.b), c.result);
}

TEST(PrintNodeTest, AddressFormsAndCounts) {
  struct Case {
    _node_addr addr;
    uint32_t originated, passed;
    const char* line;
  };
  const Case cases[] = {
      {addr(3, 633, 260), 0, 57, "3:633/260  (0 of 57)\n"},
      {addr(0, 633, 260), 1, 0, "633/260  (1 of 1)\n"},
      {addr(0, 633, 260, 4), 2, 3, "633/260.4  (2 of 5)\n"},
      {addr(2, 250, 1, 7), 70000, 70000, "2:250/1.7  (70000 of 140000)\n"},
      {addr(-1, -2, -3, -4), 0, 0, "-1:-2/-3.-4  (0 of 0)\n"},
  };
  for (const Case& c : cases) {
    _path_stats e;
    e.addr = c.addr;
    e.originated = c.originated;
    e.passed = c.passed;
    MemoryStream out;
    print_node(e, out.get());
    EXPECT_EQ(out.text(), c.line);
  }
}

// A chain from the reporting node down to depth `depth`.
HistoryLoad chain_of_depth(int depth) {
  std::vector<_node_addr> route;
  for (int i = depth; i >= 1; --i) route.push_back(addr(0, 100, static_cast<int16_t>(i)));
  route.push_back(ROOT);
  return load_of({record(NOW, route)});
}

TEST_F(ReportWriterTest, TreeOf48LevelsPrintsWhole) {
  HistoryLoad load = chain_of_depth(48);
  const std::string report = render(load);
  const std::string deepest =
      std::string(47 * 5, ' ') + "  \xC0\xC4\x10" + "100/48  (1 of 1)\n\n\n" + BOX;
  EXPECT_NE(report.find(deepest), std::string::npos);
  EXPECT_EQ(line_of(report, " Average msg hops: "), "48.0        Maximum msg hops: 48\n");
  EXPECT_TRUE(report.ends_with(NOTES));
}

TEST_F(ReportWriterTest, TreeOf49LevelsStopsWithThePartialReport) {
  HistoryLoad load = chain_of_depth(49);
  test::ScratchDir dir;
  const std::string report_path = dir / "report";
  const std::string console_path = dir / "console";
  EXPECT_EXIT(
      {
        std::freopen(console_path.c_str(), "w", stdout);
        FILE* report = std::fopen(report_path.c_str(), "w");
        write_report_contents(report, MSG_TARGET, load.Paths, load.message_count, load.earliest,
                              load.latest, NOW);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(test::read_file(console_path), "We have exceeded the maximum level of 50, see ya latter!\n");
  const std::string report = test::read_file(report_path);
  // Every line down to the entry at depth 49 is there, then nothing more.
  EXPECT_TRUE(report.ends_with(std::string(48 * 5, ' ') + "  \xC0\xC4\x10" + "100/49  (1 of 1)\n"))
      << report.substr(report.size() > 400 ? report.size() - 400 : 0);
  EXPECT_EQ(report.find(BOX), std::string::npos);
}

TEST_F(ReportWriterTest, WriteReportCreatesTheFileBesideTheArea) {
  test::ScratchDir dir;
  const std::string area = dir.path().string();
  MsgDir = area + "\\";
  HistoryLoad load = load_of(example_history());
  write_report(load.Paths, load.message_count, load.earliest, load.latest);
  const std::string report = test::read_file(dir.path() / "Msg-Path.Pth");
  EXPECT_TRUE(report.starts_with(banner() + "Message directory   :  " + area + "\\ (type *.MSG)\n"));
  EXPECT_TRUE(report.ends_with(EXAMPLE_TREE + EXAMPLE_HOPS + NOTES));
}

TEST_F(ReportWriterTest, ReportThatCantBeCreatedIsError4) {
  test::ScratchDir dir;
  MsgDir = (dir.path() / "missing").string() + "\\";
  HistoryLoad load(NOW);
  EXPECT_EXIT(write_report(load.Paths, load.message_count, load.earliest, load.latest),
              ::testing::ExitedWithCode(1),
              "\\*\\*\\* Error 004.*\nUnable to open the file '.*missing\\\\Msg-Path.Pth'\n");
}

}  // namespace
}  // namespace hopra
