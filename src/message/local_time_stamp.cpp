// Calendar fields read as local time, with the zone's offset kept per day (see local_time_stamp.h).
#include "message/local_time_stamp.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

extern "C" char** environ;

namespace hopra {
namespace {

constexpr int64_t SECONDS_PER_DAY = 86'400;
constexpr int64_t NOON = SECONDS_PER_DAY / 2;
// Beyond the largest change of a zone's offset at once, a skipped day.
constexpr int64_t MARGIN = 26 * 3'600;
// Days kept, by their number modulo this: an area's dates span weeks or months.
constexpr size_t DAYS_KEPT = 256;

int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return q * b > a ? q - 1 : q;  // b > 0
}

// Days from 1970-01-01 to the given day of the (proleptic) Gregorian calendar, month 1 to 12.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = floor_div(year, 400);
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146'097 + day_of_era - 719'468;
}

// The fields counted as seconds since 1970 of UTC, normalised as mktime normalises them.
int64_t seconds_as_utc(const CalendarFields& f) {
  const int64_t years = floor_div(f.month, 12);
  const int64_t month = f.month - 12 * years;
  const int64_t days = days_from_civil(1900 + int64_t{f.year} + years, month + 1, 1) + f.day - 1;
  return days * SECONDS_PER_DAY + int64_t{f.hour} * 3'600 + int64_t{f.minute} * 60 + f.second;
}

int32_t in_32_bits(int64_t stamp) {
  return stamp < 0 || stamp > std::numeric_limits<int32_t>::max() ? -1 : static_cast<int32_t>(stamp);
}

int32_t through_mktime(const CalendarFields& fields) {
  std::tm calendar{};
  calendar.tm_year = fields.year;
  calendar.tm_mon = fields.month;
  calendar.tm_mday = fields.day;
  calendar.tm_hour = fields.hour;
  calendar.tm_min = fields.minute;
  calendar.tm_sec = fields.second;
  calendar.tm_isdst = -1;  // the zone's own rules decide daylight saving
  return in_32_bits(std::mktime(&calendar));
}

// The zone's offset from UTC at an instant, in seconds east; false when the host can't tell it.
bool offset_at(int64_t instant, int64_t& offset) {
  const auto stamp = static_cast<std::time_t>(instant);
  std::tm calendar{};
  if (!localtime_r(&stamp, &calendar)) return false;
  offset = calendar.tm_gmtoff;
  return true;
}

class LocalDays {
 public:
  int32_t stamp(const CalendarFields& fields) {
    if (!same_zone()) {
      tzset();  // localtime_r, unlike mktime, need not look at TZ again
      days_.fill(Day{});
      replay_ = false;
    }
    const int64_t local = seconds_as_utc(fields);
    const Day& day = day_of(floor_div(local, SECONDS_PER_DAY));
    if (day.one_offset) {
      previous_ = fields;
      replay_ = true;
      return in_32_bits(local - day.offset);
    }
    if (replay_) through_mktime(previous_);  // leaves mktime as that conversion through it would have
    replay_ = false;
    return through_mktime(fields);
  }

 private:
  struct Day {
    int64_t number = std::numeric_limits<int64_t>::min();
    int64_t offset = 0;
    bool one_offset = false;  // the whole day, and MARGIN around it, has `offset`
  };

  // Whether TZ is what it was at the last call; notes it when not. The environment is searched only
  // when it may have changed: setenv, putenv and unsetenv put another string in TZ's place, move the
  // entries or the table, or add at its end.
  bool same_zone() {
    if (seen_ && environ == environment_ && environ != nullptr && environ[entries_] == nullptr &&
        (entries_ == 0 || environ[entries_ - 1] == last_entry_) &&
        (zone_entry_ == NO_ZONE ? true : environ[zone_entry_] == zone_string_ && zone_ == zone_string_ + 3))
      return true;
    const char* zone = std::getenv("TZ");
    const bool same = seen_ && (zone != nullptr) == zone_set_ && (zone == nullptr || zone_ == zone);
    seen_ = true;
    zone_set_ = zone != nullptr;
    zone_ = zone ? zone : "";
    // Where TZ's entry stands, for the next call.
    environment_ = environ;
    entries_ = 0;
    zone_entry_ = NO_ZONE;
    for (; environ != nullptr && environ[entries_] != nullptr; ++entries_) {
      if (zone_entry_ == NO_ZONE && std::strncmp(environ[entries_], "TZ=", 3) == 0) zone_entry_ = entries_;
    }
    last_entry_ = entries_ > 0 ? environ[entries_ - 1] : nullptr;
    zone_string_ = zone_entry_ == NO_ZONE ? nullptr : environ[zone_entry_];
    if (zone_string_ && zone_string_ + 3 != zone) zone_entry_ = NO_ZONE;  // not the one getenv gives
    return same;
  }

  const Day& day_of(int64_t number) {
    Day& day = days_[static_cast<size_t>(number) % DAYS_KEPT];
    if (day.number == number) return day;
    day = Day{};
    day.number = number;
    const int64_t start = number * SECONDS_PER_DAY;
    // The offset at the day's noon: noon counted as UTC gives a first guess, the instant of noon by
    // that guess the offset there.
    int64_t guess = 0;
    int64_t offset = 0;
    if (!offset_at(start + NOON, guess) || !offset_at(start + NOON - guess, offset)) return day;
    int64_t check = 0;
    if (offset != guess && (!offset_at(start + NOON - offset, check) || check != offset)) return day;
    int64_t before = 0;
    int64_t after = 0;
    day.offset = offset;
    day.one_offset = offset_at(start - offset - MARGIN, before) && before == offset &&
                     offset_at(start + SECONDS_PER_DAY - 1 - offset + MARGIN, after) && after == offset;
    return day;
  }

  static constexpr size_t NO_ZONE = static_cast<size_t>(-1);

  std::array<Day, DAYS_KEPT> days_{};
  bool seen_ = false;
  bool zone_set_ = false;
  std::string zone_;
  char** environment_ = nullptr;   // the environment table at the last search, and its entries
  size_t entries_ = 0;
  const char* last_entry_ = nullptr;
  size_t zone_entry_ = NO_ZONE;    // TZ's entry in it, and that entry's string
  const char* zone_string_ = nullptr;
  bool replay_ = false;         // the last conversion was served by the days: previous_ holds it
  CalendarFields previous_{};
};

}  // namespace

int32_t local_time_stamp(const CalendarFields& fields) {
  static LocalDays days;
  return days.stamp(fields);
}

}  // namespace hopra
