// Tests of a file read while another program may be writing it: the settle rule of a file's time
// and the check that a file held still since it was opened.
#include "platform/read_only_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <string>

#include "support/test_support.h"

namespace hopra::platform {
namespace {

TEST(WrittenLatelyTest, WithinTheSettleTimeOfTheClockBeforeOrAfterIt) {
  constexpr std::time_t NOW = 1'800'000'000;
  constexpr long HALF = 500'000'000;
  struct Case {
    std::time_t seconds;
    long nanoseconds;
    bool lately;
  };
  for (const Case c : {
           Case{NOW, 0, true},                            // this very second
           Case{NOW, 999'999'999, true},                  // later in the clock's second
           Case{NOW - SETTLE_SECONDS + 1, 0, true},       // a moment before the settle time ends
           Case{NOW - SETTLE_SECONDS, HALF, true},
           Case{NOW - SETTLE_SECONDS, 0, false},          // settled
           Case{NOW - SETTLE_SECONDS - 1, HALF, false},
           Case{NOW - 3600, 0, false},
           Case{0, 0, false},
           Case{NOW + SETTLE_SECONDS - 1, HALF, true},    // a little ahead: a clock a little off
           Case{NOW + SETTLE_SECONDS, HALF, true},        // (the clock's second counts ahead too)
           Case{NOW + SETTLE_SECONDS + 1, 0, false},      // far ahead: a clock set back since
           Case{NOW + 86400, 0, false},
           Case{static_cast<std::time_t>(INT64_MAX), 999'999'999, false},
           Case{static_cast<std::time_t>(INT64_MIN), 0, false},
       }) {
    EXPECT_EQ(written_lately(timespec{c.seconds, c.nanoseconds}, NOW), c.lately) << c.seconds - NOW << " s " << c.nanoseconds;
  }
}

TEST(WrittenLatelyTest, TheSettleTimeLeftIsWhatRemainsOfItAtMostAllOfIt) {
  constexpr std::time_t NOW = 1'800'000'000;
  constexpr int64_t ALL = SETTLE_SECONDS * 1000;
  struct Case {
    std::time_t seconds;
    long nanoseconds;
    int64_t left_ms;
  };
  for (const Case c : {
           Case{NOW - 2, 0, ALL - 2000},
           Case{NOW - 2, 500'000'000, ALL - 1500},
           Case{NOW - 2, 999'000'000, ALL - 1001},
           Case{NOW - 1, 999'999'999, ALL},                 // rounded up to the millisecond
           Case{NOW, 0, ALL},                               // this second: the whole settle time
           Case{NOW + SETTLE_SECONDS, 0, ALL},              // a little ahead of the clock
           Case{NOW - SETTLE_SECONDS, 0, 0},                // settled
           Case{NOW + SETTLE_SECONDS + 1, 0, 0},            // far ahead: settled too
           Case{static_cast<std::time_t>(INT64_MIN), 0, 0},
       }) {
    EXPECT_EQ(settle_time_left_ms(timespec{c.seconds, c.nanoseconds}, NOW), c.left_ms) << c.seconds - NOW;
  }
}

TEST(ReadOnlyFileTest, HeldStillUnlessItsSizeChangedOrItWasWrittenLately) {
  const test::ScratchDir dir;
  const std::string name = dir / "1.MSG";
  const auto date = [&name](std::time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
  };
  const std::time_t now = std::time(nullptr);
  test::write_file(name, std::string(300, 'x'));
  date(now - 3600);
  const int dir_fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir_fd, 0);
  char first[100];
  char rest[1000];
  size_t got = 0;
  const ReadOnlyFile file = ReadOnlyFile::open_at(dir_fd, "1.MSG", first, sizeof first, rest, sizeof rest, got);
  ASSERT_TRUE(file.is_open());
  EXPECT_EQ(got, 300u);
  EXPECT_FALSE(written_lately_at(dir_fd, "1.MSG", now));
  EXPECT_TRUE(file.held_still(now));
  {
    // Written again, the same size: its time is the clock's.
    const int fd = open(name.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, "y", 1, 0), 1);
    close(fd);
  }
  const std::time_t later = std::time(nullptr);
  EXPECT_TRUE(written_lately_at(dir_fd, "1.MSG", later));
  EXPECT_FALSE(file.held_still(later));
  // Only written lately: as it was at that look until it is written again.
  const Stillness look = file.stillness(later);
  ASSERT_EQ(look.kind, Stillness::written_lately);
  EXPECT_TRUE(file.unchanged_since(look.mtime));
  EXPECT_FALSE(file.unchanged_since(timespec{look.mtime.tv_sec - 1, look.mtime.tv_nsec}));
  std::ofstream(name, std::ios::binary | std::ios::app) << "more";
  date(now - 3600);  // grown, and dated back: only its size tells
  EXPECT_FALSE(file.held_still(now));
  EXPECT_EQ(file.stillness(now).kind, Stillness::changed);
  EXPECT_FALSE(file.unchanged_since(timespec{now - 3600, 0}));
  EXPECT_FALSE(written_lately_at(dir_fd, "missing.MSG", now));
  close(dir_fd);
}

}  // namespace
}  // namespace hopra::platform
