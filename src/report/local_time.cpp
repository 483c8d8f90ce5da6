// Local calendar time and date text of the report's time stamps.
#include "report/local_time.h"

#include <cstdio>

namespace hopra {

namespace {

bool to_local(std::time_t stamp, std::tm& calendar) {
  // localtime_r fills the caller's own struct, so one conversion can't overwrite another's result
  // as with localtime's shared buffer.
  return localtime_r(&stamp, &calendar) != nullptr;
}

}  // namespace

std::tm local_calendar(std::time_t stamp) {
  std::tm calendar{};
  // Cleared again because a failed conversion may have left some fields set.
  if (!to_local(stamp, calendar)) calendar = std::tm{};
  return calendar;
}

std::string date_text(std::time_t stamp) {
  static constexpr const char* WEEKDAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm calendar{};
  // The weekday and month index the tables below, so both ranges are checked first.
  if (!to_local(stamp, calendar) || calendar.tm_wday < 0 || calendar.tm_wday > 6 ||
      calendar.tm_mon < 0 || calendar.tm_mon > 11) {
    return "??? ??? ?? ??:??:?? ????\n";
  }
  char text[64];
  // %3d also supplies the blank before the day: day 3 gives "Jan  3", day 10 "Jan 10".
  std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n",
                WEEKDAYS[calendar.tm_wday], MONTHS[calendar.tm_mon], calendar.tm_mday,
                calendar.tm_hour, calendar.tm_min, calendar.tm_sec, 1900 + calendar.tm_year);
  return text;
}

}  // namespace hopra
