// Message dates: both text layouts, the month test, the year rule, packed stamps and local time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "capture.h"
#include "message/dates.h"

namespace hopra {
namespace {

void set_zone(const char* zone) {
  setenv("TZ", zone, 1);
  tzset();
}

class DatesTest : public testing::Test {
 protected:
  void SetUp() override { set_zone("UTC"); }
  void TearDown() override { set_zone("UTC"); }
};

int64_t utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return timegm(&fields);
}

struct TextDateRun {
  int32_t stamp;
  std::string out;
};

// Runs text_date_time on a field of exactly 20 bytes holding `bytes` (cut or padded with NULs), so that a
// read past the field is caught by the address sanitizer.
TextDateRun text_date(const std::string& bytes) {
  std::unique_ptr<char[]> field(new char[DATE_TEXT_WIDTH]());
  std::memcpy(field.get(), bytes.data(), std::min(bytes.size(), DATE_TEXT_WIDTH));
  TextDateRun run{};
  run.out = test::capture_stdout([&] { run.stamp = text_date_time(field.get()); });
  return run;
}

TEST_F(DatesTest, TextDates) {
  const int64_t noon_93 = utc(1993, 1, 1, 12, 30, 45);
  const struct {
    std::string text;
    int64_t stamp;
    const char* out;
  } cases[] = {
      {"01 Jan 93  12:30:45", noon_93, ""},
      {"01 Jan 93 12:30:45", noon_93, ""},
      {" 1 Jan 93  12:30:45", noon_93, ""},
      {"1 Jan 93  12:30:45", 0, "Invalid date = [1 Jan 93  12:30:45]\n"},
      {"", 0, "Invalid date = []\n"},
      {"01 jan 93  12:30:45", 0, ""},  // the first letter must be a capital
      {"01 Xyz 93  12:30:45", 0, ""},
      // The month is told by the bytes the table tests, and by nothing else.
      {"01 Jax 93  00:00:00", utc(1993, 1, 1, 0, 0, 0), ""},
      {"01 Feb 93  00:00:00", utc(1993, 2, 1, 0, 0, 0), ""},
      {"01 Mar 93  00:00:00", utc(1993, 3, 1, 0, 0, 0), ""},
      {"01 Apr 93  00:00:00", utc(1993, 4, 1, 0, 0, 0), ""},
      {"01 Mby 93  00:00:00", utc(1993, 5, 1, 0, 0, 0), ""},
      {"01 Jun 93  00:00:00", utc(1993, 6, 1, 0, 0, 0), ""},
      {"01 Jul 93  00:00:00", utc(1993, 7, 1, 0, 0, 0), ""},
      {"01 Aug 93  00:00:00", utc(1993, 8, 1, 0, 0, 0), ""},
      {"01 Sep 93  00:00:00", utc(1993, 9, 1, 0, 0, 0), ""},
      {"01 Oct 93  00:00:00", utc(1993, 10, 1, 0, 0, 0), ""},
      {"01 Nov 93  00:00:00", utc(1993, 11, 1, 0, 0, 0), ""},
      {"01 Dec 93  00:00:00", utc(1993, 12, 1, 0, 0, 0), ""},
      // Two-digit years: 80 to 99 are 1980 to 1999, 00 to 79 are 2000 to 2079.
      {"01 Jan 80  00:00:00", utc(1980, 1, 1, 0, 0, 0), ""},
      {"31 Dec 99  23:59:59", utc(1999, 12, 31, 23, 59, 59), ""},
      {"01 Jan 00  00:00:00", utc(2000, 1, 1, 0, 0, 0), ""},
      {"01 Jan 05  12:30:45", utc(2005, 1, 1, 12, 30, 45), ""},
      {"19 Jan 38  03:14:07", 2147483647, ""},
      {"19 Jan 38  03:14:08", -1, ""},  // past the 32-bit range
      {"01 Jan 79  00:00:00", -1, ""},
      {"01 Jan -1  00:00:00", -1, ""},  // before 1970
      // Fields out of range are normalised.
      {"31 Feb 93  12:00:00", utc(1993, 3, 3, 12, 0, 0), ""},
      {"00 Jan 93  00:00:00", utc(1992, 12, 31, 0, 0, 0), ""},
      {"01 Jan 93  00:00:99", utc(1993, 1, 1, 0, 1, 39), ""},
      // Letters in place of digits: the text is not a date.
      {"0x Jan 93  12:30:45", 0, "Invalid date = [0x Jan 93  12:30:45]\n"},
      {"01 Jan 93  ab:30:45", 0, "Invalid date = [01 Jan 93  ab:30:45]\n"},
      // The field is read up to its NUL and never past its 20 bytes.
      {std::string("01 Jan 93\0 12:30:45", 19), 0, "Invalid date = [01 Jan 93]\n"},
      {"01 Jan 93  12:30:4567", noon_93, ""},
      {"XXXXXXXXXXXXXXXXXXXXYYYY", 0, "Invalid date = [XXXXXXXXXXXXXXXXXXXX]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("[" + c.text + "]");
    const TextDateRun run = text_date(c.text);
    EXPECT_EQ(run.stamp, c.stamp);
    EXPECT_EQ(run.out, c.out);
  }
}

uint16_t date_word(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
uint16_t time_word(int hour, int minute, int two_seconds) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | two_seconds);
}

TEST_F(DatesTest, PackedStamps) {
  const struct {
    uint16_t date, time;
    int64_t stamp;
  } cases[] = {
      {0, 0, utc(1979, 11, 30, 0, 0, 0)},
      {0x4093, 0x9E61, utc(2012, 4, 19, 19, 51, 2)},  // the bytes 93 40 61 9E
      {date_word(1993, 1, 1), time_word(0, 0, 29), utc(1993, 1, 1, 0, 0, 58)},
      {date_word(1993, 0, 1), 0, utc(1992, 12, 1, 0, 0, 0)},
      {date_word(1993, 15, 1), 0, utc(1994, 3, 1, 0, 0, 0)},
      {date_word(1993, 1, 1), time_word(31, 63, 31), utc(1993, 1, 2, 8, 4, 2)},
      {date_word(2037, 12, 31), time_word(23, 59, 29), utc(2037, 12, 31, 23, 59, 58)},
      {date_word(2107, 12, 31), 0, -1},  // past the 32-bit range
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.date << " " << c.time);
    EXPECT_EQ(binary_date_time(c.date, c.time), c.stamp);
  }
}

TEST_F(DatesTest, LocalTimeFollowsTheZoneAndItsDaylightSaving) {
  set_zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(text_date("01 Jan 93  12:00:00").stamp, utc(1993, 1, 1, 11, 0, 0));
  EXPECT_EQ(text_date("01 Jul 93  12:00:00").stamp, utc(1993, 7, 1, 10, 0, 0));
  EXPECT_EQ(binary_date_time(date_word(1993, 7, 1), time_word(12, 0, 0)), utc(1993, 7, 1, 10, 0, 0));
  EXPECT_EQ(binary_date_time(0, 0), utc(1979, 11, 29, 23, 0, 0));
}

}  // namespace
}  // namespace hopra
