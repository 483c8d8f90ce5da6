// A real tosser in the loop: Debian's crashmail tosses echomail packets of a small made-up network into
// a JAM base and into a *.MSG directory, and hoprap must record in both the routes the packets carried.
//
// The network: the reporting node 2:250/100 is fed by 2:250/1 (the hub of net 250) and 2:240/5 (the
// hub of net 240). Messages come from leaves, a point, a node of zone 1 and from far away (a PATH
// that crashmail wraps into two lines); each packet is an FTS-0001 type 2+ packet from one of the two
// feeds. crashmail adds the reporting node to each PATH as it tosses. The test writes its own
// crashmail.prefs into a scratch directory and installs nothing: without crashmail it is skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "msgapi/msgapi.h"
#include "read_back.h"
#include "support/skip.h"
#include "support/test_support.h"
#include "tosser.h"

namespace hopra::test {
namespace {

namespace fs = std::filesystem;

// The routes hoprap records for the messages below, newest first: the packets' PATH with the
// reporting node that crashmail added, the zone of the origin line on the first entry, a point's
// origin in front of its boss node.
const std::vector<std::string> EXPECTED_ROUTES = {
    "2:240/9 240/5 250/100",
    "2:250/1 250/100",
    "2:5100/1 5100/2 5100/3 5101/10 5102/20 5103/30 5104/40 5105/50 5106/60 240/7 240/5 250/1 250/100",
    "1:120/7 120/1 240/5 250/1 250/100",
    "2:250/1.3 2:250/1 250/100",
    "2:240/7 240/5 250/1 250/100",
};

using Packets = std::vector<std::pair<std::string, std::string>>;

const Address HUB{2, 250, 1}, OTHER_HUB{2, 240, 5}, US{2, 250, 100};

// The packets from the two feeds, in the order they are tossed.
Packets packets() {
  const std::string date_text = packet_date_now();
  const Address &hub = HUB, &other_hub = OTHER_HUB, &us = US;
  const std::vector<PacketMessage> from_hub = {
      {"Alice Leaf", "From a leaf",
       echo_text("2:240/7 00000001", "Hello from a leaf of net 240.", "Alice's leaf (2:240/7)", "240/5 7 250/1",
                 "240/7 5 250/1")},
      {"Bob Point", "From a point",
       echo_text("2:250/1.3 00000002", "Points stay out of PATH.", "Bob's point (2:250/1.3)", "250/1", "250/1")},
      {"Carol Zone", "From zone 1",
       echo_text("1:120/7 00000003", "Its origin line carries a domain.", "Carol (1:120/7@fidonet)",
                 "120/1 7 240/5 250/1", "120/7 1 240/5 250/1")},
      {"Dave Far", "The long way round",
       echo_text("2:5100/1 00000004", "A PATH that crashmail wraps.", "Far away (2:5100/1)",
                 "240/5 7 250/1 5100/1 2 3 5101/10 5102/20 5103/30 5104/40 5105/50 5106/60",
                 "5100/1 2 3 5101/10 5102/20 5103/30 5104/40 5105/50 5106/60 240/7 5 250/1")},
      {"Erik Hub", "Code page 866",
       "\x01MSGID: 2:250/1 00000005\r\x01" "CHRS: CP866 2\r\xAF\xE0\xA8\xA2\xA5\xE2 \x8D\r--- test\r"
       " * Origin: The hub of net 250 (2:250/1)\rSEEN-BY: 250/1\r\x01PATH: 250/1\r"},
  };
  const std::vector<PacketMessage> from_other_hub = {
      {"Fred Node", "The other way",
       echo_text("2:240/9 00000006", "Through the hub of net 240.", "Fred (2:240/9)", "240/5 9", "240/9 5")},
  };
  return {{"0000aa01.pkt", packet(hub, us, date_text, from_hub)},
          {"0000aa02.pkt", packet(other_hub, us, date_text, from_other_hub)}};
}

// A later packet from the hub of net 250: a PATH through a loop, which crashmail imports as it stands,
// and a leaf of net 250.
const std::vector<std::string> LATER_ROUTES = {
    "2:250/7 250/1 250/100",
    "2:246/12 249/88 250/1 249/88 250/1 250/100",
};

Packets later_packets() {
  const std::vector<PacketMessage> from_hub = {
      {"Gina Loop", "Round and round",
       echo_text("2:246/12 00000007", "A PATH through a loop.", "Gina (2:246/12)", "246/12 249/88 250/1",
                 "246/12 249/88 250/1 249/88 250/1")},
      {"Hank Leaf", "From a leaf of net 250",
       echo_text("2:250/7 00000008", "Hello from net 250.", "Hank (2:250/7)", "250/1 7", "250/7 1")},
  };
  return {{"0000aa03.pkt", packet(HUB, US, packet_date_now(), from_hub)}};
}

// Tosses the packets with crashmail into the area HOPRA.TEST of `base_type` (JAM or MSG) at `area`;
// its log must tell of `tossed` messages in the area.
void toss(const std::string& crashmail, const fs::path& dir, const std::string& base_type, const fs::path& area,
          const Packets& to_toss = packets(), int tossed = 6) {
  for (const char* sub : {"in", "out", "tmp", "packets"}) fs::create_directories(dir / sub);
  fs::create_directories(area.parent_path());
  const std::string d = dir.string();
  write_file(dir / "crashmail.prefs",
             crashmail_system_lines(d, 6, 200) +
             "IMPORTSEENBY\n"
             "AKA 2:250/100\n"
             "NODE 2:250/1 \"\" \"\"\n"
             "NODE 2:240/5 \"\" \"\"\n"
             "AREA \"BAD\" 2:250/100 MSG \"" + d + "/bad\"\n"
             "AREA \"HOPRA.TEST\" 2:250/100 " + base_type + " \"" + area.string() + "\"\n"
             "EXPORT %2:250/1 2:240/5\n");
  for (const auto& [name, bytes] : to_toss) write_file(dir / "in" / name, bytes);
  const RunResult run = run_program(crashmail, {"SETTINGS", d + "/crashmail.prefs", "TOSSDIR", d + "/in"}, dir);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::string log = read_file(dir / "crashmail.log");
  fs::remove(dir / "crashmail.log");  // a later toss logs afresh
  EXPECT_NE(log.find("Area HOPRA.TEST -- " + std::to_string(tossed) + " messages"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(dir / "bad")) << log;
  date_back_messages(area.parent_path());
}

class Crashmail : public ::testing::Test {
 protected:
  void SetUp() override {
    crashmail_ = find_crashmail();
    if (crashmail_.empty()) HOPRA_SKIP() << "crashmail is not installed (Debian package crashmail)";
  }

  // PROCESS on `area_argument` as the reporting node, then the routes of `history`. The history keeps
  // its records for 9999 weeks unless `keep` gives other options (without one, what it keeps by default).
  std::optional<std::vector<std::string>> process(const std::string& area_argument, const fs::path& history,
                                                  const std::vector<std::string>& keep = {"-k9999"},
                                                  const std::string& program = hoprap_path()) {
    std::vector<std::string> args = {"PROCESS", area_argument, "-q", "-a2:250/100"};
    args.insert(args.end(), keep.begin(), keep.end());
    const RunResult run = run_program(program, args, scratch_.path());
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    return history_routes(history);
  }

  std::string crashmail_;
  ScratchDir scratch_;
};

TEST_F(Crashmail, RoutesTossedIntoAJamBase) {
  const fs::path base = scratch_.path() / "jam" / "hopratest";
  ASSERT_NO_FATAL_FAILURE(toss(crashmail_, scratch_.path() / "tosser", "JAM", base));
  for (const char* extension : {".jhr", ".jdt", ".jdx"}) {
    ASSERT_TRUE(fs::exists(base.string() + extension)) << extension;
  }
  EXPECT_EQ(process("!" + base.string(), base.string() + ".PTH"), EXPECTED_ROUTES);
  // The far message's PATH is in two subfields, which its route crosses whole.
  const auto area = msgapi::open_area(base.c_str(), 0, msgapi::AREA_JAM);
  ASSERT_TRUE(area);
  const auto far = read_message(*area, 4);
  ASSERT_TRUE(far);
  size_t path_lines = 0;
  const std::string path_lead_in = "\r\x01PATH: ";
  for (size_t at = far->text.find(path_lead_in); at != std::string::npos; at = far->text.find(path_lead_in, at + 1)) {
    ++path_lines;
  }
  EXPECT_EQ(path_lines, 2u) << far->text;
}

TEST_F(Crashmail, RoutesTossedIntoAMsgDirectory) {
  const fs::path dir = scratch_.path() / "msg" / "hopratest";
  ASSERT_NO_FATAL_FAILURE(toss(crashmail_, scratch_.path() / "tosser", "MSG", dir));
  ASSERT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(process(dir.string(), dir / "PathData.Dat"), EXPECTED_ROUTES);
}

TEST_F(Crashmail, MsgRecordsWithoutPackedDatesAreKeptOverTwoRuns) {
  // crashmail leaves both packed dates of a *.MSG header at 0: the messages are dated by their text
  // dates without -t, so that the next run keeps them for the default weeks, with -w as without, in
  // both programs. The loop of the later PATH stays in the history as crashmail wrote it.
  const fs::path dir = scratch_.path() / "msg" / "hopratest";
  const fs::path tosser = scratch_.path() / "tosser";
  struct Reader {
    std::string program;
    std::vector<std::string> options;
    fs::path area;  // a copy of what crashmail writes into `dir`, or `dir` itself
  };
  const Reader readers[] = {
      {hoprap_path(), {}, dir},
      {hoprap_path(), {"-w"}, scratch_.path() / "written"},
      {hopra2_path(), {}, scratch_.path() / "hopra2"},
  };
  // hopra2 puts no point in front of its boss node.
  std::vector<std::string> hopra2_routes = EXPECTED_ROUTES;
  hopra2_routes[4] = "2:250/1 250/100";
  // Brings each copy up to date with the message files crashmail wrote, then runs PROCESS on each.
  const auto run_all = [&](const std::vector<std::string>& later) {
    for (const Reader& reader : readers) {
      SCOPED_TRACE(reader.area.filename().string() + " " + (reader.options.empty() ? "" : reader.options[0]));
      if (reader.area != dir) {
        fs::create_directories(reader.area);
        for (const auto& entry : fs::directory_iterator(dir)) {
          if (entry.path().extension() == ".msg" && !fs::exists(reader.area / entry.path().filename()))
            fs::copy_file(entry.path(), reader.area / entry.path().filename());
        }
        date_back_messages(reader.area);
      }
      std::vector<std::string> expected = later;
      const std::vector<std::string>& first = reader.program == hopra2_path() ? hopra2_routes : EXPECTED_ROUTES;
      expected.insert(expected.end(), first.begin(), first.end());
      const std::string area = reader.program == hopra2_path() ? reader.area.string() + "/" : reader.area.string();
      EXPECT_EQ(process(area, reader.area / "PathData.Dat", reader.options, reader.program), expected);
    }
  };

  ASSERT_NO_FATAL_FAILURE(toss(crashmail_, tosser, "MSG", dir));
  const std::string header = read_file(dir / "2.msg");
  ASSERT_GE(header.size(), 190u);
  ASSERT_EQ(header.substr(176, 8), std::string(8, '\0')) << "crashmail writes packed dates now";
  run_all({});
  ASSERT_NO_FATAL_FAILURE(toss(crashmail_, tosser, "MSG", dir, later_packets(), 2));
  run_all(LATER_ROUTES);
}

}  // namespace
}  // namespace hopra::test
