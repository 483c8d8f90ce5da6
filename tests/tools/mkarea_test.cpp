// Tests of hopra-mkarea: the same area for the same seed, realistic echomail, all formats alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "msgapi/msgapi.h"
#include "read_back.h"
#include "support/test_support.h"

namespace hopra::test {
namespace {

namespace fs = std::filesystem;

// Runs hopra-mkarea in scratch directories and checks what it leaves there, either as raw files or
// by opening the area through msgapi and reading each message back. The runs that write areas get
// a fixed --now, and a fixed --seed where content matters, so that the same area comes out each
// time. The helpers at the top decode what a message holds, its lines, its PATH and SEEN-BY
// entries and its packed dates, for the long test that follows each message's route. The later
// tests cover refusals: existing areas, symbolic links, faulty arguments and a path that can't be
// created.
constexpr const char* NOW = "1700000000";  // 2023-11-14 22:13:20 UTC

// Paths are given relative to the scratch directory, which is the working directory, so the
// messages expected back name them without it.
RunResult mkarea(const ScratchDir& dir, const std::vector<std::string>& args) {
  return run_program(MKAREA_PATH, args, dir.path());
}

// Every file under `dir` (names relative to it) with its bytes.
std::map<std::string, std::string> files_under(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).string()] = read_file(entry.path());
  }
  return files;
}

// The lines of a text (CR ends a line; a NUL ends the text).
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : text) {
    // Ends the whole text, not just the line: "a", CR, "b", NUL, "c" gives the lines "a" and "b".
    if (c == '\0') break;
    if (c == '\r') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // A last line without a CR still counts; a text that ends with CR doesn't gain an empty line.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

struct NetNode {
  int net = 0;
  int node = 0;
  bool operator==(const NetNode&) const = default;
};

// The entries of one PATH or SEEN-BY line after its prefix: "net/node" or a bare node of the same net.
std::vector<NetNode> entries_of(const std::string& rest) {
  std::vector<NetNode> entries;
  // Starts afresh with each call, so a net never carries over from one line to the next: each line
  // has to open with a full net/node.
  int net = -1;
  size_t at = 0;
  while (at < rest.size()) {
    while (at < rest.size() && rest[at] == ' ') ++at;
    size_t end = rest.find(' ', at);
    if (end == std::string::npos) end = rest.size();
    // Reached when only spaces were left after the last entry.
    if (end == at) break;
    const std::string token = rest.substr(at, end - at);
    const size_t slash = token.find('/');
    if (slash != std::string::npos) {
      net = std::stoi(token.substr(0, slash));
      entries.push_back({net, std::stoi(token.substr(slash + 1))});
    } else {
      EXPECT_NE(net, -1) << "a bare number opens a line: " << rest;
      entries.push_back({net, std::stoi(token)});
    }
    at = end;
  }
  return entries;
}

// Unpacks the DOS form: seven bits of years since 1980, four of month, five of day; then five of
// hour, six of minute and five of seconds halved. tm counts years from 1900 and months from 0,
// hence + 80 and - 1. Date 0x576E with time 0xB1AA is 2023-11-14 22:13:20, and timegm, reading it
// as UTC, returns 1700000000.
int64_t stamp_epoch(uint16_t date, uint16_t time) {
  std::tm tm{};
  tm.tm_year = (date >> 9) + 80;
  tm.tm_mon = ((date >> 5) & 0x0F) - 1;
  tm.tm_mday = date & 0x1F;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 0x3F;
  tm.tm_sec = (time & 0x1F) * 2;
  return static_cast<int64_t>(timegm(&tm));
}

// The date as a message header spells it, with two spaces before the time: 1700000000 gives "14
// Nov 23  22:13:20". The months come from a table, so the locale can't change them, and gmtime_r
// keeps to UTC as stamp_epoch does.
std::string date_text_of(int64_t when) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto t = static_cast<time_t>(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d %s %02d  %02d:%02d:%02d", tm.tm_mday, months[tm.tm_mon],
                tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

TEST(Mkarea, TheSameSeedWritesTheSameBytes) {
  // For each format, the name the program prints for it and the number of files 150 messages make:
  // one a message for *.MSG, two for a Squish base, four for JAM.
  const std::map<std::string, std::pair<std::string, size_t>> kinds = {
      {"msg", {"*.MSG", 150}}, {"squish", {"Squish", 2}}, {"jam", {"JAM", 4}}};
  for (const std::string format : {"msg", "squish", "jam"}) {
    ScratchDir scratch;
    const std::vector<std::string> common = {"--format", format, "--messages", "150", "--now", NOW};
    // Each run has a directory of its own but the same name "echo" inside it, so the relative
    // names in the two maps can match.
    for (const std::string name : {"a", "b"}) {
      fs::create_directory(scratch / name);
      std::vector<std::string> args = common;
      args.insert(args.end(), {"--seed", "42", name + "/echo"});
      const RunResult r = mkarea(scratch, args);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, "150 messages written to " + name + "/echo (" + kinds.at(format).first + ")\n");
      EXPECT_EQ(r.err, "");
    }
    std::vector<std::string> args = common;
    args.insert(args.end(), {"--seed", "43", "c/echo"});
    fs::create_directory(scratch / "c");
    ASSERT_EQ(mkarea(scratch, args).exit_code, 0);

    const auto a = files_under(scratch / "a");
    // Without this count, two runs that wrote nothing would pass as equal.
    EXPECT_EQ(a.size(), kinds.at(format).second);
    EXPECT_EQ(a, files_under(scratch / "b")) << format;
    EXPECT_NE(a, files_under(scratch / "c")) << format;
  }
}

TEST(Mkarea, AllFormatsHoldTheSameMessages) {
  ScratchDir scratch;
  // No --format here: *.MSG is the default, and the area is opened as such below.
  ASSERT_EQ(mkarea(scratch, {"--messages", "120", "--seed", "9", "--now", NOW, "area"}).exit_code, 0);
  ASSERT_EQ(mkarea(scratch, {"--format", "squish", "--messages", "120", "--seed", "9", "--now", NOW,
                             "base"}).exit_code, 0);
  ASSERT_EQ(mkarea(scratch, {"--format", "jam", "--messages", "120", "--seed", "9", "--now", NOW,
                             "jam"}).exit_code, 0);
  const auto msg = msgapi::open_area((scratch / "area").c_str(), 0, msgapi::AREA_MSG);
  const auto squish = msgapi::open_area((scratch / "base").c_str(), 0, msgapi::AREA_SQUISH);
  const auto jam = msgapi::open_area((scratch / "jam").c_str(), 0, msgapi::AREA_JAM);
  ASSERT_TRUE(msg);
  ASSERT_TRUE(squish);
  ASSERT_TRUE(jam);
  ASSERT_EQ(msg->high_message(), 120u);
  ASSERT_EQ(squish->high_message(), 120u);
  ASSERT_EQ(jam->high_message(), 120u);
  for (uint32_t n = 1; n <= 120; ++n) {
    const auto m = read_message(*msg, n);
    const auto s = read_message(*squish, n);
    const auto j = read_message(*jam, n);
    // ASSERT, because the lines below dereference all three.
    ASSERT_TRUE(m && s && j) << n;
    // The same header, as far as a *.MSG file's keeps it.
    EXPECT_EQ(header_record(*m), kept_in_msg_file(header_record(*s))) << n;
    // JAM keeps all of it, and the text and kludges as Squish does, SEEN-BY and ^APATH: lines rebuilt
    // at their place from the subfields.
    EXPECT_EQ(header_record(*j), header_record(*s)) << n;
    EXPECT_EQ(j->control, s->control) << n;
    EXPECT_EQ(j->text, s->text) << n;
    // *.MSG: the kludges stand at the top of the text, each ended by CR, and a NUL ends the text.
    std::string kludges;
    for (size_t at = 0; at < s->control.size();) {
      // The control text is a run of kludges that each open with ^A and have nothing between them.
      // The search starts one past the current ^A to find the next; for the last kludge it gives
      // npos, and substr takes the rest. Two kludges "^AX: 1^AY: 2" become "^AX: 1", CR, "^AY: 2",
      // CR.
      const size_t next = s->control.find('\x01', at + 1);
      kludges += s->control.substr(at, next - at) + "\r";
      at = next == std::string::npos ? s->control.size() : next;
    }
    // The NUL is part of the stored text, so it is added to the expected string and compared as
    // well.
    EXPECT_EQ(m->text, kludges + s->text + '\0') << n;
  }
}

TEST(Mkarea, MessagesAreEchomailThatReachedTheTopNode) {
  ScratchDir scratch;
  const int count = 800;
  // Has to stay the same number as NOW, which is what the program is given.
  const int64_t now = 1700000000;
  const int days = 30;
  ASSERT_EQ(mkarea(scratch, {"--format", "squish", "--messages", std::to_string(count), "--seed", "3",
                             "--now", NOW, "--days", std::to_string(days), "--top", "2:463/68", "base"})
                .exit_code,
            0);
  const auto area = msgapi::open_area((scratch / "base").c_str(), 0, msgapi::AREA_SQUISH);
  ASSERT_TRUE(area);
  ASSERT_EQ(area->high_message(), static_cast<uint32_t>(count));

  int without_path = 0, two_paths = 0, remarks = 0, points = 0, replies = 0;
  size_t longest = 0;
  int64_t last_arrival = 0;
  std::vector<NetNode> origins;
  for (uint32_t n = 1; n <= static_cast<uint32_t>(count); ++n) {
    const auto m = read_message(*area, n);
    ASSERT_TRUE(m) << n;
    longest = std::max(longest, m->text.size());
    const std::string where = "message " + std::to_string(n);
    EXPECT_EQ(m->control.rfind("\x01MSGID: ", 0), 0u) << where;
    const HeaderRecord header = header_record(*m);
    if (header.subject.rfind("Re: ", 0) == 0) ++replies;

    // Dates: the text and the stamp of the writing agree; arrivals ascend within the days asked.
    const int64_t written = stamp_epoch(header.date_written.date, header.date_written.time);
    const int64_t arrived = stamp_epoch(header.date_arrived.date, header.date_arrived.time);
    EXPECT_EQ(header.date_text, date_text_of(written)) << where;
    EXPECT_LE(written, arrived) << where;
    // With 30 days the arrivals lie from 1697408000 up to, but not including, 1700000000.
    EXPECT_GE(arrived, now - days * 86400) << where;
    EXPECT_LT(arrived, now) << where;
    // Equal times are allowed: two messages may arrive within one step of the stamp.
    EXPECT_GE(arrived, last_arrival) << where;
    last_arrival = arrived;

    // Tear line, origin line, SEEN-BY, PATH, in that order at the end.
    const std::vector<std::string> lines = lines_of(m->text);
    // The number of lines stands for "no origin line found". The last match wins, so a line in the
    // body that looks like an origin doesn't hide the real one.
    size_t origin_line = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind(" * Origin: ", 0) == 0) origin_line = i;
    }
    ASSERT_LT(origin_line, lines.size()) << where;
    // Guards the index below: with origin_line at 0, origin_line - 1 would wrap round to a huge
    // number.
    ASSERT_GT(origin_line, 0u);
    EXPECT_EQ(lines[origin_line - 1].rfind("--- ", 0), 0u) << where;
    const std::string& origin = lines[origin_line];
    ASSERT_EQ(origin.back(), ')') << where;
    // What stands between the last "(" and the closing ")": in "X (2:463/68)", 12 characters with
    // the "(" at 2, it takes 8 characters from 3 on, "2:463/68".
    const std::string address = origin.substr(origin.rfind('(') + 1, origin.size() - origin.rfind('(') - 2);
    // The address takes the last pair of brackets, so an earlier "(" belongs to a remark in the
    // origin's text.
    if (origin.find('(') != origin.rfind('(')) ++remarks;
    char expected_address[48];
    const int zone = header.orig.zone, net = header.orig.net, node = header.orig.node, point = header.orig.point;
    if (point != 0) {
      std::snprintf(expected_address, sizeof expected_address, "%d:%d/%d.%d", zone, net, node, point);
      ++points;
    } else {
      std::snprintf(expected_address, sizeof expected_address, "%d:%d/%d", zone, net, node);
    }
    EXPECT_EQ(address, expected_address) << where;
    EXPECT_EQ(zone, 2) << where;

    std::vector<NetNode> route;
    int path_lines = 0, seen_lines = 0;
    for (size_t i = origin_line + 1; i < lines.size(); ++i) {
      if (lines[i].rfind("SEEN-BY: ", 0) == 0) {
        // No SEEN-BY line may follow a PATH line.
        EXPECT_EQ(path_lines, 0) << where;
        EXPECT_LE(lines[i].size(), 79u) << where;
        ++seen_lines;
        // The cut keeps the space after the colon, which entries_of skips; the cut at 6 for PATH
        // does the same, with ^A counted.
        EXPECT_FALSE(entries_of(lines[i].substr(8)).empty()) << where;
      } else {
        // Whatever follows the origin line and isn't a SEEN-BY must be a PATH line, so a stray
        // line of text there fails the test.
        ASSERT_EQ(lines[i].rfind("\x01PATH: ", 0), 0u) << where << ": " << lines[i];
        ++path_lines;
        const std::vector<NetNode> entries = entries_of(lines[i].substr(6));
        // A route too long for one line goes on in the next, so the entries of all the PATH lines
        // are joined in order.
        route.insert(route.end(), entries.begin(), entries.end());
      }
    }
    // A message without a PATH must have no SEEN-BY either. It has no route to check, so it is
    // left out of the origins too.
    if (path_lines == 0) {
      ++without_path;
      EXPECT_EQ(seen_lines, 0) << where;
      continue;
    }
    EXPECT_GE(seen_lines, 1) << where;
    EXPECT_LE(path_lines, 2) << where;
    if (path_lines == 2) ++two_paths;
    ASSERT_FALSE(route.empty()) << where;
    EXPECT_EQ(route.front(), (NetNode{net, node})) << where;  // a point's message enters at its node
    // The reporting node given by --top closes each route.
    EXPECT_EQ(route.back(), (NetNode{463, 68})) << where;
    EXPECT_LE(route.size(), 50u) << where;
    // No system handles a message twice on its way.
    for (size_t i = 0; i < route.size(); ++i) {
      for (size_t j = i + 1; j < route.size(); ++j) EXPECT_FALSE(route[i] == route[j]) << where;
    }
    origins.push_back({net, node});
  }
  // The odd cases real areas hold come up, but rarely.
  EXPECT_GT(without_path, 0);
  // Fewer than 40 of the 800 messages.
  EXPECT_LT(without_path, count / 20);
  EXPECT_GT(two_paths, 0);
  EXPECT_GT(remarks, 0);
  EXPECT_GT(points, 0);
  EXPECT_GT(replies, count / 4);
  EXPECT_GT(longest, 3000u);  // bodies of a few KB among the short ones
  // std::unique drops only neighbours that are equal, so the origins are sorted by net and node
  // first.
  std::sort(origins.begin(), origins.end(), [](const NetNode& a, const NetNode& b) {
    return a.net != b.net ? a.net < b.net : a.node < b.node;
  });
  origins.erase(std::unique(origins.begin(), origins.end()), origins.end());
  EXPECT_GT(origins.size(), 100u);  // a network of a few hundred nodes
}

TEST(Mkarea, AnEmptyAreaOfEachKind) {
  ScratchDir scratch;
  ASSERT_EQ(mkarea(scratch, {"--messages", "0", "--now", NOW, "area"}).exit_code, 0);
  ASSERT_EQ(mkarea(scratch, {"--format", "squish", "--messages", "0", "--now", NOW, "base"}).exit_code, 0);
  ASSERT_EQ(mkarea(scratch, {"--format", "jam", "--messages", "0", "--now", NOW, "jam"}).exit_code, 0);
  // The *.MSG area is a directory with no files in it, so there is nothing to open; the Squish and
  // JAM bases do have files and must open with no messages.
  EXPECT_TRUE(fs::is_empty(scratch.path() / "area"));
  for (const auto& [name, type] : {std::pair{"base", msgapi::AREA_SQUISH}, std::pair{"jam", msgapi::AREA_JAM}}) {
    const auto area = msgapi::open_area((scratch / name).c_str(), 0, type);
    ASSERT_TRUE(area) << name;
    EXPECT_EQ(area->high_message(), 0u) << name;
  }
}

TEST(Mkarea, NeverWritesOverAnArea) {
  ScratchDir scratch;
  ASSERT_EQ(mkarea(scratch, {"--messages", "3", "--now", NOW, "area"}).exit_code, 0);
  ASSERT_EQ(mkarea(scratch, {"--format", "squish", "--messages", "3", "--now", NOW, "base"}).exit_code, 0);
  ASSERT_EQ(mkarea(scratch, {"--format", "jam", "--messages", "3", "--now", NOW, "jam"}).exit_code, 0);
  // Taken before the refused runs and compared at the end. These use another seed, so an area
  // written over would differ in its bytes.
  const auto before = files_under(scratch.path());

  RunResult r = mkarea(scratch, {"--messages", "5", "--seed", "2", "--now", NOW, "area"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("hopra-mkarea: 'area' holds messages already (", 0), 0u) << r.err;
  // The file named between the two checked parts is left open, as any message of the area would
  // do.
  EXPECT_NE(r.err.find(".MSG); give an empty directory\n"), std::string::npos) << r.err;
  // Only the index is renamed, to capitals; the base must still be recognized.
  fs::rename(scratch / "base.sqi", scratch / "BASE.SQI");
  r = mkarea(scratch, {"--format", "squish", "--seed", "2", "--now", NOW, "base"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("hopra-mkarea: a Squish base 'base' exists already (", 0), 0u) << r.err;
  // Put back, or the comparison at the end would fail on the name.
  fs::rename(scratch / "BASE.SQI", scratch / "base.sqi");
  // Any one file of a JAM base, in any case, is a base there already.
  fs::create_directory(scratch / "only");
  for (const auto& [file, other] : {std::pair{"jam.jhr", "JAM.JHR"}, std::pair{"jam.jdt", "Jam.Jdt"},
                                    std::pair{"jam.jdx", "jam.JDX"}, std::pair{"jam.jlr", "JAM.jlr"}}) {
    // The file is moved alone into an empty directory, so the refusal rests on this one file. The
    // message has to spell it as it stands on disk.
    fs::rename(scratch / file, scratch.path() / "only" / other);
    r = mkarea(scratch, {"--format", "jam", "--seed", "2", "--now", NOW, "only/jam"});
    EXPECT_EQ(r.exit_code, 1) << file;
    EXPECT_EQ(r.err, std::string("hopra-mkarea: a JAM base 'only/jam' exists already (") + other + ")\n");
    fs::rename(scratch.path() / "only" / other, scratch / file);
  }
  // fs::remove throws for a directory that isn't empty, so this also shows that the refused runs
  // left nothing in it.
  fs::remove(scratch / "only");
  EXPECT_EQ(files_under(scratch.path()), before);
}

TEST(Mkarea, RefusesALinkAtTheAreaDirectory) {
  ScratchDir scratch;
  fs::create_directory(scratch / "elsewhere");
  fs::create_directory_symlink("elsewhere", scratch / "area");
  fs::create_symlink("missing", scratch / "dangling");
  // A trailing slash makes the system follow the link to the directory, and a dangling link has no
  // target at all; both must be refused like the plain link, with the path repeated as given.
  for (const std::string path : {"area", "area/", "dangling"}) {
    const RunResult r = mkarea(scratch, {"--messages", "3", "--now", NOW, path});
    EXPECT_EQ(r.exit_code, 1) << path;
    EXPECT_EQ(r.out, "") << path;
    EXPECT_EQ(r.err, "hopra-mkarea: '" + path + "' is a symbolic link; give the directory itself\n");
  }
  // Neither link was followed: nothing was put into its target, and the missing one wasn't
  // created.
  EXPECT_TRUE(fs::is_empty(scratch / "elsewhere"));
  EXPECT_FALSE(fs::exists(scratch / "missing"));
  EXPECT_TRUE(fs::is_symlink(scratch / "area"));
}

TEST(Mkarea, CommandLine) {
  ScratchDir scratch;
  const RunResult help = mkarea(scratch, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("Usage: hopra-mkarea [options] PATH\n", 0), 0u);
  EXPECT_EQ(help.err, "");

  // Two limits on --now differ by format: 4294967296 is within the general range up to 4354819199
  // and is refused only because JAM can't hold it. 316000000 is above the lower bound, 1980-01-01,
  // but by less than six days, so the default --days reaches back too far. An empty argument and
  // no argument have messages of their own.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "no PATH given"},
      {{"a", "b"}, "one PATH only; 'b' is one too many"},
      {{"--format", "JAM", "a"}, "--format takes msg, squish or jam, not 'JAM'"},
      {{"--format", "jam", "--now", "4294967296", "a"},
       "--now is later than 4294967295 (in 2106), the last moment a JAM date can hold"},
      {{"--messages", "-1", "a"}, "--messages takes a whole number from 0 to 2147483647, not '-1'"},
      {{"--messages", "10k", "a"}, "--messages takes a whole number from 0 to 2147483647, not '10k'"},
      {{"--days", "0", "a"}, "--days takes a whole number from 1 to 36500, not '0'"},
      {{"--seed", "-3", "a"}, "--seed takes a whole number from 0 to 18446744073709551615, not '-3'"},
      {{"--now", "100", "a"}, "--now takes a whole number from 315532800 to 4354819199, not '100'"},
      {{"--now", "316000000", "a"}, "--now and --days reach back before 1980, which the message dates can't hold"},
      {{"--top", "2:250", "a"}, "--top takes an address Z:NET/NODE such as 2:250/100, not '2:250'"},
      {{"--top", "2:250/1.5", "a"}, "--top takes an address Z:NET/NODE such as 2:250/100, not '2:250/1.5'"},
      {{"--top", "0:250/1", "a"}, "--top takes an address Z:NET/NODE such as 2:250/100, not '0:250/1'"},
      {{"--messages"}, "option '--messages' needs a value"},
      {{"--verbose", "a"}, "unknown option '--verbose'"},
      {{"", }, "PATH is empty"},
  };
  // Faults in the command line exit with 1 here, the same code as a failed write, and each adds
  // the hint about --help.
  for (const auto& c : cases) {
    const RunResult r = mkarea(scratch, c.args);
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("hopra-mkarea: ") + c.message + "\nTry 'hopra-mkarea --help'.\n");
  }
  // "a" would do as a path in many of the cases, so this shows the arguments are checked before
  // anything is created.
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

TEST(Mkarea, ReportsAnAreaItCannotWrite) {
  ScratchDir scratch;
  // A regular file stands where the base's directory would have to be, so creating that directory
  // must fail.
  write_file(scratch / "file", "x");
  const RunResult r = mkarea(scratch, {"--format", "squish", "--now", NOW, "file/base"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // Only the start is compared: what follows is the reason for the failure, whose wording isn't
  // fixed here.
  EXPECT_EQ(r.err.rfind("hopra-mkarea: can't create the directory 'file': ", 0), 0u) << r.err;
}

}  // namespace
}  // namespace hopra::test
