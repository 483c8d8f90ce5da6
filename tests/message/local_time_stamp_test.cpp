// Local time stamps: the days' offsets give what mktime gives, ambiguous hours included, in any order.
#include "message/local_time_stamp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/settings_fixture.h"
#include "support/skip.h"

namespace hopra {
namespace {

void set_zone(const char* zone) {
  setenv("TZ", zone, 1);
  tzset();
}

class LocalTimeStampTest : public test::DefaultSettings<> {};

// What the conversion must give: mktime with tm_isdst -1, outside 32 bits -1.
int32_t by_mktime(const CalendarFields& f) {
  std::tm calendar{};
  calendar.tm_year = f.year;
  calendar.tm_mon = f.month;
  calendar.tm_mday = f.day;
  calendar.tm_hour = f.hour;
  calendar.tm_min = f.minute;
  calendar.tm_sec = f.second;
  calendar.tm_isdst = -1;
  const std::time_t stamp = std::mktime(&calendar);
  return stamp < 0 || stamp > std::numeric_limits<int32_t>::max() ? -1 : static_cast<int32_t>(stamp);
}

// Whether the zone is installed: a zone that isn't reads as UTC, where nothing would be tested.
bool zone_has_daylight_saving(int year, int month) {
  CalendarFields mid{year - 1900, month - 1, 15, 12, 0, 0};
  CalendarFields other{year - 1900, (month + 5) % 12, 15, 12, 0, 0};
  std::tm a{};
  std::tm b{};
  const std::time_t ta = by_mktime(mid);
  const std::time_t tb = by_mktime(other);
  localtime_r(&ta, &a);
  localtime_r(&tb, &b);
  return a.tm_gmtoff != b.tm_gmtoff;
}

// Whether the zone counts leap seconds, as right/UTC does: its stamps run ahead of those of the zone
// without them (a zone that isn't installed reads as UTC, where nothing would be tested).
bool zone_counts_leap_seconds(const char* zone, const char* without) {
  const CalendarFields noon{110, 6, 15, 12, 0, 0};
  set_zone(without);
  const int32_t plain = by_mktime(noon);
  set_zone(zone);
  return by_mktime(noon) != plain;
}

// A conversion, TZ first set to `zone` where that isn't null.
struct Step {
  const char* zone = nullptr;
  CalendarFields fields;
};

std::vector<Step> steps_of(const std::vector<CalendarFields>& fields) {
  std::vector<Step> steps;
  steps.reserve(fields.size());
  for (const CalendarFields& f : fields) steps.push_back({nullptr, f});
  return steps;
}

// Every hour from 1980 to 2037, at minute 0 and at minute 45 (within the half hour that Lord Howe
// Island repeats), the seconds varying.
std::vector<CalendarFields> every_hour() {
  std::vector<CalendarFields> hours;
  for (int year = 80; year <= 137; ++year) {
    for (int month = 0; month < 12; ++month) {
      static constexpr int LENGTH[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      for (int day = 1; day <= LENGTH[month]; ++day) {
        if (month == 1 && day == 29 && (year + 1900) % 4 != 0) continue;
        for (int hour = 0; hour < 24; ++hour) {
          hours.push_back({year, month, day, hour, 0, (day + hour) % 60});
          hours.push_back({year, month, day, hour, 45, hour});
        }
      }
    }
  }
  return hours;
}

// The steps in their order, each through mktime, and each through local_time_stamp; TZ set to `zone`
// before each run and the same conversion made first on both sides, so that mktime starts from the
// same previous call.
void expect_as_mktime(const std::vector<Step>& steps, const char* zone, const char* order) {
  const CalendarFields start{100, 0, 15, 12, 0, 0};
  std::vector<int32_t> expected;
  expected.reserve(steps.size());
  set_zone(zone);
  by_mktime(start);
  for (const Step& step : steps) {
    if (step.zone) set_zone(step.zone);
    expected.push_back(by_mktime(step.fields));
  }
  set_zone(zone);
  local_time_stamp(start);
  size_t differences = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].zone) set_zone(steps[i].zone);
    const int32_t got = local_time_stamp(steps[i].fields);
    if (got != expected[i] && ++differences <= 5) {
      const CalendarFields& f = steps[i].fields;
      ADD_FAILURE() << (steps[i].zone ? steps[i].zone : zone) << ", " << order << ", step " << i << ": "
                    << 1900 + f.year << "-" << f.month + 1 << "-" << f.day << " " << f.hour << ":" << f.minute
                    << ":" << f.second << " gave " << got << ", mktime " << expected[i];
    }
  }
  EXPECT_EQ(differences, 0u) << zone << ", " << order;
}

// A zone whose every hour from 1980 to 2037 is converted, a test of its own (they run side by side).
struct EveryHourZone {
  const char* zone;
  bool daylight_saving;  // in July (the southern zones: in January)
  int month;
  const char* without_leap_seconds;  // the same zone without them, for a zone that counts them
};

class EveryHourTest : public test::DefaultSettings<::testing::TestWithParam<EveryHourZone>> {};

TEST_P(EveryHourTest, From1980To2037AsMktimeGivesItInOrderAndShuffled) {
  const EveryHourZone& z = GetParam();
  set_zone(z.zone);
  if ((z.daylight_saving && !zone_has_daylight_saving(2010, z.month)) ||
      (z.without_leap_seconds && !zone_counts_leap_seconds(z.zone, z.without_leap_seconds)))
    HOPRA_SKIP() << "the time zone " << z.zone << " isn't installed";
  const std::vector<Step> in_order = steps_of(every_hour());
  std::vector<Step> shuffled = in_order;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(20240229));
  expect_as_mktime(in_order, z.zone, "in order");
  expect_as_mktime(shuffled, z.zone, "shuffled");
}

INSTANTIATE_TEST_SUITE_P(Zones, EveryHourTest,
                         ::testing::Values(EveryHourZone{"UTC", false, 7, nullptr},
                                           EveryHourZone{"Europe/Berlin", true, 7, nullptr},
                                           EveryHourZone{"America/New_York", true, 7, nullptr},
                                           // a change of half an hour
                                           EveryHourZone{"Australia/Lord_Howe", true, 1, nullptr},
                                           // changes at midnight, until 2019
                                           EveryHourZone{"America/Sao_Paulo", true, 1, nullptr},
                                           EveryHourZone{"right/Europe/Berlin", true, 7, "Europe/Berlin"},
                                           // daylight saving all year, which the C library, working
                                           // out the rules by the year of UTC, ends and starts again
                                           // within hours at its start
                                           EveryHourZone{"EST5EDT,J1/0,J365/25", false, 7, nullptr}),
                         [](const ::testing::TestParamInfo<EveryHourZone>& zone) {
                           std::string name = zone.param.zone;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// In a zone that counts leap seconds a local day is not the UTC day's count of seconds from an offset
// of whole minutes: around each leap second (the last second of June or of December, 1981 to 2016)
// every hour's first and last minute, with the seconds 0, 59 and the 60 to 62 that a packed stamp
// can hold.
TEST_F(LocalTimeStampTest, TheDaysAroundLeapSecondsAsMktimeGivesThem) {
  std::vector<CalendarFields> times;
  for (int year = 81; year <= 116; ++year) {
    const CalendarFields days[] = {{year, 5, 30, 0, 0, 0}, {year, 6, 1, 0, 0, 0}, {year, 11, 31, 0, 0, 0},
                                   {year + 1, 0, 1, 0, 0, 0}};
    for (CalendarFields day : days) {
      for (day.hour = 0; day.hour < 24; ++day.hour) {
        for (const int minute : {0, 59}) {
          for (const int second : {0, 59, 60, 61, 62}) {
            day.minute = minute;
            day.second = second;
            times.push_back(day);
          }
        }
      }
    }
  }
  const std::vector<Step> in_order = steps_of(times);
  std::vector<Step> shuffled = in_order;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(19720630));
  for (const auto& [zone, without] : {std::pair{"right/UTC", "UTC"}, std::pair{"right/Europe/Berlin", "Europe/Berlin"}}) {
    if (!zone_counts_leap_seconds(zone, without)) HOPRA_SKIP() << "the time zone " << zone << " isn't installed";
    expect_as_mktime(in_order, zone, "in order");
    expect_as_mktime(shuffled, zone, "shuffled");
  }
}

// The days of 2026 on which the zone's offset at noon is not the day before's.
std::vector<CalendarFields> changes_of_2026() {
  std::vector<CalendarFields> days;
  std::tm before{};
  for (int day = 0; day <= 365; ++day) {
    const std::time_t noon = 1'767'182'400 + int64_t{day} * 86'400;  // 2025-12-31 12:00 UTC on
    std::tm now{};
    localtime_r(&noon, &now);
    if (day > 0 && now.tm_gmtoff != before.tm_gmtoff) days.push_back({now.tm_year, now.tm_mon, now.tm_mday, 0, 0, 0});
    before = now;
  }
  return days;
}

// Every quarter of an hour from 00:00 to 03:45 on the day: the hour a change skips or repeats.
std::vector<CalendarFields> around_the_change(CalendarFields day) {
  std::vector<CalendarFields> times;
  for (day.hour = 0; day.hour < 4; ++day.hour) {
    for (day.minute = 0; day.minute < 60; day.minute += 15) times.push_back(day);
  }
  return times;
}

// glibc's mktime settles a time that a return to standard time repeats by the offset of its last
// call; whatever converted the day before (a day served by the days kept in daylight saving time or
// in standard time, or a day that goes to mktime), the times around each change come out as they do
// when every conversion is mktime's.
TEST_F(LocalTimeStampTest, TheSkippedAndRepeatedHoursAfterADayOfEitherOffset) {
  for (const char* zone : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe"}) {
    set_zone(zone);
    const std::vector<CalendarFields> changes = changes_of_2026();
    if (changes.size() != 2) HOPRA_SKIP() << "the time zone " << zone << " isn't installed";
    std::vector<CalendarFields> before = {{126, 0, 15, 12, 0, 0}, {126, 6, 15, 12, 0, 0}};
    for (const CalendarFields& change : changes) {
      before.push_back({change.year, change.month, change.day - 1, 12, 0, 0});
      before.push_back({change.year, change.month, change.day + 1, 12, 0, 0});
    }
    std::vector<Step> steps;
    for (const CalendarFields& change : changes) {
      for (const CalendarFields& time : around_the_change(change)) {
        for (const CalendarFields& b : before) {
          steps.push_back({nullptr, b});
          steps.push_back({nullptr, time});
          steps.push_back({nullptr, time});  // the same again, now after mktime's own answer
        }
      }
    }
    expect_as_mktime(steps, zone, "after the days before");
  }
}

// TZ set to another value between two conversions: the one before the change, served by the days
// kept, leaves mktime where it would be had mktime converted it, in the zone it was made in. Two
// names of one zone (New York's) differ in nothing but the offset that conversion leaves.
TEST_F(LocalTimeStampTest, AnotherZoneAfterAConversionOfTheDaysKept) {
  const char* zones[] = {"America/New_York", "US/Eastern", "Europe/Berlin", "Australia/Lord_Howe"};
  std::vector<Step> steps;
  for (const char* target : zones) {
    set_zone(target);
    const std::vector<CalendarFields> changes = changes_of_2026();
    if (changes.size() != 2) HOPRA_SKIP() << "the time zone " << target << " isn't installed";
    for (const char* zone : zones) {
      if (zone == target) continue;
      for (const CalendarFields& b : {CalendarFields{126, 0, 15, 12, 0, 0}, CalendarFields{126, 6, 15, 12, 0, 0}}) {
        for (const CalendarFields& change : changes) {
          for (const CalendarFields& time : around_the_change(change)) {
            steps.push_back({zone, b});
            steps.push_back({target, time});
          }
        }
      }
    }
  }
  expect_as_mktime(steps, "UTC", "the zone changed");
}

TEST_F(LocalTimeStampTest, FieldsOutOfRangeAreNormalisedAsMktimeDoes) {
  // What the packed stamps and text dates can hold: a month of -1 or 12, a day of 0, hours to 31,
  // minutes to 63, seconds to 62 (a text date's to 99), around the changes of 1996 in Berlin and at the
  // ends of 32 bits; a day of the days kept whose hours reach past the next change.
  const std::vector<CalendarFields> cases = {
      {79, -1, 0, 0, 0, 0},    {96, 2, 31, 2, 30, 0},    {96, 2, 31, 1, 59, 62},  {96, 9, 27, 2, 30, 0},
      {96, 9, 27, 26, 30, 0},  {96, 9, 26, 31, 63, 62},  {96, 1, 30, 0, 0, 0},    {96, 12, 0, 0, 0, 0},
      {96, -13, 1, 0, 0, 0},   {96, 2, 0, 50, 0, 0},     {70, 0, 1, 0, 59, 59},   {69, 11, 31, 23, 0, 0},
      {138, 0, 19, 3, 14, 7},  {138, 0, 19, 4, 14, 8},   {138, 0, 18, 27, 14, 7}, {207, 11, 31, 31, 63, 62},
      {100, 1, 29, 12, 0, 0},  {100, 1, 30, 12, 0, 0},   {0, 0, 1, 0, 0, 0},      {123, 2, 26, 2, 0, 0},
      {96, 9, 24, 99, 99, 99}, {96, 2, 28, 99, 0, 0},    {96, 1, 99, 12, 0, 0},   {96, 8, 99, 2, 30, 0},
  };
  const CalendarFields before{100, 0, 15, 12, 0, 0};  // the same previous conversion on both sides
  for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York"}) {
    set_zone(zone);
    for (const CalendarFields& f : cases) {
      by_mktime(before);
      const int32_t expected = by_mktime(f);
      local_time_stamp(before);
      EXPECT_EQ(local_time_stamp(f), expected)
          << zone << ": " << f.year << " " << f.month << " " << f.day << " " << f.hour << ":" << f.minute << ":"
          << f.second;
    }
  }
}

TEST_F(LocalTimeStampTest, AnotherZoneIsTakenAtOnce) {
  // The days kept for one zone are not used for another.
  const CalendarFields noon{123, 6, 1, 12, 0, 0};
  set_zone("UTC");
  const int32_t utc = local_time_stamp(noon);
  EXPECT_EQ(utc, by_mktime(noon));
  for (const char* zone : {"Asia/Tokyo", "America/Los_Angeles"}) {
    set_zone(zone);
    const int32_t expected = by_mktime(noon);
    if (expected == utc) HOPRA_SKIP() << "the time zone " << zone << " isn't installed";
    EXPECT_EQ(local_time_stamp(noon), expected) << zone;
  }
  set_zone("UTC");
  EXPECT_EQ(local_time_stamp(noon), utc);
  // TZ taken away (the host's own zone), put back by putenv, and another variable added after it.
  unsetenv("TZ");
  EXPECT_EQ(local_time_stamp(noon), by_mktime(noon));
  static char tokyo[] = "TZ=Asia/Tokyo";
  putenv(tokyo);
  EXPECT_EQ(local_time_stamp(noon), by_mktime(noon));
  setenv("HOPRA_TEST_AFTER_TZ", "1", 1);  // TZ no longer the last entry
  EXPECT_EQ(local_time_stamp(noon), by_mktime(noon));
  setenv("TZ", "America/Los_Angeles", 1);
  EXPECT_EQ(local_time_stamp(noon), by_mktime(noon));
  unsetenv("HOPRA_TEST_AFTER_TZ");
  set_zone("UTC");
  EXPECT_EQ(local_time_stamp(noon), utc);
}

// After forget_local_time_stamps the next conversion is a new process's first, whatever mktime found
// before: the hour that New York's return to standard time repeats, which mktime settles by the offset
// of its last call, comes out the same after a conversion in standard time and after one in daylight
// saving time (each on a day of a change of offset, which goes to mktime), and as a process that
// never converted gives it. TZ is the same again afterwards.
TEST_F(LocalTimeStampTest, ForgettingLeavesTheNextConversionANewProcesssFirst) {
  set_zone("America/New_York");
  if (!zone_has_daylight_saving(2026, 7)) HOPRA_SKIP() << "the time zone America/New_York isn't installed";
  const CalendarFields ambiguous{126, 10, 1, 1, 30, 0};  // 2026-11-01 01:30, in daylight saving or standard time
  const CalendarFields standard{126, 10, 1, 12, 0, 0};   // that day's noon, standard time
  const CalendarFields daylight{126, 2, 8, 12, 0, 0};    // the noon of the change to daylight saving time
  std::vector<int32_t> after;
  for (const CalendarFields& before : {standard, daylight, ambiguous}) {
    local_time_stamp(before);
    forget_local_time_stamps();
    after.push_back(local_time_stamp(ambiguous));
    forget_local_time_stamps();
  }
  EXPECT_EQ(after[0], after[1]);
  EXPECT_EQ(after[1], after[2]);
  // mktime's first search, from offset 0, finds the daylight saving reading (UTC-4).
  EXPECT_EQ(after[0], 1'793'511'000);
  EXPECT_STREQ(std::getenv("TZ"), "America/New_York");
  set_zone("UTC");
}

}  // namespace
}  // namespace hopra
