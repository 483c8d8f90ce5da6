// Tests of the history load: the tree the routes build, counts, dates, the window and the Verbose echo.
#include "report/load.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "base/settings.h"
#include "support/node_addr_fields.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace hopra {
namespace {

constexpr std::time_t NOW = 1'700'000'000;  // Tue Nov 14 22:13:20 2023 UTC
constexpr int32_t DAY = 86'400;

_node_addr addr(int16_t zone, int16_t net, int16_t node, int16_t point = 0) {
  return _node_addr{zone, net, node, point};
}

// A record whose route runs from the originating node (first) to the reporting node (last).
_path_rec record(int32_t date, const std::vector<_node_addr>& route) {
  _path_rec r;
  r.date = date;
  r.count = static_cast<int16_t>(route.size());
  for (size_t i = 0; i < route.size(); ++i) r.nodes[i] = route[i];
  return r;
}

const _node_addr ROOT = addr(3, 633, 260);
const _node_addr A = addr(0, 633, 265);
const _node_addr B = addr(0, 640, 1);
const _node_addr C = addr(0, 640, 2);
const _node_addr D = addr(0, 633, 300);

class LoadTest : public test::DefaultSettings<> {
 protected:
  // The entries under `parent`, in sibling order.
  static std::vector<int32_t> children(const HistoryLoad& load, int32_t parent) {
    std::vector<int32_t> out;
    for (int32_t c = load.Paths[static_cast<size_t>(parent)].first_child; c != NO_ENTRY;
         c = load.Paths[static_cast<size_t>(c)].next_sibling) {
      out.push_back(c);
    }
    return out;
  }
};

TEST_F(LoadTest, ChainBuildsOneBranchFromTheReportingNode) {
  HistoryLoad load(NOW);
  load.add(record(NOW - 100, {B, A, ROOT}));
  ASSERT_EQ(load.Paths.size(), 3u);
  EXPECT_EQ(load.Paths[0].addr, ROOT);
  EXPECT_EQ(load.Paths[1].addr, A);
  EXPECT_EQ(load.Paths[2].addr, B);
  EXPECT_EQ(load.Paths[0].parent, NO_ENTRY);
  EXPECT_EQ(load.Paths[1].parent, 0);
  EXPECT_EQ(load.Paths[2].parent, 1);
  EXPECT_EQ(children(load, 0), std::vector<int32_t>{1});
  EXPECT_EQ(children(load, 1), std::vector<int32_t>{2});
  EXPECT_EQ(children(load, 2), std::vector<int32_t>{});
  // The originating node counts the record as written there, the others as passed through.
  EXPECT_EQ(load.Paths[2].originated, 1u);
  EXPECT_EQ(load.Paths[2].passed, 0u);
  EXPECT_EQ(load.Paths[0].originated, 0u);
  EXPECT_EQ(load.Paths[0].passed, 1u);
  EXPECT_EQ(load.message_count, 1u);
}

TEST_F(LoadTest, ChildrenStandInTheOrderTheHistoryFirstReachedThem) {
  HistoryLoad load(NOW);
  load.add(record(NOW - 5, {B, A, ROOT}));
  load.add(record(NOW - 4, {D, ROOT}));
  load.add(record(NOW - 3, {C, A, ROOT}));
  load.add(record(NOW - 2, {A, ROOT}));
  load.add(record(NOW - 1, {ROOT}));
  ASSERT_EQ(load.Paths.size(), 5u);
  EXPECT_EQ(children(load, 0), (std::vector<int32_t>{1, 3}));  // A, D
  EXPECT_EQ(children(load, 1), (std::vector<int32_t>{2, 4}));  // B, C
  EXPECT_EQ(load.Paths[4].addr, C);
  EXPECT_EQ(load.Paths[1].originated, 1u);
  EXPECT_EQ(load.Paths[1].passed, 2u);
  // The reporting node: one record written there, four passed in.
  EXPECT_EQ(load.Paths[0].originated, 1u);
  EXPECT_EQ(load.Paths[0].passed, 4u);
  EXPECT_EQ(load.message_count, 5u);
}

TEST_F(LoadTest, NodeReachedLaterThroughAnotherNeighbourStaysWhereItWasFirstReached) {
  HistoryLoad load(NOW);
  load.add(record(NOW - 20, {C, A, ROOT}));
  load.add(record(NOW - 10, {C, B, ROOT}));
  ASSERT_EQ(load.Paths.size(), 4u);
  EXPECT_EQ(children(load, 0), (std::vector<int32_t>{1, 3}));  // A, then B
  EXPECT_EQ(children(load, 1), std::vector<int32_t>{2});       // C under A
  EXPECT_EQ(children(load, 3), std::vector<int32_t>{});        // nothing under B
  EXPECT_EQ(load.Paths[2].originated, 2u);
  EXPECT_EQ(load.Paths[2].earliest, NOW - 20);
  EXPECT_EQ(load.Paths[2].latest, NOW - 10);
}

TEST_F(LoadTest, ZoneTakesNoPartInIdentityAndIsTakenOnce) {
  HistoryLoad load(NOW);
  load.add(record(NOW - 3, {addr(0, 5, 1), ROOT}));
  load.add(record(NOW - 2, {addr(2, 5, 1), ROOT}));
  load.add(record(NOW - 1, {addr(1, 5, 1), addr(0, 633, 260)}));
  ASSERT_EQ(load.Paths.size(), 2u);
  EXPECT_EQ(load.Paths[1].addr, addr(2, 5, 1));  // the first non-zero zone, never changed again
  EXPECT_EQ(load.Paths[1].originated, 3u);
  EXPECT_EQ(load.Paths[0].addr, ROOT);  // a zone once known is not cleared either
  EXPECT_EQ(load.Paths[0].passed, 3u);
  // A point tells nodes apart.
  load.add(record(NOW, {addr(2, 5, 1, 7), ROOT}));
  EXPECT_EQ(load.Paths.size(), 3u);
}

TEST_F(LoadTest, RecordWithoutNodesCountsAsAMessageOnly) {
  HistoryLoad load(NOW);
  load.add(record(NOW - DAY, {}));
  EXPECT_TRUE(load.Paths.empty());
  EXPECT_EQ(load.message_count, 1u);
  EXPECT_EQ(load.earliest, NOW - DAY);
  EXPECT_EQ(load.latest, NOW - DAY);
}

TEST_F(LoadTest, RouteIsFoldedWithoutItsLoops) {
  // A node met again on the way from the reporting node closes a loop: the route goes on from the
  // node's first place and the nodes of the loop are left out. What is left is one chain, each node
  // counted once, the originating node (the route's first entry) at its end.
  const _node_addr E = addr(0, 246, 12);
  const _node_addr POINT = addr(3, 633, 260, 5);
  struct Case {
    const char* what;
    std::vector<_node_addr> route;   // originating node first, as the record holds it
    std::vector<_node_addr> folded;  // the chain from the reporting node down
  };
  const Case cases[] = {
      {"no loop", {C, B, A, ROOT}, {ROOT, A, B, C}},
      {"a loop of two nodes run twice", {E, D, A, D, A, ROOT}, {ROOT, A, D, E}},
      {"the origin passed again", {A, B, A, ROOT}, {ROOT, A}},
      {"a point's own message, back at the point from its boss", {POINT, ROOT, POINT}, {POINT}},
      {"back at the reporting node", {ROOT, A, ROOT}, {ROOT}},
      {"nested loops", {E, A, B, C, B, A, D, ROOT}, {ROOT, D, A, E}},
      {"a node standing twice in a row", {B, A, A, ROOT}, {ROOT, A, B}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HistoryLoad load(NOW);
    load.add(record(NOW - 7, c.route));
    ASSERT_EQ(load.Paths.size(), c.folded.size());
    for (size_t k = 0; k < c.folded.size(); ++k) {
      const _path_stats& entry = load.Paths[k];
      EXPECT_EQ(entry.addr, c.folded[k]) << k;
      const bool last = k + 1 == c.folded.size();
      EXPECT_EQ(entry.originated, last ? 1u : 0u) << k;
      EXPECT_EQ(entry.passed, last ? 0u : 1u) << k;
      EXPECT_EQ(children(load, static_cast<int32_t>(k)),
                last ? std::vector<int32_t>{} : std::vector<int32_t>{static_cast<int32_t>(k + 1)})
          << k;
    }
    EXPECT_EQ(load.message_count, 1u);
  }
}

TEST_F(LoadTest, FoldedRouteHangsUnderTheFirstPlaceOfTheLoopsNode) {
  // After the loop through D closes at A, the rest of the route hangs below A, not below D, and a zone
  // that A's first place lacks is taken from its place after the loop.
  HistoryLoad load(NOW);
  load.add(record(NOW - 9, {B, ROOT}));
  load.add(record(NOW - 8, {C, addr(2, 633, 265), D, A, ROOT}));
  ASSERT_EQ(load.Paths.size(), 4u);
  EXPECT_EQ(children(load, 0), (std::vector<int32_t>{1, 2}));  // B, A
  EXPECT_EQ(load.Paths[2].addr, addr(2, 633, 265));
  EXPECT_EQ(children(load, 2), std::vector<int32_t>{3});       // C under A
  EXPECT_EQ(load.Paths[3].addr, C);
  EXPECT_EQ(load.Paths[2].passed, 1u);
  EXPECT_EQ(load.Paths[0].passed, 2u);
  EXPECT_EQ(load.Paths[0].originated, 0u);
}

TEST_F(LoadTest, RouteOfAnotherReportingNodeHangsUnderTheCurrentParent) {
  // The current parent is kept from one record to the next: after the first record it is A.
  HistoryLoad load(NOW);
  load.add(record(NOW, {A, ROOT}));
  load.add(record(NOW, {C, B}));
  ASSERT_EQ(load.Paths.size(), 4u);
  EXPECT_EQ(children(load, 1), std::vector<int32_t>{2});  // B under A
  EXPECT_EQ(children(load, 2), std::vector<int32_t>{3});  // C under B
  EXPECT_EQ(load.Paths[2].parent, 1);
}

TEST_F(LoadTest, WindowBoundsAreExclusiveAndOutsideDatesStillReachTheNodes) {
  struct Case {
    int32_t date;
    bool inside;
  };
  const Case cases[] = {
      {static_cast<int32_t>(NOW - 732 * DAY), false},
      {static_cast<int32_t>(NOW - 732 * DAY + 1), true},
      {static_cast<int32_t>(NOW + 366 * DAY), false},
      {static_cast<int32_t>(NOW + 366 * DAY - 1), true},
      {0, false},
      {-1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    HistoryLoad load(NOW);
    load.add(record(c.date, {A, ROOT}));
    EXPECT_EQ(load.message_count, 1u);
    EXPECT_EQ(load.earliest, c.inside ? c.date : 0);
    EXPECT_EQ(load.latest, c.inside ? c.date : 0);
    EXPECT_EQ(load.Paths[1].earliest, c.date);
    EXPECT_EQ(load.Paths[1].latest, c.date);
  }
}

TEST_F(LoadTest, HistoryWideDatesKeepTheExtremesInsideTheWindow) {
  HistoryLoad load(NOW);
  const int32_t dates[] = {static_cast<int32_t>(NOW - 10 * DAY), static_cast<int32_t>(NOW - 800 * DAY),
                           static_cast<int32_t>(NOW - 30 * DAY), static_cast<int32_t>(NOW + 400 * DAY),
                           static_cast<int32_t>(NOW + DAY), static_cast<int32_t>(NOW - 20 * DAY)};
  for (int32_t d : dates) load.add(record(d, {A, ROOT}));
  EXPECT_EQ(load.earliest, NOW - 30 * DAY);
  EXPECT_EQ(load.latest, NOW + DAY);
  EXPECT_EQ(load.Paths[0].earliest, NOW - 800 * DAY);
  EXPECT_EQ(load.Paths[0].latest, NOW + 400 * DAY);
  EXPECT_EQ(load.message_count, 6u);
}

TEST_F(LoadTest, VerboseEchoShowsZoneAndNetWhereTheyChange) {
  struct Case {
    std::vector<_node_addr> route;
    const char* text;
  };
  const int32_t when = 726700800 + 59;  // 10 January 1993, 21:20:59 UTC
  const Case cases[] = {
      {{addr(3, 633, 260), addr(0, 633, 265), addr(0, 640, 1), addr(3, 640, 2)},
       "93/01/10 21:20 - 3:633/260 0:633/265 640/1 3:640/2 \n"},
      {{addr(2, 250, 1, 7), addr(2, 250, 2), addr(2, 251, 2, 1)},
       "93/01/10 21:20 - 2:250/1.7 2 251/2.1 \n"},
      {{}, "93/01/10 21:20 - \n"},
      {{addr(0, 0, 0)}, "93/01/10 21:20 - 0:0/0 \n"},
  };
  Verbose = 1;
  for (const Case& c : cases) {
    HistoryLoad load(NOW);
    ::testing::internal::CaptureStdout();
    load.add(record(when, c.route));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.text);
  }
}

TEST(LoadEchoTest, YearsAreCountedFrom1900) {
  setenv("TZ", "UTC", 1);
  tzset();
  _path_rec r = record(1'700'000'000, {addr(2, 250, 1)});
  ::testing::internal::CaptureStdout();
  echo_record(r);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "123/11/14 22:13 - 2:250/1 \n");
}

TEST_F(LoadTest, PathsGrowsInStepsOf50WithAMessageUnderVerbose) {
  Verbose = 1;
  HistoryLoad load(NOW);
  ::testing::internal::CaptureStdout();
  for (int16_t i = 1; i <= 150; ++i) {
    load.add(record(static_cast<int32_t>(NOW), {addr(1, 100, i), ROOT}));
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Entries: the root and 150 nodes. The 51st, 101st and 151st distinct nodes each grow Paths,
  // the message coming between the echo of that record and its walk.
  const auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Increasing Paths from "), 3u);
  const std::string echo50 = "123/11/14 22:13 - 1:100/50 3:633/260 \n";
  const std::string echo51 = "123/11/14 22:13 - 1:100/51 3:633/260 \n";
  EXPECT_NE(out.find(echo50 + "Increasing Paths from 50 to 100\n" + echo51), std::string::npos);
  EXPECT_NE(out.find("1:100/100 3:633/260 \nIncreasing Paths from 100 to 150\n"), std::string::npos);
  EXPECT_NE(out.find("1:100/150 3:633/260 \nIncreasing Paths from 150 to 200\n"), std::string::npos);
  EXPECT_EQ(load.Paths.size(), 151u);
  EXPECT_EQ(children(load, 0).size(), 150u);

  // Without Verbose nothing is written.
  Verbose = 0;
  HistoryLoad quiet(NOW);
  ::testing::internal::CaptureStdout();
  for (int16_t i = 1; i <= 120; ++i) quiet.add(record(static_cast<int32_t>(NOW), {addr(1, 1, i), ROOT}));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// The load as the route walk reads when every node is looked up by a search of Paths from entry 0.
struct LinearLoad {
  std::vector<_path_stats> paths;
  int32_t parent = 0;

  void add(const _path_rec& r) {
    // The route without its loops, reporting node first: a node met again cuts the way back to it.
    std::vector<_node_addr> way;
    for (int i = r.count - 1; i >= 0; --i) {
      const _node_addr& a = r.nodes[i];
      auto again = std::find_if(way.begin(), way.end(), [&a](const _node_addr& b) {
        return b.net == a.net && b.node == a.node && b.point == a.point;
      });
      if (again == way.end()) {
        way.push_back(a);
        continue;
      }
      if (again->zone == 0) *again = a;
      way.erase(again + 1, way.end());
    }
    for (size_t w = 0; w < way.size(); ++w) {
      const _node_addr& a = way[w];
      const bool originating = w + 1 == way.size();
      int32_t j = NO_ENTRY;
      for (size_t k = 0; k < paths.size(); ++k) {
        const _node_addr& b = paths[k].addr;
        if (b.net == a.net && b.node == a.node && b.point == a.point) {
          j = static_cast<int32_t>(k);
          break;
        }
      }
      if (j != NO_ENTRY) {
        _path_stats& e = paths[static_cast<size_t>(j)];
        (originating ? e.originated : e.passed) += 1;
        if (e.addr.zone == 0 && a.zone != 0) e.addr.zone = a.zone;
        if (r.date < e.earliest) e.earliest = r.date;
        if (r.date > e.latest) e.latest = r.date;
        parent = j;
        continue;
      }
      const auto n = static_cast<int32_t>(paths.size());
      _path_stats e;
      e.addr = a;
      e.earliest = e.latest = r.date;
      e.parent = n == 0 ? NO_ENTRY : parent;
      e.originated = originating ? 1 : 0;
      e.passed = originating ? 0 : 1;
      paths.push_back(e);
      if (n > 0) {
        int32_t* link = &paths[static_cast<size_t>(parent)].first_child;
        while (*link != NO_ENTRY) link = &paths[static_cast<size_t>(*link)].next_sibling;
        *link = n;
      }
      parent = n;
    }
  }
};

bool same_entry(const _path_stats& a, const _path_stats& b) {
  return a.addr == b.addr && a.parent == b.parent && a.first_child == b.first_child &&
         a.next_sibling == b.next_sibling && a.originated == b.originated && a.passed == b.passed &&
         a.earliest == b.earliest && a.latest == b.latest;
}

TEST_F(LoadTest, IndexedLookupGivesWhatASearchOfPathsGives) {
  std::mt19937 random(12345);
  for (int round = 0; round < 20; ++round) {
    HistoryLoad load(NOW);
    LinearLoad linear;
    // Small address ranges so that routes share nodes, differ only in zone, repeat nodes, and now
    // and then end somewhere other than the reporting node.
    for (int r = 0; r < 300; ++r) {
      std::vector<_node_addr> route;
      const int length = static_cast<int>(random() % 12);
      for (int i = 0; i < length; ++i) {
        route.push_back(addr(static_cast<int16_t>(random() % 3), static_cast<int16_t>(random() % 4),
                             static_cast<int16_t>(random() % 6), static_cast<int16_t>(random() % 2)));
      }
      if (random() % 10 != 0) route.push_back(ROOT);
      const _path_rec rec = record(static_cast<int32_t>(NOW - static_cast<int32_t>(random() % 1000)), route);
      load.add(rec);
      linear.add(rec);
    }
    ASSERT_EQ(load.Paths.size(), linear.paths.size());
    for (size_t k = 0; k < load.Paths.size(); ++k) {
      ASSERT_TRUE(same_entry(load.Paths[k], linear.paths[k])) << "round " << round << " entry " << k;
    }
  }
}

// The records as a history file: its header, then each record as the file holds it, then `tail`.
std::string history_bytes(const std::vector<_path_rec>& records, const std::string& tail = {}) {
  std::string bytes(HISTORY_HEADER_SIZE, '\0');
  bytes[0] = static_cast<char>(HISTORY_VERSION);
  for (const _path_rec& r : records) {
    unsigned char encoded[MAX_PATH_REC_SIZE];
    bytes.append(reinterpret_cast<const char*>(encoded), encode_path_rec(r, encoded));
  }
  return bytes + tail;
}

// Reads the history file whole (add_history) and record by record (add) and compares what they give:
// the same entries, links, counts, dates and zones, the same figures, and the same standard output.
void expect_whole_as_one_by_one(const std::vector<_path_rec>& records, const std::string& tail = {}) {
  const test::ScratchDir dir;
  const std::string file = dir / "PathData.Dat";
  test::write_file(file, history_bytes(records, tail));
  HistoryLoad one_by_one(NOW);
  ::testing::internal::CaptureStdout();
  for (const _path_rec& r : records) one_by_one.add(r);
  const std::string one_by_one_out = ::testing::internal::GetCapturedStdout();

  HistoryLoad whole(NOW);
  HistoryInput input;
  ASSERT_TRUE(open_history(file, input));
  ::testing::internal::CaptureStdout();
  const bool read_whole = whole.add_history(input);
  const std::string whole_out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(read_whole, tail.empty());
  EXPECT_EQ(whole_out, one_by_one_out);
  EXPECT_EQ(whole.message_count, records.size());
  EXPECT_EQ(whole.earliest, one_by_one.earliest);
  EXPECT_EQ(whole.latest, one_by_one.latest);
  ASSERT_EQ(whole.Paths.size(), one_by_one.Paths.size());
  for (size_t k = 0; k < whole.Paths.size(); ++k)
    ASSERT_TRUE(same_entry(whole.Paths[k], one_by_one.Paths[k])) << "entry " << k;
}

// A whole history read at once gives what its records added one by one give. Read at once, the counts
// reach Paths after the last record, a route is counted once the next is folded, and the records of a
// route walked before are counted together at the end: half the records here take an earlier record's
// route again (the same bytes), among them routes with loops, with zones that differ, and routes that
// end somewhere other than the reporting node. Under Verbose the echo and the growth messages come in
// the same order; a damaged record ends the read with the records before it counted.
TEST_F(LoadTest, WholeHistoryGivesWhatItsRecordsGiveOneByOne) {
  std::mt19937 random(2027);
  for (const bool damaged : {false, true}) {
    for (const int16_t verbose : {int16_t{0}, int16_t{1}}) {
      SCOPED_TRACE(testing::Message() << "damaged " << damaged << ", Verbose " << verbose);
      std::vector<_path_rec> records;
      for (int r = 0; r < 600; ++r) {
        const int32_t date = static_cast<int32_t>(NOW - static_cast<int32_t>(random() % 100'000));
        if (r > 0 && random() % 2 == 0) {
          _path_rec again = records[random() % records.size()];
          again.date = date;
          records.push_back(again);
          continue;
        }
        // Small address ranges: routes share nodes, differ only in zone and repeat nodes (loops);
        // over 50 nodes, so Paths grows.
        std::vector<_node_addr> route;
        const int length = static_cast<int>(random() % 14);
        for (int i = 0; i < length; ++i) {
          route.push_back(addr(static_cast<int16_t>(random() % 3), static_cast<int16_t>(random() % 5),
                               static_cast<int16_t>(random() % 8), static_cast<int16_t>(random() % 2)));
        }
        if (random() % 10 != 0) route.push_back(ROOT);
        records.push_back(record(date, route));
      }
      Verbose = verbose;
      expect_whole_as_one_by_one(records, damaged ? std::string("\1\2\3\4\x33\0", 6) : std::string());
      if (HasFatalFailure()) return;
    }
  }
}

// A history of more distinct routes than the memo of routes walked before holds: once it is full and
// the records seldom find their route in it, the rest are walked one by one; what they count is the
// same, the repeats of routes kept in the memo counted at the end with those kept before.
TEST_F(LoadTest, HistoryOfMoreRoutesThanTheMemoHoldsCountsTheSame) {
  std::mt19937 random(25);
  std::vector<_path_rec> records;
  for (int r = 0; r < 60'000; ++r) {
    const int32_t date = static_cast<int32_t>(NOW - static_cast<int32_t>(random() % 100'000));
    if (r % 7 == 0 && r > 0) {  // now and then an early route again, kept in the memo or not
      _path_rec again = records[random() % std::min<size_t>(records.size(), 20'000)];
      again.date = date;
      records.push_back(again);
      continue;
    }
    std::vector<_node_addr> route;
    const int length = 3 + static_cast<int>(random() % 8);
    for (int i = 0; i < length; ++i)
      route.push_back(addr(1, static_cast<int16_t>(random() % 300), static_cast<int16_t>(random() % 300)));
    route.push_back(ROOT);
    records.push_back(record(date, route));
  }
  expect_whole_as_one_by_one(records);
}

TEST(NodeIndexTest, FindsEveryNodeAddedAcrossGrowthAndNoOther) {
  // Thousands of nodes, negative numbers among them, so the table grows many times; addresses that
  // differ only in the zone are one node.
  NodeIndex index;
  std::vector<_node_addr> added;
  for (int16_t net = -3; net < 40; ++net) {
    for (int16_t node = 0; node < 60; ++node) {
      const _node_addr a = addr(2, net, node, static_cast<int16_t>(node % 7 == 0 ? -1 : 0));
      ASSERT_EQ(index.find(a), NO_ENTRY);
      index.add(a, static_cast<int32_t>(added.size()));
      added.push_back(a);
    }
  }
  for (size_t i = 0; i < added.size(); ++i) {
    EXPECT_EQ(index.find(added[i]), static_cast<int32_t>(i));
    _node_addr other_zone = added[i];
    other_zone.zone = 1;
    EXPECT_EQ(index.find(other_zone), static_cast<int32_t>(i));
  }
  EXPECT_EQ(index.find(addr(2, 40, 0)), NO_ENTRY);
  EXPECT_EQ(index.find(addr(2, 0, 1, 1)), NO_ENTRY);
  EXPECT_EQ(index.find(addr(2, -32768, -32768, -32768)), NO_ENTRY);
  EXPECT_EQ(NodeIndex().find(addr(0, 0, 0)), NO_ENTRY);
}

TEST(NodeIndexTest, EntryNumbersBeyondSixteenBitsAreFound) {
  // More entries than a slot's 16 bits can number: those from 65534 on are kept beside the slots, and
  // every entry, before and after that point and across the table's growth, is found as added.
  NodeIndex index;
  constexpr int32_t ENTRIES = 70'000;
  const auto node_of = [](int32_t n) {
    return addr(1, static_cast<int16_t>(n / 300), static_cast<int16_t>(n % 300), static_cast<int16_t>(n % 2));
  };
  for (int32_t n = 0; n < ENTRIES; ++n) {
    ASSERT_EQ(index.find(node_of(n)), NO_ENTRY) << n;
    index.add(node_of(n), n);
    if (n == 65'533 || n == 65'534) {
      ASSERT_EQ(index.find(node_of(n)), n);
    }
  }
  for (int32_t n = 0; n < ENTRIES; ++n) ASSERT_EQ(index.find(node_of(n)), n) << n;
  EXPECT_EQ(index.find(node_of(ENTRIES)), NO_ENTRY);
}

TEST_F(LoadTest, HistoryOfMoreThan65534NodesCountsEachAtItsOwnEntry) {
  // Each record a node of its own under the reporting node, then the same routes again: every node
  // is found again at the entry it was given, its counts and dates those of its two records.
  HistoryLoad load(NOW);
  constexpr int NODES = 66'000;
  for (int round = 0; round < 2; ++round) {
    for (int n = 0; n < NODES; ++n) {
      load.add(record(static_cast<int32_t>(NOW) - round * DAY,
                      {addr(1, static_cast<int16_t>(1000 + n / 1000), static_cast<int16_t>(n % 1000)), ROOT}));
    }
  }
  ASSERT_EQ(load.Paths.size(), static_cast<size_t>(NODES) + 1);
  EXPECT_EQ(load.Paths[0].passed, 2u * NODES);
  for (int n = 0; n < NODES; ++n) {
    const _path_stats& entry = load.Paths[static_cast<size_t>(n) + 1];
    ASSERT_EQ(entry.addr, addr(1, static_cast<int16_t>(1000 + n / 1000), static_cast<int16_t>(n % 1000))) << n;
    ASSERT_EQ(entry.originated, 2u) << n;
    ASSERT_EQ(entry.passed, 0u) << n;
    ASSERT_EQ(entry.earliest, static_cast<int32_t>(NOW) - DAY) << n;
    ASSERT_EQ(entry.latest, static_cast<int32_t>(NOW)) << n;
  }
}

}  // namespace
}  // namespace hopra
