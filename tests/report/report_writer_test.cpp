// Tests of the report writer and the route tree: exact bytes of the report, its place, rate, dates,
// node table and trees of every depth.
#include "report/report_writer.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/banner.h"
#include "base/settings.h"
#include "message/area.h"
#include "report/load.h"
#include "report/path_tree.h"
#include "support/node_addr_fields.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace hopra {
namespace {

// The one clock of these tests: load_of and render both take it, so "Checked on" and the date
// limits come out the same on each run. The expected date texts are this time and its offsets in
// UTC.
constexpr std::time_t NOW = 1'700'000'000;  // Tue Nov 14 22:13:20 2023 UTC
constexpr int32_t DAY = 86'400;
constexpr int32_t WEEK = 7 * DAY;

// The int16_t parameters let callers write plain numbers where braces would refuse to narrow. A
// zone or point of 0 is left out of the printed address, so addr(0, 633, 265) prints as 633/265.
_node_addr addr(int16_t zone, int16_t net, int16_t node, int16_t point = 0) {
  return _node_addr{zone, net, node, point};
}

// The route runs from the node that wrote the message to the last node reached, so {n1, n265,
// ROOT} is a message entered at n1 that came through n265. It must fit in a record's 50 nodes,
// since the loop copies without checking the length.
_path_rec record(std::time_t date, const std::vector<_node_addr>& route) {
  _path_rec r;
  r.date = static_cast<int32_t>(date);
  r.count = static_cast<int16_t>(route.size());
  for (size_t i = 0; i < route.size(); ++i) r.nodes[i] = route[i];
  return r;
}

const _node_addr ROOT = addr(3, 633, 260);

// The path is a dummy because render writes to a stream and the path never shows in the report's
// text. Only write_report has to open a file.
const ReportTarget MSG_TARGET{"C:\\MAIL\\ECHO\\", "*.MSG", "unused"};

const char* const BOX = "+---------------------------------------------------------------------+\n";
// The two newlines in front follow straight after the last line before the notes.
// NodeTableOrdersSignedFieldsAndMovesEachEntryWhole relies on them to find the end of the node
// table.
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
  // The order matters: fclose flushes what is still buffered and may move the buffer, storing its
  // new place in data_. Only then is data_ the block to free, which open_memstream leaves to its
  // caller.
  ~MemoryStream() {
    if (stream_) std::fclose(stream_);
    std::free(data_);
  }
  FILE* get() const { return stream_; }
  // The flush brings data_ and size_ up to date, and they hold only until the next write, so the
  // bytes are copied out. Building the string with its length keeps any zero bytes.
  std::string text() {
    std::fflush(stream_);
    return std::string(data_, size_);
  }

 private:
  // data_ and size_ are declared before stream_ so that their initialisers run first. In the other
  // order they would reset the two variables after open_memstream had been given them.
  char* data_ = nullptr;
  size_t size_ = 0;
  FILE* stream_;
};

// Expected reports start with what show_banner really prints, so a change to the banner's wording
// doesn't break the comparisons.
std::string banner() {
  MemoryStream out;
  show_banner(out.get());
  return out.text();
}

// The example tree: 3:633/260 with the children 633/265 (children 640/1, 640/2) and 633/300.
std::vector<_path_rec> example_history() {
  const _node_addr n265 = addr(0, 633, 265), n1 = addr(0, 640, 1), n2 = addr(0, 640, 2),
                   n300 = addr(0, 633, 300);
  // Seven messages: two each from 640/1, 640/2 and 633/300 and one from 633/265. Thus 633/265
  // shows "1 of 5", its own and the four that came through it. The dates run from 14 to 7 days
  // before NOW, a span of exactly one week, which gives the rate of 7.0.
  return {record(NOW - 14 * DAY, {n1, n265, ROOT}), record(NOW - 13 * DAY, {n1, n265, ROOT}),
          record(NOW - 12 * DAY, {n2, n265, ROOT}), record(NOW - 11 * DAY, {n2, n265, ROOT}),
          record(NOW - 10 * DAY, {n265, ROOT}),     record(NOW - 9 * DAY, {n300, ROOT}),
          record(NOW - 7 * DAY, {n300, ROOT})};
}

// Records are added in the order given, which matters because a route is joined to the tree the
// earlier records built. TreeDeeperThanARouteIsDrawnWholeWithItsColumns depends on this.
HistoryLoad load_of(const std::vector<_path_rec>& records) {
  HistoryLoad load(NOW);
  for (const _path_rec& r : records) load.add(r);
  return load;
}

class ReportWriterTest : public test::DefaultSettings<> {
 protected:
  // The load isn't const because writing the node table sorts load.Paths in place. The links
  // between entries are indexes and keep their old values, so they no longer fit the sorted order.
  // Once a table has been written, make a new load before rendering again, unless the load is
  // empty.
  static std::string render(HistoryLoad& load, const ReportTarget& target = MSG_TARGET,
                            std::time_t now = NOW) {
    MemoryStream out;
    write_report_contents(out.get(), target, load.Paths, load.message_count, load.earliest,
                          load.latest, now);
    return out.text();
  }

  // The line of the report that begins with `label`.
  static std::string line_of(const std::string& report, const std::string& label) {
    // Returns what follows the label up to and including the newline. With a 23-character label at
    // offset 100 and the newline at 130, the count is 131 - 100 - 23 = 8. A label that isn't found
    // gives a text naming it, which then shows up in the failed comparison.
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

// The literals are split after \x10 because a hex escape takes in every hex digit that follows, so
// "\x10633" would be read as one character. \xC3 marks a child with a later sibling, \xC0 the last
// child, and \xB3 carries the line on past a branch that has more to come.
const std::string EXAMPLE_TREE =
    "3:633/260  (0 of 7)\n"
    "  \xC3\xC4\x10" "633/265  (1 of 5)\n"
    "  \xB3    \xC3\xC4\x10" "640/1  (2 of 2)\n"
    "  \xB3    \xC0\xC4\x10" "640/2  (2 of 2)\n"
    "  \xC0\xC4\x10" "633/300  (2 of 2)\n";

// Only leaves count towards the average: 640/1 and 640/2 at depth 2 and 633/300 at depth 1 give 5
// / 3, printed as 1.7.
const std::string EXAMPLE_HOPS = std::string("\n\n") + BOX +
                                 " Average msg hops: 1.7        Maximum msg hops: 2\n" + BOX + "\n";

TEST_F(ReportWriterTest, ExampleTreeReportByteForByte) {
  HistoryLoad load = load_of(example_history());
  EXPECT_EQ(render(load), banner() + EXAMPLE_HEADER + EXAMPLE_TREE + EXAMPLE_HOPS + NOTES);
}

TEST_F(ReportWriterTest, DetailedAddsTheSortedNodeTable) {
  Detailed = 1;
  HistoryLoad load = load_of(example_history());
  // The root comes first because 633/260 is the lowest net and node, not because it is the root or
  // has a zone. The P/Thru column includes a node's own messages, so 633/300 shows 2 and 2. Years
  // are counted from 1900, which makes 2023 print as 123.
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

TEST_F(ReportWriterTest, NodeTableOrdersSignedFieldsAndMovesEachEntryWhole) {
  // Nodes whose net, node and point take the ends and the middle of their signed 16 bits, reached in
  // a scrambled order over routes of several lengths, some with a zone and some without.
  Detailed = 1;
  // Seven nets, seven nodes and four points make 196 addresses. The zone follows from the net, 2
  // for an odd one and 0 for an even one, so no two addresses differ in zone alone. That matters
  // because compare_nodes ignores the zone, and std::sort may put equal entries in any order.
  const int16_t values[] = {-32768, -300, -1, 0, 1, 299, 32767};
  std::vector<_node_addr> nodes;
  for (int16_t net : values)
    for (int16_t node : values)
      for (int16_t point : {int16_t{0}, int16_t{-1}, int16_t{5}, int16_t{32767}})
        nodes.push_back(addr(static_cast<int16_t>((net & 1) ? 2 : 0), net, node, point));
  std::vector<_path_rec> history;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const size_t length = 1 + i % 4;
    std::vector<_node_addr> route;
    // 37 shares no factor with 196, so with k = 0 each address starts exactly one route. The steps
    // of 101 keep the nodes within a route distinct. For i = 2 the route has three nodes, at
    // places 74, 175 and 276 % 196 = 80, followed by ROOT.
    for (size_t k = 0; k < length; ++k) route.push_back(nodes[(i * 37 + k * 101) % nodes.size()]);
    route.push_back(ROOT);
    history.push_back(record(NOW - static_cast<std::time_t>(i) * DAY, route));
  }
  HistoryLoad load = load_of(history);
  // The copy must be taken before render, which reorders load.Paths. Sorting it keeps each entry's
  // links as they were, so the comparison below also shows that the writer moves entries whole and
  // doesn't renumber parent, first_child or next_sibling.
  std::vector<_path_stats> expected = load.Paths;
  // Makes sure there are more than 98 entries, so that the comparison can't succeed on a nearly
  // empty table.
  ASSERT_GT(expected.size(), nodes.size() / 2);
  std::sort(expected.begin(), expected.end(),
            [](const _path_stats& a, const _path_stats& b) { return compare_nodes(a.addr, b.addr) < 0; });
  const std::string report = render(load);
  ASSERT_EQ(load.Paths.size(), expected.size());
  std::string table;
  for (size_t i = 0; i < expected.size(); ++i) {
    const _path_stats& got = load.Paths[i];
    const _path_stats& want = expected[i];
    EXPECT_TRUE(got.addr == want.addr && got.parent == want.parent && got.first_child == want.first_child &&
                got.next_sibling == want.next_sibling && got.originated == want.originated &&
                got.passed == want.passed && got.earliest == want.earliest && got.latest == want.latest)
        << "place " << i << ": " << address_text(got.addr) << ", expected " << address_text(want.addr);
    table += address_text(want.addr) + ' ';
  }
  // The table's lines in that order: the first word of each line between its rule and the notes.
  const std::string rule = std::string(53, '=') + "\n";
  const size_t first = report.find(rule);
  ASSERT_NE(first, std::string::npos);
  std::string listed;
  // Starts just after the rule and goes line by line, taking the text up to the first space, which
  // is the address. After the last table line, `at` stands on the two newlines that open NOTES,
  // and the loop ends.
  for (size_t at = first + rule.size(); report.compare(at, 2, "\n\n") != 0; at = report.find('\n', at) + 1)
    listed += report.substr(at, report.find(' ', at) - at) + ' ';
  EXPECT_EQ(listed, table);
}

// Three things differ from the other edition: the directory line has no type, the table has
// neither heading nor rule, and its second count is one column narrower. The table is there
// whatever Detailed says.
TEST_F(ReportWriterTest, Hopra2ShowsNoTypeWordAndAlwaysWritesItsOwnTable) {
  ProgramEdition = Edition::hopra2;
  HistoryLoad load = load_of(example_history());
  std::string header = EXAMPLE_HEADER;
  // Replaces the first line up to its newline, which stays, so the rest of the header is compared
  // unchanged.
  header.replace(0, header.find('\n'), "Message directory   :  C:\\MAIL\\ECHO\\");
  const std::string table =
      "3:633/260               0      7 123/10/31 - 123/11/07\n"
      "633/265                 1      5 123/10/31 - 123/11/04\n"
      "633/300                 2      2 123/11/05 - 123/11/07\n"
      "640/1                   2      2 123/10/31 - 123/11/01\n"
      "640/2                   2      2 123/11/02 - 123/11/03\n";
  EXPECT_EQ(render(load), banner() + header + EXAMPLE_TREE + EXAMPLE_HOPS + table + NOTES);
  Detailed = 1;  // read by nothing in hopra2
  // A fresh load is needed because the first render wrote the table and so left the entries of
  // `load` sorted.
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
  // The same load can be rendered twice here because it has no entries to reorder. Heading and
  // rule are still printed, with no lines below them.
  EXPECT_EQ(render(load), banner() + head + hops +
                              "Node                 Orig  P/Thru  Earliest   Latest\n"
                              "=====================================================\n" +
                              NOTES);
}

TEST_F(ReportWriterTest, RouteOfTheReportingNodeAloneIsTheRootLineOnly) {
  HistoryLoad load = load_of({record(NOW - DAY, {ROOT}), record(NOW, {ROOT})});
  const std::string report = render(load);
  // Two messages a day apart are 2 * 7 / 1 = 14.0 a week, and one day is 0.14 weeks, printed as
  // 0.1. The root is itself the only leaf, at depth 0, so both hop figures are 0.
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
  // The second figure counts messages through a node: 1/3 has 2, one from 1/5.9 and one from
  // 2:1/6. The averaged depths are (2 + 3 + 2) / 3 = 2.33, printed as 2.3.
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
  // 1/1 at depth 1 has a child, so it doesn't enter the average. If inner nodes counted, this
  // would be 1.5.
  EXPECT_EQ(line_of(report, " Average msg hops: "), "2.0        Maximum msg hops: 2\n");
}

TEST_F(ReportWriterTest, DatesOutsideTheirBoundsAreNamed) {
  struct Case {
    std::time_t earliest, latest;
    const char* earliest_text;
    const char* latest_text;
  };
  // Both limits belong to the printed range. An earliest date exactly 732 days before NOW is
  // printed, and one second earlier is named instead. A latest date is printed up to 50 hours
  // after NOW, and one second later becomes "After tomorrow!".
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
    // The dates are set directly on a load without records, because the header lines under test
    // are made from these two values and not from the tree.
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
  // The rate is messages divided by the span in weeks: 10 messages in 3 days are 10 / 0.43 = 23.3.
  // A span of 0 would divide by zero and gives "Uncalculable", as does anything beyond 104 weeks,
  // while 104 weeks exactly still has a rate. Only 1.0 takes the singular "week".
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
    // With the long spans `latest` falls far in the future, which the rate ignores. Only the rate
    // line is compared here, so the text of the "Latest message" line doesn't matter.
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
  // In hoprap a leading $ marks a Squish area: the $ is dropped and the report becomes the area's
  // name with .RPT. In hopra2 the $ is just part of a directory name. Directories gain a backslash
  // unless they end in one or in a colon. Only the exact spelling Msg-Path.Pth is placed by the
  // area; "msg-path.pth", a name with a directory and an empty name are used as given.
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
    // Edition and report file are globals that report_target reads, so both must be set before the
    // call.
    ProgramEdition = c.edition;
    ReportFile = c.report_file;
    const ReportTarget target = report_target(area_of(c.area));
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
  // The last two cases tell signed from unsigned comparison: read as unsigned, -1 would be 65535
  // and sort after 1. Entries equal but for the zone give 0, and the other results are exactly -1
  // or 1, not a difference.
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
  // The second number is originated plus passed, so 2 and 3 print as "2 of 5". Counts of 70000
  // show that neither the parts nor the sum are held to 16 bits. A zone or point is left out only
  // when it is 0; negative ones are printed.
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
  // Runs from the deepest node up, since a route starts with the node that wrote the message. The
  // route has depth + 1 nodes with ROOT, so a depth of 49 is the most one record can hold.
  for (int i = depth; i >= 1; --i) route.push_back(addr(0, 100, static_cast<int16_t>(i)));
  route.push_back(ROOT);
  return load_of({record(NOW, route)});
}

TEST_F(ReportWriterTest, TreeOf48LevelsPrintsWhole) {
  HistoryLoad load = chain_of_depth(48);
  const std::string report = render(load);
  // Each level above the node takes five columns, blank here because every ancestor is a last
  // child. Depth 48 therefore has 47 * 5 = 235 blanks before its branch. The first newline ends
  // the line and the other two begin the hops box.
  const std::string deepest =
      std::string(47 * 5, ' ') + "  \xC0\xC4\x10" + "100/48  (1 of 1)\n\n\n" + BOX;
  EXPECT_NE(report.find(deepest), std::string::npos);
  EXPECT_EQ(line_of(report, " Average msg hops: "), "48.0        Maximum msg hops: 48\n");
  EXPECT_TRUE(report.ends_with(NOTES));
}

TEST_F(ReportWriterTest, TreeOf49LevelsFromOneFullRecordPrintsWhole) {
  // A route of 49 ^APATH: entries and the reporting node: the 50 nodes a record holds at most.
  HistoryLoad load = chain_of_depth(49);
  const std::string report = render(load);
  const std::string deepest =
      std::string(48 * 5, ' ') + "  \xC0\xC4\x10" + "100/49  (1 of 1)\n\n\n" + BOX;
  EXPECT_NE(report.find(deepest), std::string::npos);
  EXPECT_EQ(line_of(report, " Average msg hops: "), "49.0        Maximum msg hops: 49\n");
  EXPECT_TRUE(report.ends_with(NOTES));
}

// Routes hang under the current parent of the record before, so trees grow deeper than one route:
// the columns of a branch far down are drawn as near the root.
TEST_F(ReportWriterTest, TreeDeeperThanARouteIsDrawnWholeWithItsColumns) {
  std::vector<_node_addr> chain;
  for (int i = 60; i >= 1; --i) chain.push_back(addr(0, 100, static_cast<int16_t>(i)));
  chain.push_back(ROOT);
  // chain[k] is 100/(60 - k), so index 15 is 100/45. All 61 nodes are too many for one record,
  // hence the two pieces of 46 and 16 nodes. They share 100/45, which is what joins the second to
  // the end of the first.
  std::vector<_node_addr> upper(chain.begin() + 15, chain.end());  // 100/45 ... ROOT
  std::vector<_node_addr> lower(chain.begin(), chain.begin() + 16);  // 100/60 ... 100/45
  // The first record reaches 100/45; the second goes on from there to 100/60, the third branches off
  // 100/55 to 200/1.
  HistoryLoad load =
      load_of({record(NOW, upper), record(NOW, lower), record(NOW, {addr(0, 200, 1), addr(0, 100, 55)})});
  const std::string report = render(load);

  std::string tree = "3:633/260  (0 of 1)\n";
  // Blanks and `columns` together fill the depth - 1 levels before the branch, at five bytes a
  // level. At depth 56 with no columns that is 275 blanks.
  auto line = [](int depth, const std::string& columns, const char* branch, const std::string& node) {
    return std::string(static_cast<size_t>(depth - 1 - static_cast<int>(columns.size()) / 5) * 5, ' ') + columns +
           branch + node + "\n";
  };
  const char* const last = "  \xC0\xC4\x10";
  const char* const more = "  \xC3\xC4\x10";
  for (int d = 1; d <= 44; ++d) tree += line(d, "", last, "100/" + std::to_string(d) + "  (0 of 1)");
  // Messages count only for the nodes on their own route. The second record ends at 100/45 and the
  // third at 100/55, so the nodes above 100/45, the root included, keep the single message of the
  // first record.
  tree += line(45, "", last, "100/45  (1 of 2)");  // the first record begins there
  for (int d = 46; d <= 54; ++d) tree += line(d, "", last, "100/" + std::to_string(d) + "  (0 of 1)");
  tree += line(55, "", last, "100/55  (0 of 2)");
  tree += line(56, "", more, "100/56  (0 of 1)");
  // The bar stands in the column of 100/56, whose later sibling 200/1 is still to come. For 100/57
  // that is 55 blank levels and the bar's one, 56 in all, and each node below adds five blanks.
  for (int d = 57; d <= 59; ++d)
    tree += std::string(55 * 5, ' ') + "  \xB3  " + std::string(static_cast<size_t>(d - 57) * 5, ' ') + last +
            "100/" + std::to_string(d) + "  (0 of 1)\n";
  tree += std::string(55 * 5, ' ') + "  \xB3  " + std::string(15, ' ') + last + "100/60  (1 of 1)\n";
  tree += line(56, "", last, "200/1  (1 of 1)");

  const size_t at = report.find("3:633/260  (0 of 1)\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(report.substr(at, tree.size()), tree);
  EXPECT_EQ(report.substr(at + tree.size(), 2 + std::strlen(BOX)), std::string("\n\n") + BOX);
  // Leaves at depths 60 and 56.
  EXPECT_EQ(line_of(report, " Average msg hops: "), "58.0        Maximum msg hops: 60\n");
  EXPECT_TRUE(report.ends_with(NOTES));
}

// No depth exhausts the program's stack: a chain thousands of levels deep, drawn on a thread with a
// small stack.
TEST_F(ReportWriterTest, DeepTreeNeedsNoStackOfItsDepth) {
  constexpr int32_t DEPTH = 4000;
  // The entries are linked by hand because this depth is far beyond what one record can hold. Each
  // entry's first child is the next one, and the last has none, which makes a single leaf.
  std::vector<_path_stats> paths(static_cast<size_t>(DEPTH) + 1);
  for (int32_t i = 0; i <= DEPTH; ++i) {
    paths[static_cast<size_t>(i)].addr = addr(0, 100, static_cast<int16_t>(i));
    paths[static_cast<size_t>(i)].first_child = i < DEPTH ? i + 1 : NO_ENTRY;
  }
  struct Walk {
    std::vector<_path_stats>* paths;
    FILE* sink;
  } walk{&paths, std::fopen("/dev/null", "w")};
  ASSERT_NE(walk.sink, nullptr);
  // print_tree is called directly here and adds to these globals, so they are cleared first.
  MaxLevel = 0;
  HopTotal = LeafCount = 0;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // 256 KiB over 4001 levels leaves about 65 bytes a level, too little for a call frame each. A
  // print_tree that called itself for every level would overflow this stack.
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* argument) -> void* {
                  auto* w = static_cast<Walk*>(argument);
                  print_tree(*w->paths, 0, 0, w->sink);
                  return nullptr;
                },
                &walk),
            0);
  // The join must come before the sink is closed and before `walk` and `paths` go out of scope, as
  // the thread uses all three through its one pointer argument.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  std::fclose(walk.sink);
  // MaxLevel counts the root's level as well, so it is one more than the 4000 hops to the leaf.
  EXPECT_EQ(MaxLevel, DEPTH + 1);
  EXPECT_EQ(LeafCount, 1u);
  EXPECT_EQ(HopTotal, static_cast<uint32_t>(DEPTH));
}

TEST_F(ReportWriterTest, WriteReportCreatesTheFileBesideTheArea) {
  test::ScratchDir dir;
  const std::string area = dir.path().string();
  HistoryLoad load = load_of(example_history());
  write_report(area_of((area + "\\").c_str()), load.Paths, load.message_count, load.earliest, load.latest);
  const std::string report = test::read_file(dir.path() / "Msg-Path.Pth");
  // write_report is given no time, so the "Checked on" line can't be known in advance. The text is
  // therefore compared only at its start and from the tree to the end.
  EXPECT_TRUE(report.starts_with(banner() + "Message directory   :  " + area + "\\ (type *.MSG)\n"));
  EXPECT_TRUE(report.ends_with(EXAMPLE_TREE + EXAMPLE_HOPS + NOTES));
}

TEST_F(ReportWriterTest, ReportThatCantBeWrittenWholeLeavesThePreviousOneAndNoTemporaryFile) {
  test::ScratchDir dir;
  const std::string area = dir.path().string();
  const Area target = area_of((area + "\\").c_str());
  test::write_file(dir.path() / "Msg-Path.Pth", "the previous report\n");
  HistoryLoad load = load_of(example_history());
  // The statement runs in a child process, so the file size limit and the ignored signal don't
  // touch the other tests. With SIGXFSZ ignored, a write past the limit fails with "File too
  // large" instead of killing the process before it can report the error.
  EXPECT_EXIT(
      {
        // Files may grow to 300 bytes: the report's writes fail beyond that.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = 300;
        setrlimit(RLIMIT_FSIZE, &limit);
        write_report(target, load.Paths, load.message_count, load.earliest, load.latest);
      },
      ::testing::ExitedWithCode(1),
      "^HOPRA: Unable to write the report file '" + area + "\\\\Msg-Path.Pth' \\(File too large\\)\\.\n$");
  EXPECT_EQ(test::read_file(dir.path() / "Msg-Path.Pth"), "the previous report\n");
  std::vector<std::string> left;
  // The listing must hold the one old report and nothing else, so a temporary file left behind by
  // the failed run would show up here.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"Msg-Path.Pth"});
}

TEST_F(ReportWriterTest, ReportThatCantBeCreatedIsError4) {
  test::ScratchDir dir;
  // The directory "missing" is never made, so the report can't be created in it. The 4 is only in
  // the message: the process still exits with code 1.
  const Area area = area_of(((dir.path() / "missing").string() + "\\").c_str());
  HistoryLoad load(NOW);
  EXPECT_EXIT(write_report(area, load.Paths, load.message_count, load.earliest, load.latest),
              ::testing::ExitedWithCode(1),
              "\\*\\*\\* Error 004.*\nUnable to open the file '.*missing\\\\Msg-Path.Pth'\n");
}

}  // namespace
}  // namespace hopra
