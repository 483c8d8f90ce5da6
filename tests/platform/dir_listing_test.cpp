// Tests of a directory listed once: message files as numbers, the other names, lookups without regard
// to case, the layer's own changes, and the listing kept for a run.
#include "platform/dir_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/host_fs.h"
#include "support/test_support.h"

namespace hopra::platform {
namespace {

namespace fs = std::filesystem;

std::vector<uint32_t> numbers_of(const MessageNumbers& numbers) {
  std::vector<uint32_t> out;
  numbers.for_each([&out](uint32_t n) { out.push_back(n); });
  return out;
}

TEST(MessageNumbersTest, DenseAndSparseSetsHoldTheSameNumbers) {
  // Each case: numbers added in the order given; the set, its highest number and its members must
  // come out the same whichever form it takes (numbers far apart turn the bitmap into a list).
  const std::vector<std::vector<uint32_t>> cases = {
      {},
      {1},
      {64, 63, 65, 1, 127, 128},
      {5, 4'000'000, 7},                           // the list from the second number on
      {2'147'483'647, 1, 2},                       // the highest message number first
      {100'000, 3, 99'999, 50'000, 100'000 - 64},  // dense enough for the bitmap
  };
  for (const std::vector<uint32_t>& added : cases) {
    MessageNumbers numbers;
    for (const uint32_t n : added) numbers.add(n);
    numbers.finish();
    const std::set<uint32_t> expected(added.begin(), added.end());
    EXPECT_EQ(numbers_of(numbers), std::vector<uint32_t>(expected.begin(), expected.end()));
    EXPECT_EQ(numbers.size(), expected.size());
    EXPECT_EQ(numbers.highest(), expected.empty() ? 0u : *expected.rbegin());
    for (const uint32_t n : expected) {
      EXPECT_TRUE(numbers.contains(n)) << n;
      EXPECT_FALSE(numbers.contains(n + 1) && !expected.count(n + 1)) << n + 1;
    }
    EXPECT_FALSE(numbers.contains(0));
    // Taken away and added again, after the listing (in place, in order).
    for (const uint32_t n : expected) {
      numbers.remove(n);
      EXPECT_FALSE(numbers.contains(n)) << n;
      numbers.remove(n);
      numbers.add(n);
      numbers.add(n);
      EXPECT_TRUE(numbers.contains(n)) << n;
    }
    EXPECT_EQ(numbers_of(numbers), std::vector<uint32_t>(expected.begin(), expected.end()));
    EXPECT_EQ(numbers.size(), expected.size());
  }
}

TEST(MessageFileNameTest, NumbersFrom1To2147483647WithoutLeadingZerosAndMsgInAnyCase) {
  const struct {
    const char* name;
    bool message;
    uint32_t number;
    int spelling;
  } cases[] = {
      {"12.MSG", true, 12, 0},         {"12.msg", true, 12, 7},     {"12.Msg", true, 12, 3},
      {"12.mSg", true, 12, 5},         {"2147483647.MSG", true, 2'147'483'647, 0},
      {"2147483648.MSG", false, 0, 0}, {"012.MSG", false, 0, 0},    {"0.MSG", false, 0, 0},
      {"12.MSGX", false, 0, 0},        {"12A.MSG", false, 0, 0},    {".MSG", false, 0, 0},
      {"12.MSH", false, 0, 0},         {"12MSG", false, 0, 0},      {"99999999999999999999.MSG", false, 0, 0},
  };
  for (const auto& c : cases) {
    uint32_t number = 0;
    int spelling = -1;
    EXPECT_EQ(message_file_name(c.name, number, spelling), c.message) << c.name;
    if (!c.message) continue;
    EXPECT_EQ(number, c.number) << c.name;
    EXPECT_EQ(spelling, c.spelling) << c.name;
    EXPECT_EQ(std::to_string(number) + msg_extension(spelling), c.name);
  }
}

class DirectoryListingTest : public ::testing::Test {
 protected:
  void make_file(const std::string& leaf) const { test::write_file(dir_.path() / leaf, "x"); }
  std::string dir() const { return dir_.path().string(); }

  test::ScratchDir dir_;
};

TEST_F(DirectoryListingTest, MessageFilesAreNumbersAndTheOtherEntriesNames) {
  for (const char* leaf : {"2.MSG", "3.msg", "3.MSG", "10.Msg", "012.MSG", "0.MSG", "12A.MSG", "PathData.Dat",
                           "target.txt"}) {
    make_file(leaf);
  }
  fs::create_directory(dir_.path() / "7.MSG");                   // not a regular file
  fs::create_symlink("target.txt", dir_.path() / "8.MSG");       // a link to one: a message file
  fs::create_symlink("7.MSG", dir_.path() / "9.MSG");            // a link to a directory: not one
  ASSERT_EQ(mkfifo((dir_.path() / "11.MSG").c_str(), 0600), 0);  // nor is a FIFO

  const std::unique_ptr<DirectoryListing> listing = DirectoryListing::read(dir());
  ASSERT_NE(listing, nullptr);
  std::map<int, std::vector<uint32_t>> by_spelling;
  for (int s = 0; s < MSG_SPELLINGS; ++s) {
    if (listing->message_numbers(s).size() != 0) by_spelling[s] = numbers_of(listing->message_numbers(s));
  }
  const std::map<int, std::vector<uint32_t>> expected = {{0, {2, 3, 8}}, {3, {10}}, {7, {3}}};
  EXPECT_EQ(by_spelling, expected);
  std::map<std::string, bool> others;
  listing->for_each_other([&others](std::string_view name, bool regular) { others[std::string(name)] = regular; });
  const std::map<std::string, bool> expected_others = {
      {"012.MSG", true}, {"0.MSG", true}, {"12A.MSG", true}, {"PathData.Dat", true}, {"target.txt", true},
      {"7.MSG", false},  {"9.MSG", false}, {"11.MSG", false}};
  EXPECT_EQ(others, expected_others);
  EXPECT_GE(listing->descriptor(), 0);
  EXPECT_EQ(DirectoryListing::read(dir() + "/missing"), nullptr);
}

// A tosser creating message files while the directory is listed: the listing hook creates the next
// message file after each of the first `creations` listings.
int Creations = 0;
int Listings = 0;
void create_while_listed(int dir_fd) {
  ++Listings;
  if (Listings > Creations) return;
  const std::string name = std::to_string(100 + Listings) + ".MSG";
  const int fd = openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

TEST_F(DirectoryListingTest, AListingTakenWhileTheDirectoryChangedIsTakenAgain) {
  make_file("2.MSG");
  struct Case {
    int creations;  // listings during which a file is created
    int listings;   // the listings taken
    bool held_still;
  };
  for (const Case c : {Case{0, 1, true}, Case{1, 2, true}, Case{LISTING_TRIES - 1, LISTING_TRIES, true},
                       Case{LISTING_TRIES, LISTING_TRIES, false}}) {
    SCOPED_TRACE(c.creations);
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      if (entry.path().filename() != "2.MSG") fs::remove(entry.path());
    Creations = c.creations;
    Listings = 0;
    set_listing_hook(&create_while_listed);
    const std::unique_ptr<DirectoryListing> listing = DirectoryListing::read(dir());
    set_listing_hook(nullptr);
    ASSERT_NE(listing, nullptr);
    EXPECT_EQ(Listings, c.listings);
    EXPECT_EQ(listing->held_still(), c.held_still);
    // What the last listing holds: every file created before it began.
    std::vector<uint32_t> expected = {2};
    for (int n = 1; n < c.listings; ++n) expected.push_back(static_cast<uint32_t>(100 + n));
    EXPECT_EQ(numbers_of(listing->message_numbers(0)), expected);
  }
}

TEST(CoarseTimeTest, AWholeSecondTimeWithinTheMarginOfTheClockIsWaitedOut) {
  constexpr time_t NOW = 1'800'000'000;
  constexpr long HALF = 500'000'000;
  struct Case {
    timespec mtime;
    timespec now;
    int64_t left_ms;
  };
  for (const Case c : {
           Case{{NOW, 0}, {NOW, 0}, COARSE_TIME_MARGIN_MS},             // this very tick
           Case{{NOW, 0}, {NOW, HALF}, COARSE_TIME_MARGIN_MS - 500},
           Case{{NOW - 1, 0}, {NOW, HALF}, COARSE_TIME_MARGIN_MS - 1500},
           Case{{NOW - 2, 0}, {NOW, 0}, 0},                             // past the margin
           Case{{NOW + 1, 0}, {NOW, 0}, COARSE_TIME_MARGIN_MS},         // a little ahead
           Case{{NOW + 3, 0}, {NOW, 0}, 0},                             // far ahead: another clock
           Case{{NOW, 1}, {NOW, 0}, 0},                                 // a fine time
           Case{{NOW - 3600, 0}, {NOW, 0}, 0},
       }) {
    EXPECT_EQ(coarse_time_left_ms(c.mtime, c.now), c.left_ms) << c.mtime.tv_sec - NOW << " " << c.now.tv_nsec;
  }
}

int64_t Waited = -1;
int Waits = 0;
void record_wait(int64_t milliseconds) {
  Waited = milliseconds;
  ++Waits;
}

TEST_F(DirectoryListingTest, ADirectoryOfCoarseTimesChangedThisTickIsListedAgainAfterOneWait) {
  make_file("2.MSG");
  // The directory's time a whole second, the clock's: as a file system of whole seconds shows a
  // change made a moment ago.
  // (A moved clock, faketime's, may move the times set or seen apart from the clock: the time set is
  // the one seen as the clock's.)
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const auto date_dir = [this](timespec when) {
    const timespec times[2] = {when, when};
    return utimensat(AT_FDCWD, dir().c_str(), times, 0) == 0;
  };
  ASSERT_TRUE(date_dir({now.tv_sec, 0}));
  struct stat seen {};
  ASSERT_EQ(stat(dir().c_str(), &seen), 0);
  ASSERT_TRUE(date_dir({now.tv_sec - (seen.st_mtim.tv_sec - now.tv_sec), 0}));
  set_listing_wait(&record_wait);
  Waits = 0;
  Creations = 0;
  Listings = 0;
  set_listing_hook(&create_while_listed);
  const std::unique_ptr<DirectoryListing> listing = DirectoryListing::read(dir());
  EXPECT_EQ(Listings, 2);
  EXPECT_EQ(Waits, 1);
  EXPECT_GT(Waited, 0);
  EXPECT_LE(Waited, COARSE_TIME_MARGIN_MS);
  ASSERT_NE(listing, nullptr);
  EXPECT_TRUE(listing->held_still());
  // Once a process: every directory listed after the wait is older than it.
  Listings = 0;
  const std::unique_ptr<DirectoryListing> again = DirectoryListing::read(dir());
  EXPECT_EQ(Listings, 1);
  EXPECT_EQ(Waits, 1);
  // A directory of fine times is never waited for.
  set_listing_wait(&record_wait);
  ASSERT_TRUE(date_dir({now.tv_sec - (seen.st_mtim.tv_sec - now.tv_sec), 1}));
  Listings = 0;
  const std::unique_ptr<DirectoryListing> fine_listing = DirectoryListing::read(dir());
  set_listing_hook(nullptr);
  set_listing_wait(nullptr);
  EXPECT_EQ(Listings, 1);
  EXPECT_EQ(Waits, 1);
}

TEST_F(DirectoryListingTest, LookupFindsTheFirstInByteOrderOfTheNamesEqualIgnoringCase) {
  for (const char* leaf : {"3.msg", "3.Msg", "PathData.Dat", "pathdata.dat", "Hopra2.tmp"}) make_file(leaf);
  fs::create_directory(dir_.path() / "5.MSG");
  make_file("5.msg");
  const std::unique_ptr<DirectoryListing> listing = DirectoryListing::read(dir());
  ASSERT_NE(listing, nullptr);
  const struct {
    const char* name;
    const char* found;  // null: none
  } cases[] = {
      {"3.MSG", "3.Msg"},        {"3.msg", "3.Msg"},  // the first in byte order, not the exact one
      {"5.MSG", "5.MSG"},        {"5.msg", "5.MSG"},  // a directory before a message file
      {"PATHDATA.DAT", "PathData.Dat"}, {"hopra2.TMP", "Hopra2.tmp"}, {"HOPRA2", nullptr},
      {"4.MSG", nullptr},        {"03.MSG", nullptr},
  };
  for (const auto& c : cases) {
    const std::string* found = listing->find(c.name);
    if (c.found) {
      ASSERT_NE(found, nullptr) << c.name;
      EXPECT_EQ(*found, c.found) << c.name;
    } else {
      EXPECT_EQ(found, nullptr) << c.name << " found " << *found;
    }
  }
}

TEST_F(DirectoryListingTest, RefreshTakesInWhatStandsAtANameNow) {
  make_file("5.MSG");
  make_file("Data.TXT");
  const std::unique_ptr<DirectoryListing> listing = DirectoryListing::read(dir());
  ASSERT_NE(listing, nullptr);
  // Changes made behind the listing's back, each then told to it by name.
  fs::remove(dir_.path() / "5.MSG");
  make_file("6.msg");
  fs::rename(dir_.path() / "Data.TXT", dir_.path() / "data.new");
  fs::create_directory(dir_.path() / "7.MSG");
  for (const char* leaf : {"5.MSG", "6.msg", "Data.TXT", "data.new", "7.MSG"}) listing->refresh(leaf);
  EXPECT_FALSE(listing->message_numbers(0).contains(5));
  EXPECT_TRUE(listing->message_numbers(7).contains(6));
  EXPECT_FALSE(listing->message_numbers(0).contains(7));
  EXPECT_EQ(listing->find("DATA.TXT"), nullptr);
  ASSERT_NE(listing->find("DATA.NEW"), nullptr);
  EXPECT_EQ(*listing->find("DATA.NEW"), "data.new");
  ASSERT_NE(listing->find("7.msg"), nullptr);
  EXPECT_EQ(*listing->find("7.msg"), "7.MSG");
  // Told twice, it stays one entry.
  listing->refresh("data.new");
  int seen = 0;
  listing->for_each_other([&seen](std::string_view name, bool) { seen += name == "data.new"; });
  EXPECT_EQ(seen, 1);
}

// The changes whose outcome the layer knows are taken in without a look at the directory: what the
// listing says of each name afterwards is what it held, moved (a directory stays no regular file, a
// message file renamed to another name is a regular file of that name); a name it doesn't hold is
// looked at.
TEST_F(DirectoryListingTest, KnownChangesMoveWhatTheListingHeld) {
  make_file("8.MSG");
  make_file("PathData.Dat");
  fs::create_directory(dir_.path() / "Sub");
  const std::unique_ptr<DirectoryListing> listing = DirectoryListing::read(dir());
  ASSERT_NE(listing, nullptr);
  const auto others = [&listing] {
    std::map<std::string, bool> entries;
    listing->for_each_other([&entries](std::string_view name, bool regular) { entries[std::string(name)] = regular; });
    return entries;
  };
  listing->created("HOPRA2.TMP");
  listing->created("HOPRA2.TMP");  // told twice, one entry
  listing->renamed("HOPRA2.TMP", "PathData.Dat");
  listing->renamed("Sub", "Other");
  listing->renamed("8.MSG", "8.old");
  // Made behind the listing's back, then told as renamed: not held, so looked at.
  make_file("late.new");
  listing->renamed("late", "late.new");
  EXPECT_EQ(others(), (std::map<std::string, bool>{
                          {"8.old", true}, {"Other", false}, {"PathData.Dat", true}, {"late.new", true}}));
  EXPECT_FALSE(listing->message_numbers(0).contains(8));
  listing->renamed("8.old", "9.MSG");
  EXPECT_TRUE(listing->message_numbers(0).contains(9));
  EXPECT_EQ(others().count("8.old"), 0u);
}

TEST_F(DirectoryListingTest, KeptListingAnswersTheLookupsOfItsDirectoryAndTakesTheLayersChanges) {
  make_file("pathdata.dat");
  const std::string area = "X:" + dir() + "\\";
  {
    const KeptListing kept = keep_listing(area);
    ASSERT_NE(kept.get(), nullptr);
    EXPECT_EQ(listing_of(area).get(), kept.get());
    EXPECT_EQ(host_path(area + "PATHDATA.DAT"), dir() + "/pathdata.dat");
    // Made behind the layer's back: not seen while the listing is kept.
    make_file("hopra2");
    EXPECT_EQ(host_path(area + "HOPRA2"), dir() + "/HOPRA2");
    EXPECT_EQ(presence(area + "HOPRA2"), Presence::absent);
    // The layer's own changes are.
    FILE* created = create_new_file(area + "Hopra3.Tmp");
    ASSERT_NE(created, nullptr);
    std::fputs("new", created);
    std::fclose(created);
    EXPECT_EQ(host_path(area + "HOPRA3.TMP"), dir() + "/Hopra3.Tmp");
    ASSERT_TRUE(rename_file(area + "hopra3.tmp", area + "PathData.Dat"));
    EXPECT_EQ(host_path(area + "HOPRA3.TMP"), dir() + "/HOPRA3.TMP");
    EXPECT_EQ(host_path(area + "PATHDATA.DAT"), dir() + "/pathdata.dat");
    EXPECT_EQ(test::read_file(dir_.path() / "pathdata.dat"), "new");
    ASSERT_TRUE(remove_file(area + "PATHDATA.DAT"));
    EXPECT_EQ(host_path(area + "PATHDATA.DAT"), dir() + "/PATHDATA.DAT");
  }
  // Read again while kept: what was made behind its back is seen.
  {
    const KeptListing kept = keep_listing(area);
    make_file("late.msg");
    EXPECT_EQ(host_path(area + "LATE.MSG"), dir() + "/LATE.MSG");
    reread_kept_listings();
    EXPECT_EQ(host_path(area + "LATE.MSG"), dir() + "/late.msg");
    EXPECT_TRUE(listing_of(area)->message_numbers(0).size() == 0);
  }
  // Released: the directory is looked at again.
  EXPECT_EQ(host_path(area + "HOPRA2"), dir() + "/hopra2");
  EXPECT_NE(listing_of(area), nullptr);
}

// A keep inside another shares the outer listing, which stays kept until the outer one goes; the
// leftovers beside a name in a kept directory are found among the listing's names: one made behind the
// listing's back waits for the next run, one held locked stays.
TEST_F(DirectoryListingTest, NestedKeepSharesTheListingAndLeftoversComeFromIt) {
  const std::string area = "X:" + dir() + "\\";
  make_file("Msg-Path.Pth.abc123");
  make_file("Msg-Path.Pth.held01");
  const int held = ::open((dir_.path() / "Msg-Path.Pth.held01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  {
    const KeptListing outer = keep_listing(area);
    ASSERT_NE(outer.get(), nullptr);
    {
      const KeptListing inner = keep_listing(area);
      EXPECT_EQ(inner.get(), outer.get());
    }
    EXPECT_EQ(listing_of(area).get(), outer.get());
    make_file("Msg-Path.Pth.late01");
    remove_unlocked_leftovers(area + "Msg-Path.Pth");
    EXPECT_FALSE(fs::exists(dir_.path() / "Msg-Path.Pth.abc123"));
    EXPECT_TRUE(fs::exists(dir_.path() / "Msg-Path.Pth.held01"));
    EXPECT_TRUE(fs::exists(dir_.path() / "Msg-Path.Pth.late01"));
    // The listing took the removal in.
    int seen = 0;
    outer.get()->for_each_other([&seen](std::string_view name, bool) { seen += name == "Msg-Path.Pth.abc123"; });
    EXPECT_EQ(seen, 0);
  }
  remove_unlocked_leftovers(area + "Msg-Path.Pth");
  EXPECT_FALSE(fs::exists(dir_.path() / "Msg-Path.Pth.late01"));
  EXPECT_TRUE(fs::exists(dir_.path() / "Msg-Path.Pth.held01"));
  ::close(held);
}

}  // namespace
}  // namespace hopra::platform
