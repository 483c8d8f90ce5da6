// Local calendar time: every field as localtime_r gives it, over the whole 32-bit range of several
// zones and around each of their changes; the date text; the day numbers of the calendar.
#include "base/local_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "base/calendar_days.h"
#include "support/settings_fixture.h"
#include "support/skip.h"

namespace hopra {
namespace {

class LocalTimeTest : public test::DefaultSettings<> {};

void set_zone(const char* zone) {
  setenv("TZ", zone, 1);
  tzset();
}

std::optional<std::tm> by_localtime(std::time_t stamp) {
  std::tm calendar{};
  if (!localtime_r(&stamp, &calendar)) return std::nullopt;
  return calendar;
}

std::string fields_text(const std::optional<std::tm>& c) {
  if (!c) return "none";
  return std::to_string(c->tm_year) + "-" + std::to_string(c->tm_mon) + "-" + std::to_string(c->tm_mday) + " " +
         std::to_string(c->tm_hour) + ":" + std::to_string(c->tm_min) + ":" + std::to_string(c->tm_sec) +
         " wday " + std::to_string(c->tm_wday) + " yday " + std::to_string(c->tm_yday) + " dst " +
         std::to_string(c->tm_isdst) + " gmtoff " + std::to_string(c->tm_gmtoff) + " " +
         (c->tm_zone ? c->tm_zone : "(null)");
}

std::optional<std::tm> converted(std::time_t stamp) {
  std::tm calendar{};
  if (!to_local_calendar(stamp, calendar)) return std::nullopt;
  return calendar;
}

bool same_fields(const std::optional<std::tm>& a, const std::optional<std::tm>& b) {
  if (!a || !b) return !a && !b;
  return a->tm_year == b->tm_year && a->tm_mon == b->tm_mon && a->tm_mday == b->tm_mday &&
         a->tm_hour == b->tm_hour && a->tm_min == b->tm_min && a->tm_sec == b->tm_sec && a->tm_wday == b->tm_wday &&
         a->tm_yday == b->tm_yday && a->tm_isdst == b->tm_isdst && a->tm_gmtoff == b->tm_gmtoff &&
         (a->tm_zone == nullptr ? b->tm_zone == nullptr : b->tm_zone != nullptr && std::strcmp(a->tm_zone, b->tm_zone) == 0);
}

// What of a zone can change at an instant: the local seconds less the stamp (the offset, less the
// leap seconds of a zone that counts them), the daylight-saving flag and the abbreviation.
struct ZoneState {
  int64_t shift = 0;
  int isdst = -1;
  const char* name = "";
  bool operator==(const ZoneState& other) const {
    return shift == other.shift && isdst == other.isdst && std::strcmp(name, other.name) == 0;
  }
};

ZoneState state_of(std::time_t stamp) {
  const std::optional<std::tm> c = by_localtime(stamp);
  if (!c) return {};
  const int64_t local = days_from_civil(1900 + int64_t{c->tm_year}, c->tm_mon + 1, c->tm_mday) * SECONDS_PER_DAY +
                        c->tm_hour * 3'600 + c->tm_min * 60 + c->tm_sec;
  return {local - stamp, c->tm_isdst, c->tm_zone ? c->tm_zone : ""};
}

// Compares the conversion of `stamp` with localtime_r's; false (and a failure reported) on a difference.
bool same_as_localtime(std::time_t stamp, const char* zone) {
  const std::optional<std::tm> got = converted(stamp);
  const std::optional<std::tm> want = by_localtime(stamp);
  if (same_fields(got, want)) return true;
  ADD_FAILURE() << zone << " at " << stamp << ": " << fields_text(got) << ", localtime_r " << fields_text(want);
  return false;
}

// Every 20,011th second of the 32-bit range, and around each change of the zone's state that those
// steps pass (found to the second): each second from 3 before to 3 after, and every hour and a second
// either side of it for a day around it; then stamps of the range in a random order.
int expect_as_localtime(const char* zone) {
  set_zone(zone);
  constexpr int64_t STEP = 20'011;
  constexpr int64_t FIRST = std::numeric_limits<int32_t>::min();
  constexpr int64_t LAST = std::numeric_limits<int32_t>::max();
  int changes = 0;
  int failures = 0;
  const auto check = [&](int64_t stamp) {
    if (stamp >= FIRST && stamp <= LAST && !same_as_localtime(stamp, zone)) ++failures;
  };
  ZoneState previous = state_of(FIRST);
  for (int64_t stamp = FIRST; stamp <= LAST && failures < 5; stamp += STEP) {
    check(stamp);
    const ZoneState state = state_of(stamp);
    if (state == previous) continue;
    previous = state;
    int64_t low = stamp - STEP;  // the state of `low` differs from that of `stamp`
    int64_t high = stamp;
    while (high - low > 1) {
      const int64_t mid = low + (high - low) / 2;
      (state_of(mid) == state ? high : low) = mid;
    }
    ++changes;
    for (int64_t second = high - 3; second <= high + 3; ++second) check(second);
    for (int64_t hour = -26; hour <= 26; ++hour) {
      for (int64_t second = -1; second <= 1; ++second) check(high + hour * 3'600 + second);
    }
  }
  std::mt19937 random(20'240'101);
  std::uniform_int_distribution<int64_t> anywhere(FIRST, LAST);
  for (int i = 0; i < 20'000 && failures < 5; ++i) check(anywhere(random));
  return changes;
}

class EveryZone : public test::DefaultSettings<testing::TestWithParam<const char*>> {};

TEST_P(EveryZone, EveryFieldAsLocaltimeOverTheWhole32BitRange) {
  // A zone that isn't installed reads as UTC: tell it by a summer and a winter day of Berlin.
  set_zone("Europe/Berlin");
  if (by_localtime(1'000'000'000)->tm_gmtoff == by_localtime(1'015'000'000)->tm_gmtoff)
    HOPRA_SKIP() << "the time-zone data (tzdata) is not installed";
  const int changes = expect_as_localtime(GetParam());
  if (std::strcmp(GetParam(), "Europe/Berlin") == 0 || std::strcmp(GetParam(), "America/New_York") == 0) {
    EXPECT_GT(changes, 100);  // the changes of the state were found and looked at
  }
}

// Daylight saving by the hour and by the half hour (Lord Howe Island), a skipped day (Apia, the end
// of 2011), the zone's leap seconds counted (right/), rules of a TZ text, a fixed offset of minutes,
// and UTC.
INSTANTIATE_TEST_SUITE_P(Zones, EveryZone,
                         testing::Values("UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe",
                                         "Pacific/Apia", "right/Europe/Berlin", "EST5EDT,M3.2.0,M11.1.0",
                                         "<+0545>-5:45"));

TEST_F(LocalTimeTest, FollowsTzWhenItChanges) {
  constexpr std::time_t NOON = 1'700'000'000;  // 2023-11-14 22:13:20 UTC
  EXPECT_EQ(local_calendar(NOON).tm_hour, 22);
  setenv("TZ", "Asia/Tokyo", 1);  // no tzset: the conversion tells the change itself
  const std::tm tokyo = local_calendar(NOON);
  tzset();
  const std::optional<std::tm> want = by_localtime(NOON);
  EXPECT_EQ(fields_text(tokyo), fields_text(want));
  unsetenv("TZ");  // the host's own zone
  const std::tm host = local_calendar(NOON);
  tzset();
  EXPECT_EQ(fields_text(host), fields_text(by_localtime(NOON)));
  set_zone("UTC");
  EXPECT_EQ(local_calendar(NOON).tm_hour, 22);
}

TEST_F(LocalTimeTest, DateText) {
  EXPECT_EQ(date_text(726'700'800), "Sun Jan 10 21:20:00 1993\n");
  EXPECT_EQ(date_text(0), "Thu Jan  1 00:00:00 1970\n");
  EXPECT_EQ(date_text(-1), "Wed Dec 31 23:59:59 1969\n");
  // A stamp whose year overflows the calendar's int.
  const std::time_t far = std::numeric_limits<std::time_t>::max();
  EXPECT_EQ(date_text(far), "??? ??? ?? ??:??:?? ????\n");
  std::tm unconverted{};
  unconverted.tm_year = 7;
  EXPECT_FALSE(to_local_calendar(far, unconverted));
  EXPECT_EQ(unconverted.tm_year, 7);  // left as it was
  EXPECT_EQ(fields_text(local_calendar(far)), fields_text(std::tm{}));
}

TEST(CalendarDays, DayNumbersAndDatesAgree) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11'017);
  EXPECT_EQ(days_from_civil(1901, 12, 13), -24'856);  // the day of the first 32-bit stamp
  EXPECT_EQ(floor_div(-1, SECONDS_PER_DAY), -1);
  EXPECT_EQ(floor_div(-SECONDS_PER_DAY, SECONDS_PER_DAY), -1);
  // Every day of 1,100 years either side of 1970: the next day of a date, and back to its number.
  CivilDate previous = civil_from_days(-401'776 - 1);
  for (int64_t days = -401'776; days <= 401'776; ++days) {
    const CivilDate date = civil_from_days(days);
    const bool next_in_month = date.year == previous.year && date.month == previous.month && date.day == previous.day + 1;
    const bool next_month = date.day == 1 && (date.year == previous.year ? date.month == previous.month + 1
                                                                         : date.year == previous.year + 1 && date.month == 1 && previous.month == 12);
    ASSERT_TRUE(next_in_month || next_month) << days;
    ASSERT_EQ(days_from_civil(date.year, date.month, date.day), days);
    previous = date;
  }
}

}  // namespace
}  // namespace hopra
