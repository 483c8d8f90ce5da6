// The reset of a classic run's state between two areas of one process: an area worked on after
// others is worked on as the process's first, and the process's memory doesn't grow with the areas.
#include "node/area_state.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <ctime>
#include <string>
#include <vector>

#include "history/process.h"
#include "msgapi/msgapi.h"
#include "node/area_run.h"
#include "node_areas.h"
#include "support/test_support.h"

namespace hopra::test {
namespace {

constexpr const char* TOP = "2:250/100";

// The messages, written a moment ago, are an hour old by the runs' clock: no run waits for them.
std::time_t an_hour_on() { return std::time(nullptr) + 3600; }

class AreaState : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_clock_ = ProcessClock;
    ProcessClock = &an_hour_on;
  }
  void TearDown() override {
    ProcessClock = saved_clock_;
    node::reset_area_state();
  }

  // The area, named by its whole path: the process's directory is not the scratch directory.
  static node::NodeArea node_area(const TestArea& area, const std::string& address) {
    const std::string path = area.path().string();
    const std::string argument = area.type == msgapi::AREA_SQUISH ? "$" + path
                                 : area.type == msgapi::AREA_JAM  ? "!" + path
                                                                  : path;
    return {area.name, area.type, argument, address, "test"};
  }

  ScratchDir scratch_;
  std::time_t (*saved_clock_)() = nullptr;
};

void expect_same(const node::AreaOutcome& a, const node::AreaOutcome& b) {
  EXPECT_EQ(a.ok, b.ok);
  EXPECT_EQ(a.waited, b.waited);
  EXPECT_EQ(a.held_back, b.held_back);
  EXPECT_EQ(a.recorded, b.recorded);
  EXPECT_EQ(a.records, b.records);
  EXPECT_EQ(a.nodes, b.nodes);
  EXPECT_EQ(a.latest, b.latest);
  EXPECT_EQ(a.reason, b.reason);
}

// Before the area: a new Squish area in a directory of its own and a JAM area, worked on with other
// settings (the JAM area with another reporting node), then a Squish area whose history keeps
// reserved header bytes of another writer, with a detailed report and text dates. The area after
// them, which has no history, gets the history and the report it gets as the first area of the
// process; after a dozen rounds the process has no more memory in use than after the first.
TEST_F(AreaState, AnAreaAfterOthersIsWorkedOnAsTheFirstAndTheMemoryDoesNotGrow) {
  const TestArea jam{msgapi::AREA_JAM, scratch_.path(), "jam/r20.test", 12, 40};
  const TestArea squish{msgapi::AREA_SQUISH, scratch_.path(), "squish/local.test", 13, 40};
  const TestArea area{msgapi::AREA_MSG, scratch_.path(), "msg/fido.test", 11, 40};
  const std::time_t now = std::time(nullptr) - 3600;
  for (const TestArea* each : {&jam, &squish, &area}) ASSERT_TRUE(write_sample(*each, 30, now)) << each->name;
  node::WorkSettings plain;
  node::WorkSettings other;
  other.keep_weeks = 9999;
  other.written_date = true;
  node::WorkSettings detailed;
  detailed.detailed = true;
  detailed.text_date = true;
  // The Squish area's history, its reserved bytes set.
  node::reset_area_state();
  node::WorkSettings processing;
  processing.work = node::Work::process;
  ASSERT_TRUE(node::work_area(node_area(squish, TOP), processing).ok);
  std::string history = read_file(history_of(squish));
  history.replace(1, 6, "kept\x01\x02");
  write_file(history_of(squish), history);

  node::reset_area_state();
  const node::AreaOutcome first = node::work_area(node_area(area, TOP), plain);
  ASSERT_TRUE(first.ok);
  const Outputs alone = outputs_of({area});
  ASSERT_EQ(alone.size(), 2u);
  size_t in_use_after_one = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    restore({area}, {});
    // An area of a directory of its own each round, as the areas of a node are.
    const TestArea passing{msgapi::AREA_SQUISH, scratch_.path(), "round" + std::to_string(round) + "/area", 14, 40};
    ASSERT_TRUE(write_sample(passing, 30, now));
    node::reset_area_state();
    ASSERT_TRUE(node::work_area(node_area(passing, TOP), other).ok);
    node::reset_area_state();
    ASSERT_TRUE(node::work_area(node_area(jam, "2:250/10"), other).ok);
    node::reset_area_state();
    ASSERT_TRUE(node::work_area(node_area(squish, TOP), detailed).ok);
    node::reset_area_state();
    const node::AreaOutcome again = node::work_area(node_area(area, TOP), plain);
    expect_same(again, first);
    EXPECT_TRUE(outputs_of({area}) == alone);
    node::reset_area_state();
    if (round == 0) in_use_after_one = ::mallinfo2().uordblks;
  }
  // The C library counts the freed blocks of its per-thread cache (up to seven of each small size)
  // as in use, and which it holds varies with the order of the frees: a few KB either way. An area's
  // state kept (a listing, a report's names, a history's records) adds that much in a few rounds.
  EXPECT_LE(::mallinfo2().uordblks, in_use_after_one + 4096);
  EXPECT_EQ(read_file(history_of(squish)).substr(1, 6), "kept\x01\x02");
}

}  // namespace
}  // namespace hopra::test
