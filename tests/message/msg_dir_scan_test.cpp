// The *.MSG directory scan of hopra2: the number rule on file names, the directory, the console lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "capture.h"
#include "base/settings.h"
#include "message/area.h"
#include "message/msg_dir_scan.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace hopra {
namespace {

// Creates files with chosen names, scans their directory and compares the numbers kept, their
// order and the exact console text. Each scan goes through one helper, which turns an argument
// into an area, hands that area's name to scan_msg_dir and captures what is printed, so a test
// gets the three results in one value. The edition, the verbose and quiet settings and the current
// directory belong to the whole process, so a test sets them before it scans.
struct Scan {
  std::vector<int16_t> numbers;
  std::string out;
  std::string directory;  // the directory scanned: the area's name
};

// Scans the area of the argument `argument`, as hopra2's PROCESS does.
Scan scan(const std::string& argument) {
  const Area area = area_of(argument.c_str());
  Scan result;
  result.directory = area.name;
  result.out = test::capture_stdout([&] { result.numbers = scan_msg_dir(area.name); });
  return result;
}

void make_files(const std::filesystem::path& directory, const std::vector<std::string>& names) {
  for (const std::string& name : names) test::write_file(directory / name, "");
}

class MsgDirScanTest : public test::DefaultSettings<> {
 protected:
  test::ScratchDir scratch_;
};

// A number is read from the digits at the start of the name, wrapped to 16 bits, and kept only
// from 2 up. So 65538 becomes 65538 - 65536 = 2 and stays, while 40000 becomes -25536 and is
// dropped. Both still count as past 32767, because that count looks at the number before it wraps.
// Two names with the same number give two entries, as 12.MSG and 012.MSG do.
TEST_F(MsgDirScanTest, NumbersOfTheMessageFiles) {
  const struct {
    const char* name;
    std::vector<std::string> files;
    std::vector<int16_t> numbers;
    size_t past_16_bits = 0;  // files numbered past 32767, which the scan counts on the console
  } cases[] = {
      {"1 is left out", {"1.MSG", "2.MSG", "10.MSG"}, {2, 10}},
      {"leading zero", {"12.MSG", "012.MSG"}, {12, 12}},
      {"digits up to the first other byte", {"12A.MSG", "ABC.MSG"}, {12}},
      {"sign, blank and 16-bit wrap", {"40000.MSG", "0.MSG", "-5.MSG", "65538.MSG", "+7.MSG", " 8.MSG"}, {2, 7, 8}, 2},
      {"case-blind pattern", {"5.msg", "6.Msg", "7.MSG", "8.txt", "9.MSG.bak", "10msg"}, {5, 6, 7}},
      {"ascending order", {"300.MSG", "20.MSG", "1000.MSG", "4.MSG"}, {4, 20, 300, 1000}},
      // Numbers of several spellings, wrapped ones among them, and names of other forms, all in one order.
      {"ascending order of every kind",
       {"9.msg", "65545.MSG", "3.MSG", "65539.Msg", "30.mSg", "004.MSG", "7x.msg", "65536.MSG", "98304.MSG",
        "131080.msg"},
       {3, 3, 4, 7, 8, 9, 9, 30}, 5},
      // Twenty wraps, each to a lower number: as many runs, sorted all the same.
      {"a run a wrap", [] {
         std::vector<std::string> names;
         // The step k = 1 gives 65536 + 99, which wraps to 99, and k = 19 wraps to 81. The numbers
         // therefore run from 100 down to 81 as k grows. Only k = 0 needs no wrap, which leaves 19
         // files for the console count.
         for (int k = 0; k < 20; ++k) names.push_back(std::to_string(k * 65536 + 100 - k) + ".MSG");
         return names;
       }(),
       [] {
         std::vector<int16_t> numbers;
         for (int16_t n = 81; n <= 100; ++n) numbers.push_back(n);
         return numbers;
       }(), 19},
      {"no message files", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a directory of its own, since a file left from another case would add
    // numbers.
    const test::ScratchDir area;
    make_files(area.path(), c.files);
    const Scan result = scan(area.path().string());
    EXPECT_EQ(result.numbers, c.numbers);
    const std::string past =
        c.past_16_bits == 0 ? ""
                            : std::to_string(c.past_16_bits) +
                                  " message files are numbered past 32767: this program can't read them, hoprap "
                                  "reads them\n";
    EXPECT_EQ(result.out, "Searching for messages in " + area.path().string() + "\\ ..\n" + past);
    EXPECT_EQ(result.directory, area.path().string() + "\\");
  }
}

TEST_F(MsgDirScanTest, DirectoriesAreNotMessages) {
  // The name fits the pattern and has a valid number, so only its being a directory can keep 15
  // out of the result.
  std::filesystem::create_directory(scratch_.path() / "15.MSG");
  make_files(scratch_.path(), {"16.MSG"});
  EXPECT_EQ(scan(scratch_.path().string()).numbers, std::vector<int16_t>{16});
}

TEST_F(MsgDirScanTest, MissingDirectoryOrAFileIsError4NamingIt) {
  test::write_file(scratch_.path() / "file", "");
  ProgramEdition = Edition::hopra2;
  const std::pair<std::string, std::string> cases[] = {
      {"no-such-area", "No such file or directory"}, {"file", "Not a directory"}, {"file\\", "Not a directory"}};
  for (const auto& [name, reason] : cases) {
    SCOPED_TRACE(name);
    const std::string area = (scratch_.path() / name).string();
    // The message shows the directory with one closing backslash, so an argument that already ends
    // in one gets no second.
    const std::string shown = area.ends_with("\\") ? area : area + "\\";
    std::string pattern;
    // The expected text is a regular expression, so backslashes and dots of the path are escaped
    // to match only themselves.
    for (const char c : shown) pattern += std::string(c == '\\' || c == '.' ? "\\" : "") + c;
    // The scan ends the process with code 1, so it runs in a child process, and the pattern is
    // matched against what that child writes to stderr.
    EXPECT_EXIT(scan(area), ::testing::ExitedWithCode(1),
                "^HOPRA: \\*\\*\\* Error 004\a \\*\\*\\*\nUnable to open the file '" + pattern + "'\n" + reason + "\n$");
  }
  ProgramEdition = Edition::hoprap;
}

TEST_F(MsgDirScanTest, DirectoryNameRule) {
  std::filesystem::create_directory(scratch_.path() / "area");
  // The two directories hold different numbers, so the result tells which one was scanned: 3 for
  // the area, 4 for the current directory.
  make_files(scratch_.path() / "area", {"3.MSG"});
  make_files(scratch_.path(), {"4.MSG"});
  const std::filesystem::path before = std::filesystem::current_path();
  // The arguments below are relative, so they depend on this change, and the old directory is put
  // back at the end for the tests that follow.
  std::filesystem::current_path(scratch_.path());
  const struct {
    const char* argument;
    const char* msg_dir;
    std::vector<int16_t> numbers;
  } cases[] = {
      {"area", "area\\", {3}},
      {"area\\", "area\\", {3}},
      {"C:area", "C:area\\", {3}},
      {"C:", "C:", {4}},  // a drive letter names its current directory
      {"", "", {4}},      // an empty argument: the current directory
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    const Scan result = scan(c.argument);
    EXPECT_EQ(result.directory, c.msg_dir);
    EXPECT_EQ(result.numbers, c.numbers);
    EXPECT_EQ(result.out, std::string("Searching for messages in ") + c.msg_dir + " ..\n");
  }
  std::filesystem::current_path(before);
}

std::vector<std::string> numbered_files(int first, int count) {
  std::vector<std::string> names;
  for (int n = first; n < first + count; ++n) names.push_back(std::to_string(n) + ".MSG");
  return names;
}

// The list has room for 50 numbers and grows by 50. With 101 files the 51st entry raises it to 100
// and the 101st to 150. The size alone doesn't show this: 100 numbers fit in 100 places, yet a
// dropped name after them causes a second step.
TEST_F(MsgDirScanTest, GrowthOfTheListUnderVerbose) {
  const struct {
    const char* name;
    std::vector<std::string> files;
    std::string growth;
  } cases[] = {
      {"50 files", numbered_files(100, 50), ""},
      {"51 files", numbered_files(100, 51), "Increasing Msgs from 50 to 100\n"},
      {"101 files", numbered_files(100, 101),
       "Increasing Msgs from 50 to 100\nIncreasing Msgs from 100 to 150\n"},
      // The list grows when another entry arrives while it is full, whether or not that one is kept.
      {"50 numbers and a name without one", [] {
         std::vector<std::string> names = numbered_files(100, 50);
         names.push_back("ABC.MSG");
         return names;
       }(), "Increasing Msgs from 50 to 100\n"},
      // Entries come in byte order: one left out that comes before the 50 kept doesn't grow it.
      {"a name left out before 50 numbers", [] {
         std::vector<std::string> names = numbered_files(100, 50);
         names.push_back("1.MSG");
         return names;
       }(), ""},
      {"100 numbers between two names left out", [] {
         std::vector<std::string> names = numbered_files(100, 100);
         names.push_back("0.msg");
         names.push_back("zz.Msg");
         return names;
       }(), "Increasing Msgs from 50 to 100\nIncreasing Msgs from 100 to 150\n"},
  };
  Verbose = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ScratchDir area;
    make_files(area.path(), c.files);
    const Scan result = scan(area.path().string());
    EXPECT_EQ(result.out, "Searching for messages in " + area.path().string() + "\\ ..\n" + c.growth);
    // Taking the front of an empty list is undefined, so the test stops here if nothing was found.
    ASSERT_FALSE(result.numbers.empty());
    EXPECT_EQ(result.numbers.front(), 100);
    size_t left_out = 0;
    // Counts the names the scan must drop: those that don't start with a digit from 1 to 9, and
    // 1.MSG itself. This holds for the names used in this test, not for names in general, where a
    // sign or a leading zero can still give a number.
    for (const std::string& file : c.files) left_out += file[0] < '1' || file[0] > '9' || file == "1.MSG";
    EXPECT_EQ(result.numbers.size(), c.files.size() - left_out);
  }
}

TEST_F(MsgDirScanTest, QuietPrintsNothing) {
  make_files(scratch_.path(), numbered_files(2, 51));
  Quiet = 1;
  const Scan result = scan(scratch_.path().string());
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.numbers.size(), 51u);
}

}  // namespace
}  // namespace hopra
