// The audit over a real tosser: crashmail tosses the packets of two areas, each fed by both uplinks of
// the node 2:250/100 (2:250/1 and 2:240/5), in three runs at moments of their own (faketime stops its
// clock there: crashmail dates what it writes into a JAM base by it), hoprap records what was tossed,
// and the audit of each history must name exactly the loops and feeds the packets' PATH lines hold.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audit/audit.h"
#include "base/node_addr.h"
#include "support/skip.h"
#include "support/test_support.h"
#include "tosser.h"

namespace hopra::test {
namespace {

namespace fs = std::filesystem;

using Packets = std::vector<std::pair<std::string, std::string>>;

const Address HUB{2, 250, 1}, OTHER_HUB{2, 240, 5}, US{2, 250, 100};

// Tosses `packets` with crashmail, under faketime with the clock stopped at `at`, into the areas
// HOPRA.ONE (a JAM base at `one`) and HOPRA.TWO (a *.MSG directory at `two`), each exported to both
// feeds; returns crashmail's log of the toss.
std::string toss(const std::string& crashmail, const fs::path& dir, const fs::path& one, const fs::path& two,
                 const Packets& packets, std::time_t at) {
  for (const char* sub : {"in", "out", "tmp", "packets"}) fs::create_directories(dir / sub);
  fs::create_directories(one.parent_path());
  fs::create_directories(two.parent_path());
  const std::string d = dir.string();
  write_file(dir / "crashmail.prefs",
             crashmail_system_lines(d, 6, 200) +
             "AKA 2:250/100\n"
             "NODE 2:250/1 \"\" \"\"\n"
             "NODE 2:240/5 \"\" \"\"\n"
             "AREA \"BAD\" 2:250/100 MSG \"" + d + "/bad\"\n"
             "AREA \"HOPRA.ONE\" 2:250/100 JAM \"" + one.string() + "\"\n"
             "EXPORT %2:250/1 2:240/5\n"
             "AREA \"HOPRA.TWO\" 2:250/100 MSG \"" + two.string() + "\"\n"
             "EXPORT %2:250/1 2:240/5\n");
  for (const auto& [name, bytes] : packets) write_file(dir / "in" / name, bytes);
  std::tm tm{};
  gmtime_r(&at, &tm);
  char frozen[64];
  std::snprintf(frozen, sizeof frozen, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  const RunResult run = run_program(FAKETIME_PATH, {"-f", frozen, crashmail, "SETTINGS", d + "/crashmail.prefs",
                                                    "TOSSDIR", d + "/in"}, dir);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::string log = read_file(dir / "crashmail.log");
  fs::remove(dir / "crashmail.log");  // a later toss logs afresh
  EXPECT_FALSE(fs::exists(dir / "bad")) << log;
  date_back_messages(two);
  return log;
}

// Two areas fed by both feeds, tossed in three runs: a first, a second an hour later and a third ten
// days after. HOPRA.ONE (JAM, dated by the toss): a message whose PATH holds a loop (240/5 250/1 240/5),
// one whose PATH holds our own address (crashmail imports it: it checks no echomail PATH for it),
// 2:250/5 reaching us through both feeds at overlapping times, and 2:240/7 whose messages came through
// 240/5 and later through 250/1. HOPRA.TWO (*.MSG, dated by the message's date text): 250/1 passes its
// leaves' messages to us at first, and later to 240/5.
struct Toss {
  std::time_t at;
  Packets packets;
};

std::vector<Toss> audit_tosses() {
  const std::time_t now = std::time(nullptr);
  // Whole minutes: a JAM base's dates reach the history as DOS stamps, to two seconds.
  const std::time_t first = (now - 20 * 86'400) / 60 * 60;
  const std::time_t second = first + 3'600;
  const std::time_t third = (now - 10 * 86'400) / 60 * 60;
  const auto message = [](const char* area, const char* msgid, const char* origin, const char* path) {
    return PacketMessage{"Sysop", "Test",
                         echo_text(msgid, "A test.", std::string("Node (") + origin + ")", "240/5 250/1", path), area};
  };
  return {
      {first,
       {{"0000bb01.pkt", packet(OTHER_HUB, US, packet_date(first),
                                {message("HOPRA.ONE", "2:240/7 00000101", "2:240/7", "240/7 5"),
                                 message("HOPRA.ONE", "2:250/5 00000102", "2:250/5", "250/5 240/5"),
                                 message("HOPRA.ONE", "2:240/9 00000103", "2:240/9", "240/9 5 250/1 240/5"),
                                 message("HOPRA.TWO", "2:240/3 00000201", "2:240/3", "240/3 5")})},
        {"0000bb02.pkt",
         packet(HUB, US, packet_date(first), {message("HOPRA.TWO", "2:250/7 00000202", "2:250/7", "250/7 1")})}}},
      {second,
       {{"0000bb03.pkt",
         packet(HUB, US, packet_date(second), {message("HOPRA.ONE", "2:250/5 00000104", "2:250/5", "250/5 1")})}}},
      {third,
       {{"0000bb04.pkt", packet(OTHER_HUB, US, packet_date(third),
                                {message("HOPRA.ONE", "2:250/5 00000105", "2:250/5", "250/5 240/5"),
                                 message("HOPRA.TWO", "2:240/3 00000203", "2:240/3", "240/3 5"),
                                 message("HOPRA.TWO", "2:250/7 00000204", "2:250/7", "250/7 1 240/5")})},
        {"0000bb05.pkt", packet(HUB, US, packet_date(third),
                                {message("HOPRA.ONE", "2:240/7 00000106", "2:240/7", "240/7 250/1"),
                                 message("HOPRA.ONE", "2:250/3 00000107", "2:250/3", "250/3 100 1")})}}},
  };
}

std::vector<std::string> texts(const std::vector<_node_addr>& nodes) {
  std::vector<std::string> out;
  for (const _node_addr& node : nodes) out.push_back(address_text(node));
  return out;
}

std::vector<std::string> feed_texts(const std::vector<audit::Feed>& feeds) {
  std::vector<std::string> out;
  for (const audit::Feed& feed : feeds) out.push_back(address_text(feed.neighbour) + " " + std::to_string(feed.tally.messages));
  return out;
}

class CrashmailAudit : public ::testing::Test {
 protected:
  void SetUp() override {
    crashmail_ = find_crashmail();
    if (crashmail_.empty()) HOPRA_SKIP() << "crashmail is not installed (Debian package crashmail)";
    if (access(FAKETIME_PATH, X_OK) != 0) HOPRA_SKIP() << "faketime is not installed (Debian package faketime)";
  }

  // PROCESS on `area_argument` as the reporting node, the records kept for 9999 weeks.
  void process(const std::string& area_argument) {
    const RunResult run =
        run_program(hoprap_path(), {"PROCESS", area_argument, "-q", "-a2:250/100", "-k9999"}, scratch_.path());
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.out + run.err, "");
  }

  std::string crashmail_;
  ScratchDir scratch_;
};

TEST_F(CrashmailAudit, TheAuditNamesTheLoopsAndFeedsTossedIn) {
  const fs::path one = scratch_.path() / "jam" / "hoprone";
  const fs::path two = scratch_.path() / "msg" / "hoprtwo";
  const std::vector<Toss> tosses = audit_tosses();
  for (const Toss& run : tosses) {
    const std::string log = toss(crashmail_, scratch_.path() / "tosser", one, two, run.packets, run.at);
    // Every message of the toss imported, none a dupe.
    size_t messages = 0;
    for (const auto& [name, bytes] : run.packets) {
      for (size_t at = bytes.find("AREA:"); at != std::string::npos; at = bytes.find("AREA:", at + 1)) {
        ++messages;
      }
    }
    const std::string imported = "Imported messages: " + std::string(6 - std::to_string(messages).size(), ' ') +
                                 std::to_string(messages) + "      Routed netmails:      0";
    EXPECT_NE(log.find(imported), std::string::npos) << imported << "\n" << log;
  }
  const std::time_t first = tosses[0].at, second = tosses[1].at, third = tosses[2].at;
  process("!" + one.string());
  process(two.string());

  // Addresses carry the zone where a route gave one: the origin line's, on the first entry.
  audit::Findings found;
  ASSERT_EQ(audit::audit_history(one.string() + ".PTH", {}, found).status, audit::AuditStatus::read);
  EXPECT_EQ(found.messages, 7u);
  ASSERT_EQ(found.circular_paths.size(), 1u);
  EXPECT_EQ(texts(found.circular_paths[0].loop), (std::vector<std::string>{"250/100", "250/1", "250/100"}));
  EXPECT_EQ(address_text(found.circular_paths[0].sent_back_by), "250/1");
  EXPECT_EQ(found.circular_paths[0].tally.first, third);
  ASSERT_EQ(found.loops.size(), 1u);
  EXPECT_EQ(texts(found.loops[0].loop), (std::vector<std::string>{"240/5", "250/1", "240/5"}));
  EXPECT_EQ(found.loops[0].tally.messages, 1u);
  EXPECT_EQ(found.loops[0].tally.first, first);
  EXPECT_TRUE(found.rings.empty());
  ASSERT_EQ(found.second_feeds.size(), 1u);
  EXPECT_EQ(address_text(found.second_feeds[0].node), "2:250/5");
  EXPECT_EQ(feed_texts(found.second_feeds[0].feeds), (std::vector<std::string>{"240/5 2", "250/1 1"}));
  EXPECT_EQ(found.second_feeds[0].feeds[1].tally.first, second);
  ASSERT_EQ(found.changed_feeds.size(), 1u);
  EXPECT_EQ(address_text(found.changed_feeds[0].node), "2:240/7");
  EXPECT_EQ(address_text(found.changed_feeds[0].from.neighbour), "240/5");
  EXPECT_EQ(address_text(found.changed_feeds[0].to.neighbour), "250/1");
  EXPECT_EQ(found.changed_feeds[0].from.tally.last, first);
  EXPECT_EQ(found.changed_feeds[0].to.tally.first, third);
  EXPECT_EQ(feed_texts(found.feeds), (std::vector<std::string>{"240/5 4", "250/1 2", "2:250/3 1"}));

  ASSERT_EQ(audit::audit_history((two / "PathData.Dat").string(), {}, found).status, audit::AuditStatus::read);
  EXPECT_EQ(found.messages, 4u);
  EXPECT_TRUE(found.circular_paths.empty());
  EXPECT_TRUE(found.loops.empty());
  EXPECT_TRUE(found.rings.empty());
  EXPECT_TRUE(found.second_feeds.empty());
  ASSERT_EQ(found.changed_feeds.size(), 1u);
  EXPECT_EQ(address_text(found.changed_feeds[0].node), "250/1");
  EXPECT_EQ(address_text(found.changed_feeds[0].from.neighbour), "250/100");
  EXPECT_EQ(address_text(found.changed_feeds[0].to.neighbour), "240/5");
  EXPECT_EQ(found.changed_feeds[0].from.tally.last, first);
  EXPECT_EQ(found.changed_feeds[0].to.tally.first, third);
  EXPECT_EQ(feed_texts(found.feeds), (std::vector<std::string>{"240/5 3", "250/1 1"}));
}


}  // namespace
}  // namespace hopra::test
