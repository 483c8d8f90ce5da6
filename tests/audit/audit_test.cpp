// Tests of the audit of a history: each kind of finding from a small history, its text and JSON, and
// the history file read through the audit.
#include "audit/audit.h"
#include "audit/audit_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "history/history_file.h"
#include "support/node_addr_fields.h"
#include "support/test_support.h"

namespace hopra::audit {
namespace {

constexpr int32_t T = 1'793'520'000;  // 2026-11-01 08:00 UTC
constexpr int32_t DAY = 86'400;

constexpr _node_addr US{2, 250, 100, 0};
constexpr _node_addr A{0, 250, 1, 0};
constexpr _node_addr B{0, 249, 88, 0};
constexpr _node_addr C{0, 246, 12, 0};
constexpr _node_addr D{0, 250, 2, 0};
constexpr _node_addr E{0, 251, 5, 0};
constexpr _node_addr F{0, 252, 7, 0};

struct Rec {
  int32_t date;
  std::vector<_node_addr> route;  // from the originating node to the reporting node
};

_path_rec record(const Rec& rec) {
  _path_rec r;
  r.date = rec.date;
  r.count = static_cast<int16_t>(rec.route.size());
  for (size_t i = 0; i < rec.route.size(); ++i) r.nodes[i] = rec.route[i];
  return r;
}

Findings audit_of(const std::vector<Rec>& history, const AuditSettings& settings = {}) {
  HistoryAudit audit(settings);
  for (const Rec& rec : history) audit.add(record(rec));
  return audit.findings();
}

class AuditTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* zone = std::getenv("TZ");
    saved_zone_ = zone != nullptr ? std::optional<std::string>(zone) : std::nullopt;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_zone_) {
      setenv("TZ", saved_zone_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_zone_;
};

// A small history with one kind of finding; its audit's text and JSON are expected/<name>.txt and
// expected/<name>.json beside this file (HOPRA_REWRITE_EXPECTED=1 in the environment writes them anew
// after a deliberate change of the format).
struct Case {
  const char* name;
  std::vector<Rec> history;  // newest first, as the history holds it
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"clean",
       {{T + 3 * DAY, {C, A, US}}, {T + 2 * DAY, {D, A, US}}, {T + DAY, {A, US}}, {T, {US}}}},
      {"circular",
       {{T + 2 * DAY, {C, US, A, B, US}}, {T, {C, US}}}},
      {"loop",
       {{T + DAY, {C, A, B, A, US}}, {T, {C, A, US}}}},
      {"ring_of_two",
       {{T + DAY, {C, A, B, US}}, {T, {D, B, A, US}}}},
      {"ring_of_three",
       {{T + 2 * DAY, {D, A, B, US}}, {T + DAY, {E, B, C, US}}, {T, {F, C, A, US}}}},
      // 246/12 -> 250/1 -> 249/88 -> 246/12, and 249/88 -> 250/2 -> 246/12 beside it: four nodes that all
      // reach each other, the shortest cycle through the least of them named.
      {"ring_of_four_nodes",
       {{T + 4 * DAY, {C, A, US}},
        {T + 3 * DAY, {A, B, US}},
        {T + 2 * DAY, {B, C, US}},
        {T + DAY, {B, D, US}},
        {T, {D, C, US}}}},
      {"second_feed",
       {{T + 3 * DAY, {C, A, US}}, {T + 2 * DAY, {C, B, US}}, {T + DAY, {C, A, US}}, {T, {C, B, US}}}},
      {"changed_feed",
       {{T + 3 * DAY, {C, B, US}}, {T + 2 * DAY, {C, B, US}}, {T + DAY, {C, A, US}}, {T, {C, A, US}}}},
  };
  return table;
}

void expect_file(const std::string& leaf, const std::string& got) {
  const std::string path = std::string(AUDIT_EXPECTED_DIR) + "/" + leaf;
  if (std::getenv("HOPRA_REWRITE_EXPECTED") != nullptr) test::write_file(path, got);
  EXPECT_EQ(got, test::read_file(path)) << "expected in " << path;
}

TEST_F(AuditTest, EachHistoryGivesItsFindingsAsTextAndJson) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Findings findings = audit_of(c.history);
    expect_file(std::string(c.name) + ".txt", findings_text(findings, "ECHO"));
    expect_file(std::string(c.name) + ".json", findings_json(findings, "ECHO") + "\n");
  }
}

TEST_F(AuditTest, ALoopMetAtAnyOfItsNodesIsOneLoopCountedOnceAMessage) {
  // 250/1 249/88 250/1 249/88 holds the loop twice over, met first at 250/1 and then at 249/88.
  const Findings findings = audit_of({{T + DAY, {C, A, B, A, B, US}}, {T, {D, B, A, B, US}}});
  ASSERT_EQ(findings.loops.size(), 1u);
  EXPECT_EQ(findings.loops[0].loop, (std::vector<_node_addr>{B, A, B}));
  EXPECT_EQ(findings.loops[0].tally.messages, 2u);
  EXPECT_EQ(findings.loop_total.messages, 2u);
  EXPECT_TRUE(findings.circular_paths.empty());
  // Folded, both routes reach the reporting node through 249/88 alone: no ring, no second feed.
  EXPECT_TRUE(findings.rings.empty());
  EXPECT_TRUE(findings.second_feeds.empty());
  ASSERT_EQ(findings.feeds.size(), 1u);
  EXPECT_EQ(findings.feeds[0].neighbour, B);
}

TEST_F(AuditTest, ExamplesAreTheNewestFewOrEveryOne) {
  std::vector<Rec> history;
  for (int i = 5; i-- > 0;) history.push_back({T + i * DAY, {C, A, B, A, US}});
  const Findings few = audit_of(history);
  ASSERT_EQ(few.loops.size(), 1u);
  EXPECT_EQ(few.loops[0].tally.messages, 5u);
  ASSERT_EQ(few.loops[0].examples.size(), 3u);
  EXPECT_EQ(few.loops[0].examples[0].date, T + 4 * DAY);
  EXPECT_EQ(few.loops[0].examples[2].date, T + 2 * DAY);
  const Findings every = audit_of(history, AuditSettings{0});
  ASSERT_EQ(every.loops[0].examples.size(), 5u);
  EXPECT_EQ(every.loops[0].examples[4].date, T);
}

TEST_F(AuditTest, ARecordWithoutADateCountsAndTakesNoPartInTheDates) {
  const Findings findings = audit_of({{NO_DATE, {C, A, B, A, US}}, {T, {A, US}}});
  EXPECT_EQ(findings.messages, 2u);
  EXPECT_EQ(findings.dates.first, T);
  EXPECT_EQ(findings.dates.last, T);
  ASSERT_EQ(findings.loops.size(), 1u);
  EXPECT_EQ(findings.loops[0].tally.messages, 1u);
  EXPECT_EQ(text_dates(findings.loops[0].tally), "no dates");
  EXPECT_EQ(findings.loops[0].examples[0].date, NO_DATE);
  EXPECT_EQ(json_date(NO_DATE), "null");
}

TEST_F(AuditTest, ANodeTakesTheZoneAnyRouteGaveIt) {
  const _node_addr a_in_zone_2{2, 250, 1, 0};
  const Findings findings = audit_of({{T + DAY, {C, A, US}}, {T, {a_in_zone_2, US}}});
  ASSERT_EQ(findings.feeds.size(), 1u);
  EXPECT_EQ(address_text(findings.feeds[0].neighbour), "2:250/1");
}

// The dates a history can hold, from its first second to its last, as the text and JSON write them.
TEST_F(AuditTest, DatesAreWrittenInLocalTimeFromTheFirstToTheLastAHistoryHolds) {
  const struct {
    int32_t date;
    const char* text;
    const char* json;
  } table[] = {
      {0, "1970-01-01 00:00", "\"1970-01-01T00:00:00\""},
      {T + 9 * 3600 + 5 * 60 + 7, "2026-11-01 17:05", "\"2026-11-01T17:05:07\""},
      {951'825'599, "2000-02-29 11:59", "\"2000-02-29T11:59:59\""},
      {INT32_MAX, "2038-01-19 03:14", "\"2038-01-19T03:14:07\""},
  };
  for (const auto& row : table) {
    EXPECT_EQ(text_date(row.date), row.text) << row.date;
    EXPECT_EQ(json_date(row.date), row.json) << row.date;
  }
  EXPECT_EQ(text_dates(Tally{2, T, T + 59}), "2026-11-01 08:00");
  EXPECT_EQ(text_dates(Tally{2, T, T + 60}), "2026-11-01 08:00 to 2026-11-01 08:01");
  // West of UTC the first second of 1970 is a day of 1969.
  setenv("TZ", "EST5", 1);
  tzset();
  EXPECT_EQ(text_date(0), "1969-12-31 19:00");
  EXPECT_EQ(json_date(0), "\"1969-12-31T19:00:00\"");
}

TEST(AuditJsonTest, StringsAreEscapedAndMadeValidUtf8) {
  const struct {
    std::string text;
    std::string json;
  } table[] = {
      {"ECHO", "\"ECHO\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("tab\tnl\ncr\r\x01\x7F", 12), "\"tab\\u0009nl\\u000acr\\u000d\\u0001\\u007f\""},
      {"gr\xC3\xBC\xC3\x9F", "\"gr\xC3\xBC\xC3\x9F\""},  // valid UTF-8 stays
      {"gr\xFC\xDF", "\"gr\xC3\xBC\xC3\x9F\""},          // Latin-1 becomes UTF-8
      {"\xED\xA0\x80", "\"\xC3\xAD\xC2\xA0\xC2\x80\""},  // a surrogate is no UTF-8
  };
  for (const auto& row : table) EXPECT_EQ(json_string(row.text), row.json) << row.text;
}

// A history file of `history`, written as PROCESS writes one.
void write_history(const std::string& path, const std::vector<Rec>& history) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fill(std::begin(HistoryHeader), std::end(HistoryHeader), 0);
  ASSERT_TRUE(write_header(file));
  for (const Rec& rec : history) ASSERT_TRUE(write_path_rec(file, record(rec)));
  ASSERT_EQ(std::fclose(file), 0);
}

TEST_F(AuditTest, AHistoryFileGivesTheFindingsOfItsRecords) {
  test::ScratchDir dir;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    write_history(dir / "ECHO.Dat", c.history);
    Findings findings;
    const AuditOutcome outcome = audit_history(dir / "ECHO.Dat", AuditSettings{}, findings);
    ASSERT_EQ(outcome.status, AuditStatus::read);
    EXPECT_EQ(findings_json(findings, "ECHO"), findings_json(audit_of(c.history), "ECHO"));
  }
}

// The findings of a history file are those of its records added one by one: read whole, a record
// whose route was walked before, byte for byte, is counted with the others of that route at the end,
// and a route with a loop is walked for every record. Every link, as given and folded, compared too.
void expect_file_as_one_by_one(const std::vector<Rec>& history, const AuditSettings& settings) {
  test::ScratchDir dir;
  write_history(dir / "ECHO.Dat", history);
  Findings whole;
  ASSERT_EQ(audit_history(dir / "ECHO.Dat", settings, whole).status, AuditStatus::read);
  const Findings one_by_one = audit_of(history, settings);
  EXPECT_EQ(findings_json(whole, "ECHO"), findings_json(one_by_one, "ECHO"));
  EXPECT_EQ(findings_text(whole, "ECHO"), findings_text(one_by_one, "ECHO"));
  ASSERT_EQ(whole.links.size(), one_by_one.links.size());
  for (size_t i = 0; i < whole.links.size(); ++i) {
    const Link& a = whole.links[i];
    const Link& b = one_by_one.links[i];
    EXPECT_EQ(a.from, b.from) << "link " << i;
    EXPECT_EQ(a.to, b.to) << "link " << i;
    EXPECT_EQ(a.tally.messages, b.tally.messages) << "link " << i;
    EXPECT_EQ(a.tally.first, b.tally.first) << "link " << i;
    EXPECT_EQ(a.tally.last, b.tally.last) << "link " << i;
  }
}

// Routes over a few nodes taken again and again: with loops, circular paths, zones that differ, the
// reporting node alone, no node at all, and dates unknown; with the newest three examples and with all.
TEST_F(AuditTest, AHistoryOfRoutesTakenAgainGivesTheFindingsOfItsRecords) {
  std::mt19937 random(25);
  const auto node = [&random] {
    return _node_addr{static_cast<int16_t>(random() % 4 == 0 ? 2 : 0), static_cast<int16_t>(240 + random() % 4),
                      static_cast<int16_t>(random() % 6), static_cast<int16_t>(random() % 9 == 0 ? 1 : 0)};
  };
  std::vector<Rec> history;
  for (int r = 0; r < 4000; ++r) {
    const int32_t date = random() % 50 == 0 ? NO_DATE : T - static_cast<int32_t>(random() % (60 * DAY));
    if (r > 0 && random() % 3 != 0) {  // an earlier route again, the same bytes
      history.push_back({date, history[random() % history.size()].route});
      continue;
    }
    std::vector<_node_addr> route;
    const int length = static_cast<int>(random() % 7);
    for (int i = 0; i < length; ++i) route.push_back(random() % 25 == 0 ? US : node());
    if (random() % 30 != 0) route.push_back(US);
    history.push_back({date, route});
  }
  expect_file_as_one_by_one(history, AuditSettings{});
  expect_file_as_one_by_one(history, AuditSettings{0});
}

// More distinct routes than the memo of routes walked before holds, and early ones taken again: once
// the memo is full and seldom finds a route, the records are walked one by one. The routes run along
// a line of nodes, each node with a zone of its own in each route: routes of other bytes over the
// same few nodes and links.
TEST_F(AuditTest, AHistoryOfMoreRoutesThanTheMemoHoldsGivesTheFindingsOfItsRecords) {
  std::mt19937 random(26);
  std::vector<Rec> history;
  for (int r = 0; r < 30'000; ++r) {
    const int32_t date = T - static_cast<int32_t>(random() % (60 * DAY));
    if (r % 7 == 0 && r > 0) {
      history.push_back({date, history[random() % std::min<size_t>(history.size(), 10'000)].route});
      continue;
    }
    std::vector<_node_addr> route;
    const int length = 3 + static_cast<int>(random() % 8);
    const auto start = static_cast<int16_t>(random() % 100);
    for (int16_t i = 0; i < length; ++i)
      route.push_back(_node_addr{static_cast<int16_t>(1 + random() % 30'000), 300, static_cast<int16_t>(start + i), 0});
    route.push_back(US);
    history.push_back({date, route});
  }
  expect_file_as_one_by_one(history, AuditSettings{});
}

TEST_F(AuditTest, AHistoryThatCantBeReadSaysWhy) {
  test::ScratchDir dir;
  Findings findings;
  AuditOutcome outcome = audit_history(dir / "none.Dat", AuditSettings{}, findings);
  EXPECT_EQ(outcome.status, AuditStatus::missing);
  EXPECT_EQ(findings.messages, 0u);

  test::write_file(dir / "empty.Dat", "");
  outcome = audit_history(dir / "empty.Dat", AuditSettings{}, findings);
  EXPECT_EQ(outcome.status, AuditStatus::not_history);
  EXPECT_EQ(outcome_text(outcome), "not a history file");

  outcome = audit_history(dir.path().string(), AuditSettings{}, findings);
  EXPECT_EQ(outcome.status, AuditStatus::unreadable);

  // The second record has a node count of 51.
  write_history(dir / "damaged.Dat", {{T, {A, US}}, {T, {C, US}}});
  std::string bytes = test::read_file(dir / "damaged.Dat");
  const size_t second = HISTORY_HEADER_SIZE + PATH_REC_FIXED_SIZE + 2 * NODE_ADDR_SIZE;
  bytes[second + 4] = 51;
  test::write_file(dir / "damaged.Dat", bytes);
  outcome = audit_history(dir / "damaged.Dat", AuditSettings{}, findings);
  EXPECT_EQ(outcome.status, AuditStatus::damaged);
  EXPECT_EQ(outcome.offset, second);
  EXPECT_EQ(outcome_text(outcome), "the record at byte 58 has a node count outside 0 to 50");
}

}  // namespace
}  // namespace hopra::audit
