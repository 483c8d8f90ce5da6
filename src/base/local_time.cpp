// Local calendar time and date text of time stamps, with the zone's state kept per day of UTC (see
// local_time.h).
#include "base/local_time.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/calendar_days.h"
#include "base/zone_watch.h"

namespace hopra {

namespace {

// Days kept, by their number modulo this: the dates of a history's nodes span months or years.
constexpr size_t DAYS_KEPT = 1'024;

// localtime_r into `calendar` only when it converts the stamp.
bool through_localtime(std::time_t stamp, std::tm& calendar) {
  std::tm converted{};
  if (!localtime_r(&stamp, &converted)) return false;
  calendar = converted;
  return true;
}

class LocalDays {
 public:
  bool convert(std::time_t stamp, std::tm& calendar) {
    if (!zone_.same_zone()) {
      tzset();  // localtime_r need not look at TZ again
      ++generation_;
    }
    if (stamp < std::numeric_limits<int32_t>::min() || stamp > std::numeric_limits<int32_t>::max())
      return through_localtime(stamp, calendar);
    const int64_t number = floor_div(stamp, SECONDS_PER_DAY);
    const Day& day = day_of(number);
    if (!day.one_state) return through_localtime(stamp, calendar);
    const int64_t local = stamp + day.shift;
    const int64_t days = floor_div(local, SECONDS_PER_DAY);
    const auto second_of_day = static_cast<int>(local - days * SECONDS_PER_DAY);
    const LocalDate& date = day.dates[days == day.first_local_day ? 0 : 1];
    calendar = std::tm{};
    calendar.tm_sec = second_of_day % 60;
    calendar.tm_min = second_of_day / 60 % 60;
    calendar.tm_hour = second_of_day / 3'600;
    calendar.tm_mday = date.day;
    calendar.tm_mon = date.month;
    calendar.tm_year = date.year;
    calendar.tm_wday = date.weekday;
    calendar.tm_yday = date.day_of_year;
    calendar.tm_isdst = day.isdst;
    calendar.tm_gmtoff = day.gmtoff;
    calendar.tm_zone = day.zone;
    return true;
  }

  // Forgets every day kept and the zone they were kept for: the next conversion is a new process's
  // first. The days are let go by their generation, not cleared: the table is 100 KB.
  void forget() {
    ++generation_;
    zone_ = ZoneWatch{};
  }

 private:
  // A local day's fields as std::tm holds them.
  struct LocalDate {
    int year = 0;  // since 1900
    int month = 0;  // 0 to 11
    int day = 0;
    int weekday = 0;  // 0 Sunday
    int day_of_year = 0;  // 0 to 365
  };

  static LocalDate local_date(int64_t days) {
    const CivilDate date = civil_from_days(days);
    LocalDate local;
    local.year = static_cast<int>(date.year - 1900);
    local.month = date.month - 1;
    local.day = date.day;
    local.weekday = static_cast<int>(days - 7 * floor_div(days + 4, 7) + 4);  // 1970-01-01 a Thursday
    local.day_of_year = static_cast<int>(days - days_from_civil(date.year, 1, 1));
    return local;
  }

  struct Day {
    uint64_t generation = 0;  // the table's generation it was filled in; 0 none
    int64_t number = std::numeric_limits<int64_t>::min();
    int64_t shift = 0;   // local seconds (the calendar fields counted as UTC) less the stamp
    // The day's seconds fall on two local days at most: the one of its first second, and the next.
    int64_t first_local_day = 0;
    LocalDate dates[2];
    long gmtoff = 0;     // the fields the day keeps throughout, while one_state
    int isdst = 0;
    const char* zone = nullptr;
    bool one_state = false;
  };

  const Day& day_of(int64_t number) {
    Day& day = days_[static_cast<size_t>(number) % DAYS_KEPT];
    if (day.number == number && day.generation == generation_) return day;
    day = Day{};
    day.generation = generation_;
    day.number = number;
    const std::time_t first = number * SECONDS_PER_DAY;
    const std::time_t last = first + SECONDS_PER_DAY - 1;
    std::tm start{};
    std::tm end{};
    if (!localtime_r(&first, &start) || !localtime_r(&last, &end)) return day;
    const int64_t shift = calendar_seconds(start) - first;
    day.one_state = calendar_seconds(end) - last == shift && start.tm_gmtoff == end.tm_gmtoff &&
                    start.tm_isdst == end.tm_isdst && start.tm_zone != nullptr && end.tm_zone != nullptr &&
                    std::strcmp(start.tm_zone, end.tm_zone) == 0;
    day.shift = shift;
    day.first_local_day = floor_div(first + shift, SECONDS_PER_DAY);
    day.dates[0] = local_date(day.first_local_day);
    day.dates[1] = local_date(day.first_local_day + 1);
    day.gmtoff = start.tm_gmtoff;
    day.isdst = start.tm_isdst;
    day.zone = start.tm_zone;
    return day;
  }

  std::array<Day, DAYS_KEPT> days_{};
  uint64_t generation_ = 1;  // a day of another generation is none kept
  ZoneWatch zone_;
};

LocalDays& local_days() {
  static LocalDays days;
  return days;
}

}  // namespace

int64_t calendar_seconds(const std::tm& fields) {
  const int64_t days = days_from_civil(1900 + int64_t{fields.tm_year}, fields.tm_mon + 1, fields.tm_mday);
  return days * SECONDS_PER_DAY + int64_t{fields.tm_hour} * 3'600 + int64_t{fields.tm_min} * 60 + fields.tm_sec;
}

bool to_local_calendar(std::time_t stamp, std::tm& calendar) { return local_days().convert(stamp, calendar); }

void forget_local_calendar_days() { local_days().forget(); }

std::tm local_calendar(std::time_t stamp) {
  std::tm calendar{};
  if (!to_local_calendar(stamp, calendar)) calendar = std::tm{};
  return calendar;
}

std::string date_text(std::time_t stamp) {
  static constexpr const char* WEEKDAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm calendar{};
  if (!to_local_calendar(stamp, calendar) || calendar.tm_wday < 0 || calendar.tm_wday > 6 ||
      calendar.tm_mon < 0 || calendar.tm_mon > 11) {
    return "??? ??? ?? ??:??:?? ????\n";
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n",
                WEEKDAYS[calendar.tm_wday], MONTHS[calendar.tm_mon], calendar.tm_mday,
                calendar.tm_hour, calendar.tm_min, calendar.tm_sec, 1900 + calendar.tm_year);
  return text;
}

}  // namespace hopra
