// End-to-end tests of PROCESS: both programs on small *.MSG and Squish areas, console and database bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "area_writer.h"
#include "message/fingerprint.h"
#include "support/test_support.h"

namespace hopra {
namespace {

namespace fs = std::filesystem;
using area_writer::MessageToWrite;
using test::read_file;
using test::RunResult;
using test::write_file;

// Runs the built programs on message areas it writes into a scratch directory, then compares exit
// code, console text and the exact bytes of the database. A test builds its messages relative to
// now_, writes the area, may put an older database in place, and starts the program. The expected
// bytes are computed from the same messages by fingerprint_of and record_bytes. ProcessTest
// repeats its tests for each Kind, and its helpers hold most of the differences in names, counts
// and routes between the programs and area types.
constexpr int64_t DAY = 86400;

// The kinds of area PROCESS reads: hoprap through the message-base layer, hopra2 on its own.
enum class Kind { hoprap_msg, hoprap_squish, hopra2_msg };

// Supplies the last part of each test's name. gtest accepts only letters, digits and underscores
// there, so the enumerator names serve as they are.
std::string kind_name(const ::testing::TestParamInfo<Kind>& info) {
  switch (info.param) {
    case Kind::hoprap_msg: return "hoprap_msg";
    case Kind::hoprap_squish: return "hoprap_squish";
    case Kind::hopra2_msg: return "hopra2_msg";
  }
  return "?";
}

// A message of the fixture area: its header texts, arrival date and route lines.
struct Message {
  std::string from, to, subject;
  int64_t arrived;  // seconds since 1970 (UTC, the tests' time zone), even
  std::string body;
};

// tm counts years from 1900 and months from 0, so both are shifted before packing. For 86400 the
// parts are 1970, 1, 2 and midnight.
area_writer::PackedStamp stamp_of(int64_t when) {
  const time_t t = static_cast<time_t>(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return area_writer::pack_stamp(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Gives the date as message text, with two spaces between date and time: 86400 becomes "02 Jan 70
// 00:00:00". The same text goes into the message and into its expected fingerprint, so both must
// come from here.
std::string date_text_of(int64_t when) {
  const time_t t = static_cast<time_t>(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[32];
  std::snprintf(text, sizeof text, "%02d %s %02d  %02d:%02d:%02d", tm.tm_mday, months[tm.tm_mon], tm.tm_year % 100,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// Adds the four checksums in unsigned arithmetic, which wraps at 32 bits. The date text is part of
// the sum, so two messages with equal names and subject but different times normally differ.
uint32_t fingerprint_of(const Message& m) {
  return crc32_upper(m.from.c_str()) + crc32_upper(m.to.c_str()) + crc32_upper(m.subject.c_str()) +
         crc32_upper(date_text_of(m.arrived).c_str());
}

// Takes the low 16 bits, low byte first: 250 becomes FA 00. Built from a list of two chars, the
// string keeps NUL bytes.
std::string le16(int v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
// Writes the low half before the high half and drops anything above 32 bits, which lets 64-bit
// times be passed in directly.
std::string le32(int64_t v) { return le16(static_cast<int>(v & 0xFFFF)) + le16(static_cast<int>((v >> 16) & 0xFFFF)); }

struct Node {
  int zone, net, node, point;
};

// The bytes of one history record.
std::string record_bytes(uint32_t fingerprint, int64_t date, const std::vector<Node>& nodes) {
  // The fixed part is fingerprint, count and date, 10 bytes in all, followed by 8 bytes per node.
  // An empty list gives a valid record of 10 bytes.
  std::string r = le32(fingerprint) + le16(static_cast<int>(nodes.size())) + le32(date);
  for (const Node& n : nodes) r += le16(n.zone) + le16(n.net) + le16(n.node) + le16(n.point);
  return r;
}

// A header of 32 bytes with the version first. Passing another value for reserved shows whether a
// rewrite carries the old header's remaining bytes over.
std::string header_bytes(char version = 1, char reserved = 0) {
  std::string h(32, reserved);
  h[0] = version;
  return h;
}

std::string body(const std::string& origin, const std::string& path) {
  // Lines end in a carriage return. The route is given twice over, by the address in the origin
  // line and by the PATH line behind its 0x01 byte; the SEEN-BY line lies between them and adds no
  // node to the expected routes.
  return "Hello all\r--- test\r * Origin: A test system (" + origin + ")\rSEEN-BY: 250/100 200 300\r\x01PATH: " +
         path + "\r";
}

class ProcessTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    // The expected dates are made with gmtime_r, so the environment is set to the same zone, and
    // tzset makes this process take it up.
    setenv("TZ", "UTC", 1);
    tzset();
    // Rounds down to an even second, as Message::arrived requires: 1001 becomes 1000. Whole-day
    // offsets from now_ stay even as well.
    now_ = (static_cast<int64_t>(std::time(nullptr)) / 2) * 2;
  }

  // This and old_program tell the three kinds apart. They are never both true, and both false
  // means hoprap on a *.MSG area.
  bool squish() const { return GetParam() == Kind::hoprap_squish; }
  bool old_program() const { return GetParam() == Kind::hopra2_msg; }
  std::string program() const { return old_program() ? test::hopra2_path() : test::hoprap_path(); }
  std::string area_argument() const { return squish() ? "$echo" : "echo"; }
  // A Squish area's history lies beside the base and takes the area's name. A *.MSG area keeps it
  // inside its own directory, under a fixed name.
  fs::path database() const { return squish() ? dir_.path() / "echo.PTH" : dir_.path() / "echo" / "PathData.Dat"; }
  fs::path area_dir() const { return squish() ? dir_.path() : dir_.path() / "echo"; }

  MessageToWrite to_write(const Message& m) const {
    MessageToWrite w;
    w.from = m.from;
    w.to = m.to;
    w.subject = m.subject;
    w.date_text = date_text_of(m.arrived);
    if (!no_packed_dates_) {
      w.date_written = stamp_of(m.arrived - 3600);
      w.date_arrived = stamp_of(m.arrived);
    }
    w.text = m.body;
    return w;
  }

  // Writes the area: messages numbered from 2 (hopra2 never reads message 1, a high-water mark in
  // some areas), in the order given.
  void write_area(const std::vector<Message>& messages) {
    if (squish()) {
      area_writer::SquishWriter writer;
      ASSERT_TRUE(writer.create((dir_.path() / "echo").string()));
      // Squish numbers messages from 1: a first message that is never part of the tests' routes.
      ASSERT_TRUE(writer.append(to_write(filler())));
      for (const Message& m : messages) ASSERT_TRUE(writer.append(to_write(m)));
      ASSERT_TRUE(writer.finish()) << writer.error();
      return;
    }
    fs::create_directories(area_dir());
    // Numbers follow the order of the list, so the last message given is the newest. In the Squish
    // branch the filler takes number 1, which gives the listed messages the same numbers in both
    // forms.
    uint32_t number = 2;
    for (const Message& m : messages) ASSERT_TRUE(area_writer::write_msg_file(area_dir().string(), number++, to_write(m)));
  }

  // The area written again with `messages` only, as after a pack that took others out of it.
  void rewrite_area(const std::vector<Message>& messages) {
    if (squish()) {
      fs::remove(dir_.path() / "echo.sqd");
      fs::remove(dir_.path() / "echo.sqi");
    } else {
      for (const auto& entry : fs::directory_iterator(area_dir()))
        if (entry.path().extension() == ".MSG") fs::remove(entry.path());
    }
    write_area(messages);
  }

  // Message 1 of a Squish fixture: it stands where *.MSG areas have their (unread) message 1, and is
  // recorded by hoprap like any other message of the base.
  Message filler() const { return {"Sysop", "All", "Rules", now_ - 9 * DAY, "No route here\r"}; }

  RunResult process(const std::vector<std::string>& options = {}) {
    // The address 2:250/300 is the system the program runs for. It closes the expected routes, and
    // is the whole route of a message that names none.
    std::vector<std::string> args = {"PROCESS", area_argument(), "-a2:250/300"};
    args.insert(args.end(), options.begin(), options.end());
    return test::run_program(program(), args, dir_.path());
  }

  // PROCESS by the test build of the program, its clock standing at `start`.
  RunResult process_at(int64_t start, const std::vector<std::string>& options) {
    std::vector<std::string> args = {"PROCESS", area_argument(), "-a2:250/300"};
    args.insert(args.end(), options.begin(), options.end());
    // One test build stands in for both programs: the first variable fixes its clock, and the
    // second, set only for the old program, makes it behave as hopra2.
    std::vector<std::string> env = {"HOPRA_SEAM_NOW=" + std::to_string(start)};
    if (old_program()) env.push_back("HOPRA_SEAM_EDITION=hopra2");
    return test::run_program(test::seams_path(), args, dir_.path(), env);
  }

  fs::path lock_file() const { return squish() ? dir_.path() / "echo.Lck" : dir_.path() / "echo" / "PathData.Lck"; }

  // Builds the console text up to the first percentage. The "  0%" at its end is four characters
  // wide, which is why the expected updates begin with four backspaces.
  std::string checking_line(int total) const {
    if (old_program()) return "Searching for messages in echo\\ ..\nChecking " + std::to_string(total) + " messages ..   0%";
    return "Checking " + std::to_string(total) + " messages in " + (squish() ? "echo" : "echo\\") + "..   0%";
  }

  // The route of body(origin 2:250/100.5, path "250/100 200") seen from 2:250/300.
  std::vector<Node> route_of_point() const {
    // hopra2 records the sender as its node, without the point. hoprap records the point 100.5 and
    // then its node 100.0. In both, the PATH entry 250/100 repeats that node and is not added
    // again, and nodes taken from PATH have zone 0.
    if (old_program()) return {{2, 250, 100, 0}, {0, 250, 200, 0}, {2, 250, 300, 0}};
    return {{2, 250, 100, 5}, {2, 250, 100, 0}, {0, 250, 200, 0}, {2, 250, 300, 0}};
  }

  // The record of the Squish filler, which hoprap records from such a base.
  std::string filler_record() const {
    // Empty for the *.MSG kinds, so a test can append it to the expected database without asking
    // which kind is running.
    return squish() ? record_bytes(fingerprint_of(filler()), filler().arrived, {{2, 250, 300, 0}}) : "";
  }

  // The word struct introduces Fixture into the surrounding namespace before it is defined. A
  // reference needs no more than that, and the bodies follow once the type is complete.
  std::string record_b(const struct Fixture& f) const;
  std::string record_c(const struct Fixture& f) const;

 public:
  // Standard output with the run's duration masked.
  static std::string masked(const std::string& out) {
    // Public and static because the progress test, which does not use this fixture, calls it too.
    // Text that does not have the expected form is returned as it came, so the comparison then
    // fails and shows the real output.
    static constexpr std::string_view lead = " messages processed in ";
    const size_t at = out.find(lead);
    if (at == std::string::npos) return out;
    const size_t from = at + lead.size();
    size_t end = out.find(" msgs/sec", from);
    if (end == std::string::npos) return out;
    const std::string timing = out.substr(from, end - from);  // "<s> seconds, giving <r>"
    const size_t giving = timing.find(" seconds, giving ");
    const auto digits = [](std::string_view s, bool dot) {
      return !s.empty() && s.find_first_not_of(dot ? "0123456789." : "0123456789") == std::string_view::npos;
    };
    // The test for npos comes first and keeps the substr calls from using a position that was not
    // found. The seconds must be whole digits, while the rate may have a point; 17 is the length
    // of " seconds, giving ".
    if (giving == std::string::npos || !digits(std::string_view(timing).substr(0, giving), false) ||
        !digits(std::string_view(timing).substr(giving + 17), true))
      return out;
    // For example, "3 messages processed in 1 seconds, giving 3.0 msgs/sec" becomes "3 messages
    // processed in N seconds, giving R msgs/sec". The number of messages stays and is compared.
    return out.substr(0, from) + "N seconds, giving R" + out.substr(end);
  }

 protected:
  test::ScratchDir dir_;
  int64_t now_ = 0;
  bool no_packed_dates_ = false;  // the messages written with both packed dates 0, as some tossers write them
};

// The three messages most tests start from, and their records as the database holds them.
struct Fixture {
  Message a, b, c;
};

// The messages run from oldest to newest and cover three routes: one sent from a point, one
// without any route lines, and one from another zone. As numbers 2, 3 and 4 they are a day apart.
Fixture fixture(int64_t now) {
  return {{"Ann", "All", "First", now - 3 * DAY, body("2:250/100.5", "250/100 200")},
          {"Bob", "Ann", "Re: First", now - 2 * DAY, "No kludges at all\r"},
          {"Cy", "All", "Third", now - DAY, body("3:711/401", "711/401 250/200")}};
}

std::string ProcessTest::record_b(const Fixture& f) const {
  return record_bytes(fingerprint_of(f.b), f.b.arrived, {{2, 250, 300, 0}});
}

// The PATH starts with 711/401, the origin's own node, so it appears once with the origin's zone
// 3. 250/200 follows with zone 0, and the run's own address ends the route.
std::string ProcessTest::record_c(const Fixture& f) const {
  return record_bytes(fingerprint_of(f.c), f.c.arrived, {{3, 711, 401, 0}, {0, 250, 200, 0}, {2, 250, 300, 0}});
}

TEST_P(ProcessTest, FirstRunRecordsEveryMessageNewestFirst) {
  const Fixture f = fixture(now_);
  write_area({f.a, f.b, f.c});

  const RunResult run = process();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // *.MSG numbers start at 2 here; the Squish base holds the filler as message 1.
  const int total = old_program() ? 3 : 4;
  // The total and the processed count differ for hoprap on *.MSG: its total is the highest message
  // number, 4, although only three files exist. hopra2 counts the files, and the Squish base
  // really holds four messages.
  const int processed = squish() ? 4 : 3;
  EXPECT_EQ(masked(run.out), checking_line(total) + "\b\b\b\b100%\n\n" + std::to_string(processed) +
                                 " messages processed in N seconds, giving R msgs/sec\n");
  // The database is expected in reverse order of the area, with the newest message on top, because
  // the next run takes the first record as the point at which to stop.
  EXPECT_EQ(read_file(database()),
            header_bytes() + record_c(f) + record_b(f) + record_bytes(fingerprint_of(f.a), f.a.arrived, route_of_point()) +
                filler_record());
  EXPECT_FALSE(fs::exists(area_dir() / "HOPRA2.TMP"));
}

TEST_P(ProcessTest, MessagesWithoutPackedDatesTakeTheirTextDates) {
  // Both packed dates 0: each message is dated by its text date, with -w as without, and not 1979.
  const Fixture f = fixture(now_);
  no_packed_dates_ = true;
  write_area({f.a, f.b, f.c});
  for (const bool written : {false, true}) {
    const std::string option = written ? "-w" : "without -w";
    fs::remove(database());
    const RunResult run = written ? process({"-q", "-w"}) : process({"-q"});
    EXPECT_EQ(run.exit_code, 0) << option << run.err;
    EXPECT_EQ(run.out, "") << option;
    EXPECT_EQ(read_file(database()), header_bytes() + record_c(f) + record_b(f) +
                                         record_bytes(fingerprint_of(f.a), f.a.arrived, route_of_point()) +
                                         filler_record())
        << option;
  }
}

TEST_P(ProcessTest, NewestRecordedMessageGoneRecordsNoMessageTwice) {
  // The newest recorded message (the stop message) has left the area: the run reads the whole area
  // and records only what the history doesn't hold. Two new messages of one fingerprint are both
  // recorded; a run that finds nothing new leaves the database as it was, purge and all.
  const Fixture f = fixture(now_);
  write_area({f.a, f.b, f.c});
  ASSERT_EQ(process({"-q"}).exit_code, 0);
  const std::string first = read_file(database());
  const std::string old_records = first.substr(32);

  rewrite_area({f.a, f.b});
  RunResult run = process({"-k0"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(masked(run.out), checking_line(old_program() ? 2 : 3) +
                                 "\b\b\b\b100%\n\n0 messages processed in N seconds, giving R msgs/sec\n");
  EXPECT_EQ(read_file(database()), first);

  const Message d{"Di", "All", "Fourth", now_ - DAY / 2, body("2:250/7", "250/7")};
  const Message twin{"Di", "All", "Fourth", now_ - DAY / 2, body("2:250/8", "250/8")};  // d's fingerprint
  rewrite_area({f.a, d, f.b, twin});
  run = process();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(masked(run.out), checking_line(old_program() ? 4 : 5) +
                                 "\b\b\b\b100%\n\n2 messages processed in N seconds, giving R msgs/sec\n");
  const std::string new_records = record_bytes(fingerprint_of(twin), twin.arrived, {{2, 250, 8, 0}, {2, 250, 300, 0}}) +
                                  record_bytes(fingerprint_of(d), d.arrived, {{2, 250, 7, 0}, {2, 250, 300, 0}});
  EXPECT_EQ(read_file(database()), header_bytes() + new_records + old_records);

  // The newest message is recorded again now: the next run stops at it.
  run = process({"-q"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(read_file(database()), header_bytes() + new_records + old_records);
}

TEST_P(ProcessTest, RunWithoutNewMessagesLeavesTheDatabaseAsItWas) {
  const Fixture f = fixture(now_);
  write_area({f.a, f.b, f.c});
  ASSERT_EQ(process().exit_code, 0);
  const std::string before = read_file(database());

  // With -k0 a purge would drop all three records, as they are older than the run. That the bytes
  // stay the same shows that without new messages the history is not rewritten at all.
  const RunResult run = process({"-k0"});  // nothing new: not even purged
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(masked(run.out), checking_line(old_program() ? 3 : 4) +
                                 "\b\b\b\b100%\n\n0 messages processed in N seconds, giving R msgs/sec\n");
  EXPECT_EQ(read_file(database()), before);
}

TEST_P(ProcessTest, NewRecordsComeFirstThenTheOldOnesThatSurviveThePurge) {
  const Fixture f = fixture(now_);
  write_area({f.a, f.b, f.c});
  // This route differs from the one the text of a would give. Finding it unchanged afterwards
  // shows that the old record was copied and the message not read again.
  const std::string old_a = record_bytes(fingerprint_of(f.a), f.a.arrived, {{0, 1, 1, 0}});
  // Six weeks is beyond the default time to keep, while the records two and three days old are
  // within it. Standing between two survivors, it also shows that copying goes on after a dropped
  // record.
  const std::string stale = record_bytes(0x5EED, now_ - 6 * 7 * DAY, {{0, 9, 9, 0}});
  // The previous run recorded b (its newest) and a; a stale record stands between them.
  write_file(database(), header_bytes(1, 0x5A) + record_b(f) + stale + old_a);

  RunResult run = process();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(masked(run.out), checking_line(old_program() ? 3 : 4) + "\b\b\b\b100%\n\n" +
                                 "1 old paths were removed!\n\n" +
                                 "1 messages processed in N seconds, giving R msgs/sec\n");
  std::string expected_header = header_bytes(1, 0x5A);
  // Reading stops at b, the first old record, so c is the one new message. It goes on top, the
  // survivors keep their order, and the reserved bytes 0x5A come over from the old header.
  EXPECT_EQ(read_file(database()), expected_header + record_c(f) + record_b(f) + old_a);
}

TEST_P(ProcessTest, PurgeKeepsARecordOnTheCutoffAndDropsOneASecondOlder) {
  const Fixture f = fixture(now_);
  write_area({f.a, f.b, f.c});
  // The run's clock stands at `start`: the cutoff lies KeepWeeks weeks before it, and only a record
  // dated before the cutoff goes.
  const int64_t start = now_ + 12345;
  const struct {
    const char* option;
    int64_t cutoff;
  } cases[] = {{"-k1", start - 7 * DAY}, {"-k0", start}, {"-k3", start - 21 * DAY}};
  for (const auto& c : cases) {
    // The three records differ by one second each around the cutoff. For -k3 it lies 21 * 86400 =
    // 1,814,400 seconds before start; the record on it stays and the one a second older goes.
    const std::string on = record_bytes(0x0002, c.cutoff, {{0, 9, 2, 0}});
    const std::string outside = record_bytes(0x0001, c.cutoff - 1, {{0, 9, 1, 0}});
    const std::string inside = record_bytes(0x0003, c.cutoff + 1, {{0, 9, 3, 0}});
    // Written afresh for each option, since the run before has put c on top. With b first again,
    // every case finds exactly one new message.
    write_file(database(), header_bytes() + record_b(f) + on + outside + inside);

    const RunResult run = process_at(start, {c.option});
    EXPECT_EQ(run.exit_code, 0) << c.option << run.err;
    // b itself, two days old, goes under -k0.
    const bool b_kept = f.b.arrived >= c.cutoff;
    EXPECT_EQ(masked(run.out), checking_line(old_program() ? 3 : 4) + "\b\b\b\b100%\n\n" +
                                   (b_kept ? "1" : "2") + " old paths were removed!\n\n" +
                                   "1 messages processed in N seconds, giving R msgs/sec\n")
        << c.option;
    EXPECT_EQ(read_file(database()), header_bytes() + record_c(f) + (b_kept ? record_b(f) : "") + on + inside)
        << c.option;
  }
}

// Waits until another process waits for the flock on `file` (as /proc/locks shows), at most 30 s.
bool wait_for_a_waiter(const fs::path& file) {
  struct stat status;
  if (stat(file.c_str(), &status) != 0) return false;
  // /proc/locks shows a file as major:minor:inode. With the colon before and the space after, the
  // whole number must match, so inode 12 is not found within 112.
  const std::string inode = ":" + std::to_string(status.st_ino) + " ";
  // 3000 rounds with a pause of 10 ms make the limit of 30 seconds. Reaching it gives false, so
  // the caller can still release the lock and let the test end.
  for (int i = 0; i < 3000; ++i) {
    std::istringstream locks(read_file("/proc/locks"));
    for (std::string line; std::getline(locks, line);)
      if (line.find(" -> FLOCK ") != std::string::npos && line.find(inode) != std::string::npos) return true;
    usleep(10000);
  }
  return false;
}

TEST_P(ProcessTest, RunWaitsForTheRunThatHoldsTheLockAndSaysSoUnlessQuiet) {
  const Fixture f = fixture(now_);
  write_area({f.a, f.b, f.c});
  // This run gives the database to compare with and also leaves the lock file in place. Removing
  // the database for each pass then makes the program read the whole area again, so the bytes must
  // match.
  ASSERT_EQ(process({"-q"}).exit_code, 0);
  const std::string alone = read_file(database());  // what a run makes that waits for nothing
  for (const bool quiet : {false, true}) {
    fs::remove(database());
    // Another run holds the lock; it lets go once this one waits for it.
    const int held = open(lock_file().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    // A flock belongs to the open file and lasts until its last descriptor is closed. O_CLOEXEC
    // keeps the started program from inheriting this one, which would leave the lock held after
    // the close below.
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    bool waited = false;
    // process() returns only when the program has ended, and the program waits for the lock, so
    // the release has to come from a second thread. It closes the descriptor even when no waiter
    // was seen.
    std::thread other([&] {
      waited = wait_for_a_waiter(lock_file());
      close(held);
    });
    const RunResult run = process(quiet ? std::vector<std::string>{"-q"} : std::vector<std::string>{});
    // The join comes before waited is read, as the thread writes it without any other
    // synchronisation.
    other.join();
    EXPECT_TRUE(waited) << "the run never waited for the lock";
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string waiting =
        "Waiting for another run on " + std::string(squish() ? "echo.PTH" : "echo\\PathData.Dat") + " ...\n";
    std::string expected = checking_line(old_program() ? 3 : 4) + "\b\b\b\b100%\n\n" +
                           std::to_string(squish() ? 4 : 3) + " messages processed in N seconds, giving R msgs/sec\n";
    // hopra2 lists the directory first, then takes the lock.
    expected.insert(old_program() ? expected.find("Checking") : 0, waiting);
    EXPECT_EQ(masked(run.out), quiet ? "" : expected);
    EXPECT_EQ(read_file(database()), alone);
  }
}

TEST_P(ProcessTest, ReportTakesNoLock) {
  const Fixture f = fixture(now_);
  write_area({f.a, f.b, f.c});
  ASSERT_EQ(process({"-q"}).exit_code, 0);
  // Opened without O_CREAT: the lock file has to be there already, left by the PROCESS run above.
  // The test then holds the lock while REPORT runs.
  const int held = open(lock_file().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  // The async policy makes the call start at once on its own thread. With a deferred call,
  // wait_for would not report ready and the run would begin only at get().
  auto report = std::async(std::launch::async, [&] {
    return test::run_program(program(), {"REPORT", area_argument(), "-q"}, dir_.path());
  });
  const bool finished = report.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  close(held);  // lets a run that waits go on, so that the test ends either way
  EXPECT_TRUE(finished) << "REPORT waited for the lock";
  EXPECT_EQ(report.get().exit_code, 0);
}

TEST_P(ProcessTest, HistoryThatCantBeReadIsNeverReplaced) {
  const Fixture f = fixture(now_);
  write_area({f.a});
  // A directory under the history's name exists but can't be read as a file. Taking it for a
  // missing history would begin a new one, so the run must end before it makes a temporary file.
  fs::create_directory(database());
  const RunResult run = process({"-q"});
  EXPECT_EQ(run.exit_code, 1);
  const std::string name = squish() ? "echo.PTH" : "echo\\PathData.Dat";
  EXPECT_EQ(run.err, "HOPRA: Unable to read the history file '" + name + "' (Is a directory); it is unchanged.\n");
  EXPECT_TRUE(fs::is_directory(database()));
  EXPECT_FALSE(fs::exists(area_dir() / "HOPRA2.TMP"));
}

TEST_P(ProcessTest, NewHistoryKeepsTheModeOfTheOld) {
  const Fixture f = fixture(now_);
  write_area({f.a, f.b});
  // The fingerprint matches no message of the area, so the whole area is read and the history is
  // certain to be rewritten. The record itself has no nodes and is dated now, which keeps it from
  // the purge.
  write_file(database(), header_bytes() + record_bytes(0x600D, now_, {}));
  // 0604 gives others more than the group, a mode a newly created file would hardly have by
  // default, so finding it afterwards points to the old file.
  ASSERT_EQ(chmod(database().c_str(), 0604), 0);
  ASSERT_EQ(process({"-q"}).exit_code, 0);
  EXPECT_EQ(fs::status(database()).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  EXPECT_TRUE(read_file(database()).starts_with(header_bytes() + record_b(f)));
}

TEST_P(ProcessTest, ManyWeeksToKeepKeepEverything) {
  const Fixture f = fixture(now_);
  write_area({f.a, f.b, f.c});
  // This record is dated 2 January 1970. 5000 weeks are 3,024,000,000 seconds, more than a signed
  // 32-bit value holds; subtracted from now in 64 bits, they put the cutoff before 1970 and the
  // record stays.
  const std::string ancient = record_bytes(0x5EED, 86400, {{0, 9, 9, 0}});
  write_file(database(), header_bytes() + record_b(f) + ancient);

  // 5000 weeks are more seconds than 32 bits hold: the cutoff still lies 96 years back.
  const RunResult run = process({"-k5000"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(read_file(database()), header_bytes() + record_c(f) + record_b(f) + ancient);
}

TEST_P(ProcessTest, StopMessageGoneFromTheAreaReadsTheWholeAreaAgain) {
  const Fixture f = fixture(now_);
  write_area({f.b});
  // The stop record stands for a message no longer in the area, so nothing matches while reading
  // back and the start of the area is reached. The old record is kept behind the new ones.
  const std::string gone = record_bytes(0x600D, now_ - DAY, {{0, 9, 9, 0}});
  write_file(database(), header_bytes() + gone);

  const RunResult run = process();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(read_file(database()), header_bytes() + record_b(f) + filler_record() + gone);
}

TEST_P(ProcessTest, WrongVersionOrEmptyDatabaseIsError7AndChangesNothing) {
  const Fixture f = fixture(now_);
  write_area({f.a});
  // The empty file is included because it must not pass for a missing history, which would be
  // created anew. In each case the bytes have to be the same after the run.
  for (const std::string& bytes : {header_bytes(0), header_bytes(2), std::string()}) {
    write_file(database(), bytes);
    const RunResult run = process({"-q"});
    EXPECT_EQ(run.exit_code, 1);
    const std::string name = squish() ? "echo.PTH" : "echo\\PathData.Dat";
    EXPECT_NE(run.err.find("*** Error 007\a ***\nHistory file '" + name + "' is the wrong version\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(read_file(database()), bytes);
    EXPECT_FALSE(fs::exists(area_dir() / "HOPRA2.TMP"));
  }
}

TEST_P(ProcessTest, QuietPrintsNothingAndVerboseEndsTheCheckingLine) {
  const Fixture f = fixture(now_);
  write_area({f.a, f.b});
  RunResult run = process({"-q"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");

  // Without this the second run would find nothing new and its counts would be 0.
  fs::remove(database());
  run = process({"-v"});
  EXPECT_EQ(run.exit_code, 0);
  const std::string top = "Top Node = 2:250/300.0\n\n";
  // The two messages have the numbers 2 and 3. hoprap gives the highest number, 3, or the three
  // messages of the Squish base with its filler, while hopra2 counts two files.
  const int total = old_program() ? 2 : 3;
  const int processed = squish() ? 3 : 2;
  // The line ends at once and no percentages follow.
  EXPECT_EQ(masked(run.out), top + checking_line(total) + "\n" + std::to_string(processed) +
                                 " messages processed in N seconds, giving R msgs/sec\n");
}

TEST_P(ProcessTest, TemporaryNameTakenByAFileOrDirectoryMovesToTheNext) {
  const Fixture f = fixture(now_);
  write_area({f.a});
  const fs::path dir = database().parent_path();
  // A name without extension and a directory in mixed case take numbers 2 and 3, which leaves
  // HOPRA4.TMP. It is gone after the run because it has become the database, whose first byte is
  // then the version.
  write_file(dir / "HOPRA2", "not ours");
  fs::create_directory(dir / "Hopra3");
  ASSERT_EQ(process().exit_code, 0);
  EXPECT_EQ(read_file(dir / "HOPRA2"), "not ours");
  EXPECT_FALSE(fs::exists(dir / "HOPRA4.TMP"));
  EXPECT_EQ(read_file(database()).substr(0, 1), "\x01");
}

TEST_P(ProcessTest, LeftoverTemporaryFileIsReplacedAndALinkIsNotFollowed) {
  const Fixture f = fixture(now_);
  write_area({f.a});
  const fs::path dir = database().parent_path();
  write_file(dir / "victim", "keep me");
  fs::create_symlink(dir / "victim", dir / "HOPRA2.TMP");
  ASSERT_EQ(process().exit_code, 0);
  EXPECT_EQ(read_file(dir / "victim"), "keep me");
  // symlink_status looks at the name itself and does not follow it, so a link left there would be
  // noticed even if its target were missing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "HOPRA2.TMP")));
  // The header's 32 bytes are followed by the route of a: 42 bytes for hoprap with its four nodes,
  // 34 for hopra2 with three. A Squish base adds 18 for the filler.
  EXPECT_EQ(read_file(database()).size(), 32 + record_bytes(0, 0, route_of_point()).size() + filler_record().size());
}

TEST_P(ProcessTest, DamagedRecordStopsTheRunAndChangesNothing) {
  const Fixture f = fixture(now_);
  write_area({f.a, f.b, f.c});
  // All 51 nodes are present, so the record is not cut short and the count alone, one above the
  // limit, makes it damaged.
  const std::string bad = le32(7) + le16(51) + le32(now_) + std::string(8 * 51, '\0');
  // The readable record b comes first and gives the stop fingerprint, and c is new. The damage is
  // thus met behind a good start, at byte 32 + 18 = 50, and the half-made new history must be
  // dropped.
  const std::string bytes = header_bytes() + record_b(f) + bad;
  write_file(database(), bytes);

  const RunResult run = process({"-q"});
  EXPECT_EQ(run.exit_code, 1);
  const std::string name = squish() ? "echo.PTH" : "echo\\PathData.Dat";
  const size_t offset = 32 + record_b(f).size();
  EXPECT_EQ(run.err, "HOPRA: History file '" + name + "' is damaged: the record at byte " + std::to_string(offset) +
                         " has a node count outside 0 to 50.\n");
  EXPECT_EQ(read_file(database()), bytes);
  EXPECT_FALSE(fs::exists(database().parent_path() / "HOPRA2.TMP"));
}

TEST_P(ProcessTest, RouteBeyondTheLimitIsLeftOutAndTheRunGoesOn) {
  const Fixture f = fixture(now_);
  // Builds "250/1 2 3 ... 50", where a number alone keeps the net before it. The origin is the
  // same node as 250/1, so this makes 50 nodes, and the run's own address would be the 51st.
  std::string path = "250/1";
  for (int node = 2; node <= 50; ++node) path += " " + std::to_string(node);
  const Message longest{"Dee", "All", "Far", now_ - DAY, body("2:250/1", path)};
  write_area({f.a, longest, f.b});  // numbers 2, 3 and 4
  const std::string old = record_bytes(0x600D, now_, {});
  write_file(database(), header_bytes() + old);

  const RunResult run = process();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const int total = old_program() ? 3 : 4;
  const int processed = squish() ? 3 : 2;
  // The notice follows the "  0%" on the same line and ends it. The message left out still counts
  // in the total but not among the processed ones.
  EXPECT_EQ(masked(run.out), checking_line(total) + "Message 3 has more than 50 nodes in its path: left out\n" +
                                 "\b\b\b\b100%\n\n" + std::to_string(processed) +
                                 " messages processed in N seconds, giving R msgs/sec\n");
  const std::string after = header_bytes() + record_b(f) +
                            record_bytes(fingerprint_of(f.a), f.a.arrived, route_of_point()) + filler_record() + old;
  EXPECT_EQ(read_file(database()), after);

  // Quiet says nothing of it; and once a newer message is recorded, the left-out one is not read again.
  fs::remove(database());
  const RunResult quiet = process({"-q"});
  EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  // The database was removed before this run, so the old record is cut from the end of the
  // expected bytes; the new records are the same as before.
  EXPECT_EQ(read_file(database()), after.substr(0, after.size() - old.size()));
}

// A text longer than what is held of it at once is read from its end: the route of the origin line and
// the ^APATH: lines after it. Where they can't be found that way (a NUL first ends the search for the
// origin line at once), the message is left out with a line that names it.
TEST_P(ProcessTest, LongTextsAreReadFromTheirEndOrLeftOut) {
  const Fixture f = fixture(now_);
  // 5 << 20 is 5,242,880 bytes, put in front of the route lines so that they lie far from the
  // start of the text.
  const std::string filler(5 << 20, 'x');
  const Message found{"Eve", "All", "Long", now_ - DAY, filler + "\r" + body("2:250/100.5", "250/100 200")};
  // The NUL is added as a string of length 1, since a literal "\0" would be taken as empty. It
  // stands at the very start, ahead of the filler and the route lines.
  const Message lost{"Fay", "All", "Longer", now_ - DAY, std::string(1, '\0') + filler + body("2:250/9", "250/9")};
  write_area({f.a, found, lost});  // numbers 2, 3 and 4

  const RunResult run = process();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const int total = old_program() ? 3 : 4;
  const int processed = squish() ? 3 : 2;
  EXPECT_EQ(masked(run.out), checking_line(total) + "Message 4 of " + std::to_string(lost.body.size()) +
                                 " bytes is too long to read its path: left out\n" + "\b\b\b\b100%\n\n" +
                                 std::to_string(processed) + " messages processed in N seconds, giving R msgs/sec\n");
  // The long message gets the same route as a, whose text has the same origin and path, so its
  // length makes no difference to the record. The lost one leaves no record.
  EXPECT_EQ(read_file(database()), header_bytes() +
                                       record_bytes(fingerprint_of(found), found.arrived, route_of_point()) +
                                       record_bytes(fingerprint_of(f.a), f.a.arrived, route_of_point()) +
                                       filler_record());
}

// hoprap's *.MSG areas, which it reads by number.
class MsgNumbersTest : public ProcessTest {};

TEST_P(MsgNumbersTest, AFileOfTheHighestNumberCostsNoVisitOfEveryNumberBelowIt) {
  const Fixture f = fixture(now_);
  write_area({f.a, f.b, f.c});
  ASSERT_EQ(process({"-q"}).exit_code, 0);
  const std::string history = read_file(database());
  fs::remove(database());
  write_file(area_dir() / "2147483647.MSG", "");  // no message: passed over
  ASSERT_TRUE(area_writer::date_back((area_dir() / "2147483647.MSG").string()));  // nor one being written
  // A CPU limit ends a run that visits every number up to 2147483647 (a minute or more) early.
  const RunResult run = test::run_program(
      "/usr/bin/prlimit", {"--cpu=20", program(), "PROCESS", area_argument(), "-a2:250/300"}, dir_.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(masked(run.out), checking_line(2147483647) + "\b\b\b\b100%\n\n3 messages processed in N seconds, giving R msgs/sec\n");
  EXPECT_EQ(read_file(database()), history);
}

INSTANTIATE_TEST_SUITE_P(Areas, MsgNumbersTest, ::testing::Values(Kind::hoprap_msg), kind_name);

// Runs each TEST_P above once for each of the three kinds. A new Kind has to be added here and in
// kind_name, and the helpers have to know its names and counts.
INSTANTIATE_TEST_SUITE_P(Areas, ProcessTest,
                         ::testing::Values(Kind::hoprap_msg, Kind::hoprap_squish, Kind::hopra2_msg), kind_name);

TEST(ProcessProgressTest, PercentagesEveryTenRecordsOfTheHighestNumber) {
  setenv("TZ", "UTC", 1);
  tzset();
  test::ScratchDir dir;
  fs::create_directories(dir.path() / "echo");
  MessageToWrite m;
  m.date_text = "01 Jan 93  12:00:00";  // no packed dates: the text date is taken
  m.text = "Short text\r";
  for (uint32_t number = 76; number <= 100; ++number) {
    m.subject = "Message " + std::to_string(number);
    ASSERT_TRUE(area_writer::write_msg_file((dir.path() / "echo").string(), number, m));
  }
  const RunResult run = test::run_program(test::hoprap_path(), {"PROCESS", "echo"}, dir.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ProcessTest::masked(run.out),
            "Checking 100 messages in echo\\..   0%\b\b\b\b 10%\b\b\b\b 20%\b\b\b\b100%\n\n"
            "25 messages processed in N seconds, giving R msgs/sec\n");
}
}  // namespace
}  // namespace hopra
