// hopra over a node that crashmail feeds: 30 echo areas of crashmail.prefs, JAM bases and *.MSG
// directories under two AKAs, beside a pass-through area, the bad-message area and a template. After
// each toss `hopra both --areas crashmail.prefs` must leave in every area the history and report that
// hoprap leaves for that area alone with its AKA; a damaged history fails its area alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/skip.h"
#include "support/test_support.h"
#include "tosser.h"

namespace hopra::test {
namespace {

namespace fs = std::filesystem;

constexpr int AREAS = 30;

// Area n (1 to 30): tag AREA.nn, a JAM base for odd n, a *.MSG directory for even n; the first 15 on
// AKA 2:250/100, fed by 2:250/1, the others on AKA 2:251/200, fed by 2:251/1.
struct NodeArea {
  std::string tag;
  bool jam;
  bool second_aka;
  std::string path;  // relative to the tosser's directory

  std::string aka() const { return second_aka ? "2:251/200" : "2:250/100"; }
  std::string history() const { return jam ? path + ".PTH" : path + "/PathData.Dat"; }
  std::string report() const { return jam ? path + ".RPT" : path + "/Msg-Path.Pth"; }
};

std::vector<NodeArea> node_areas() {
  std::vector<NodeArea> areas;
  for (int n = 1; n <= AREAS; ++n) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "AREA.%02d", n);
    const bool jam = n % 2 == 1;
    areas.push_back({tag, jam, n > AREAS / 2, (jam ? "jam/area" : "msg/area") + std::to_string(n)});
  }
  return areas;
}

std::string prefs(const std::string& d) {
  std::string text =
      "; a node of two AKAs\n" +
      crashmail_system_lines(d, 6, 2000) +
      "IMPORTSEENBY\n"
      "AKA 2:250/100\n"
      "AKA 2:251/200\n"
      "NODE 2:250/1 \"\" \"\"\n"
      "NODE 2:251/1 \"\" \"\"\n"
      "AREA \"BAD\" 2:250/100 MSG \"" + d + "/bad\"\n"
      "AREA \"DEFAULT\" 2:250/100 JAM \"" + d + "/jam/%a\"\n"
      "AREA \"PASS.THROUGH\" 2:250/100\n"
      "EXPORT %2:250/1\n";
  for (const NodeArea& area : node_areas()) {
    text += "AREA \"" + area.tag + "\" " + area.aka() + (area.jam ? " JAM \"" : " MSG \"") + d + "/" + area.path +
            "\"\n" + "EXPORT %" + (area.second_aka ? "2:251/1" : "2:250/1") + "\n";
  }
  return text;
}

// Messages `first` to `last` of every area (and of the pass-through area), in one packet a feed: from
// leaf 10 + m of the feed's net through the feed.
void toss(const std::string& crashmail, const fs::path& dir, int first, int last) {
  const std::string date = packet_date_now();
  std::vector<PacketMessage> net250, net251;
  for (const NodeArea& area : node_areas()) {
    for (int m = first; m <= last; ++m) {
      const std::string net = area.second_aka ? "251" : "250";
      const std::string leaf = net + "/" + std::to_string(10 + m);
      (area.second_aka ? net251 : net250)
          .push_back({"Leaf " + std::to_string(m), area.tag + " message " + std::to_string(m),
                      echo_text("2:" + leaf + " " + area.tag.substr(5) + std::to_string(1000 + m),
                                "Message " + std::to_string(m) + " of " + area.tag + ".", "A leaf (2:" + leaf + ")",
                                leaf + " " + net + "/1", leaf + " " + net + "/1"),
                      area.tag});
    }
  }
  net250.push_back({"Leaf", "Passed through",
                    echo_text("2:250/10 7" + std::to_string(first), "Only passed on.", "A leaf (2:250/10)", "250/10 1",
                              "250/10 1"),
                    "PASS.THROUGH"});
  // crashmail tosses packets named as mailers name them: eight hexadecimal digits.
  char names[2][16];
  std::snprintf(names[0], sizeof names[0], "%08x.pkt", 2 * first);
  std::snprintf(names[1], sizeof names[1], "%08x.pkt", 2 * first + 1);
  write_file(dir / "in" / names[0], packet({2, 250, 1}, {2, 250, 100}, date, net250));
  write_file(dir / "in" / names[1], packet({2, 251, 1}, {2, 251, 200}, date, net251));
  const RunResult run =
      run_program(crashmail, {"SETTINGS", (dir / "crashmail.prefs").string(), "TOSSDIR", (dir / "in").string()}, dir);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_FALSE(fs::exists(dir / "bad")) << read_file(dir / "crashmail.log");
  date_back_messages(dir);
}

// The history and report of every area, the report's time of the check masked.
std::vector<std::string> outputs(const fs::path& dir) {
  std::vector<std::string> files;
  static const std::regex check_time("Checked on          :  [^\n]*");
  for (const NodeArea& area : node_areas()) {
    files.push_back(fs::exists(dir / area.history()) ? read_file(dir / area.history()) : "(none)");
    files.push_back(fs::exists(dir / area.report())
                        ? std::regex_replace(read_file(dir / area.report()), check_time, "Checked on (masked)")
                        : "(none)");
  }
  return files;
}

void restore(const fs::path& dir, const std::vector<std::string>& files) {
  size_t i = 0;
  for (const NodeArea& area : node_areas()) {
    for (const std::string& name : {area.history(), area.report()}) {
      if (files[i] == "(none)") {
        fs::remove(dir / name);
      } else {
        write_file(dir / name, files[i]);
      }
      ++i;
    }
  }
}

std::string mask_dates(const std::string& text) {
  static const std::regex date("[0-9]{4}-[0-9]{2}-[0-9]{2}");
  return std::regex_replace(text, date, "YYYY-MM-DD");
}

// The summary when every area holds `records` messages, `recorded` of them new, over `nodes` nodes.
std::string summary(int recorded, int records, int nodes) {
  std::string text = "Area                 Kind      New  Records  Nodes  Latest      State\n";
  char line[128];
  for (const NodeArea& area : node_areas()) {
    std::snprintf(line, sizeof line, "%-20s %-6s %6d %8d %6d  YYYY-MM-DD  ok\n", area.tag.c_str(),
                  area.jam ? "JAM" : "*.MSG", recorded, records, nodes);
    text += line;
  }
  std::snprintf(line, sizeof line, "Total: 30 areas             %6d %8d %6d  YYYY-MM-DD  ok\n", recorded * AREAS,
                records * AREAS, nodes * AREAS);
  return text + line + "3 areas passed over (--verbose lists them)\n";
}

TEST(HopraOverCrashmail, ThirtyAreasAsHoprapLeavesThem) {
  const std::string crashmail = find_crashmail();
  if (crashmail.empty()) HOPRA_SKIP() << "crashmail is not installed (Debian package crashmail)";
  const ScratchDir scratch;
  const fs::path dir = scratch.path();
  for (const char* sub : {"in", "out", "tmp", "packets", "jam", "msg"}) fs::create_directories(dir / sub);
  write_file(dir / "crashmail.prefs", prefs(dir.string()));

  struct Round {
    int first, last;        // the messages tossed into every area
    int records, nodes;     // what each area's history then holds
  };
  for (const Round& round : {Round{1, 3, 3, 5}, Round{4, 5, 5, 7}}) {
    SCOPED_TRACE("messages " + std::to_string(round.first) + " to " + std::to_string(round.last));
    ASSERT_NO_FATAL_FAILURE(toss(crashmail, dir, round.first, round.last));
    const std::vector<std::string> before = outputs(dir);
    for (const NodeArea& area : node_areas()) {
      const std::string argument = (area.jam ? "!" : "") + dir.string() + "/" + area.path;
      const RunResult run = run_program(hoprap_path(), {"BOTH", argument, "-q", "-a" + area.aka()}, dir);
      ASSERT_EQ(run.exit_code, 0) << area.tag << run.out << run.err;
    }
    const std::vector<std::string> expected = outputs(dir);
    restore(dir, before);
    const RunResult run = run_program(hopra_path(), {"both", "--areas", "crashmail.prefs", "-j8"}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(mask_dates(run.out), summary(round.last - round.first + 1, round.records, round.nodes));
    const std::vector<std::string> got = outputs(dir);
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], expected[i]) << node_areas()[i / 2].tag << " file " << i % 2;
  }

  // One area's history damaged: that area fails, the 29 others are worked on, and the damaged file
  // stays as it is.
  const NodeArea damaged = node_areas()[6];
  std::string history = read_file(dir / damaged.history());
  history[32 + 4] = 99;  // the first record's node count
  write_file(dir / damaged.history(), history);
  const std::vector<std::string> before = outputs(dir);
  const RunResult run = run_program(hopra_path(), {"both", "--areas", "crashmail.prefs", "--verbose"}, dir);
  EXPECT_EQ(run.exit_code, 1);
  const std::string database = dir.string() + "/" + damaged.history();
  const std::string reason =
      "HOPRA: History file '" + database + "' is damaged: the record at byte 32 has a node count outside 0 to 50.";
  EXPECT_EQ(run.err, damaged.tag + ": " + reason + "\n");
  const std::vector<std::string> after = outputs(dir);
  for (size_t i = 0; i < after.size(); ++i)
    EXPECT_EQ(after[i], before[i]) << node_areas()[i / 2].tag << " file " << i % 2;
  std::string out = mask_dates(run.out);
  const std::string failed_line =
      "AREA.07              JAM         -        -      -  -           error: " + reason + "\n";
  EXPECT_NE(out.find(failed_line), std::string::npos) << out;
  EXPECT_NE(out.find("Total: 30 areas                  0      145    203  YYYY-MM-DD  29 ok, 1 failed\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("3 areas passed over:\n"
                     "  BAD (crashmail.prefs:18): the bad-message area\n"
                     "  DEFAULT (crashmail.prefs:19): a template for new areas\n"
                     "  PASS.THROUGH (crashmail.prefs:20): passed through (no message base)\n"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace hopra::test
