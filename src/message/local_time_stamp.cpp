// Calendar fields read as local time, with the zone's offset kept per day (see local_time_stamp.h).
#include "message/local_time_stamp.h"

#include <array>
#include <ctime>
#include <limits>

#include "base/calendar_days.h"
#include "base/zone_watch.h"

namespace hopra {
namespace {

constexpr int64_t NOON = SECONDS_PER_DAY / 2;
// Beyond the largest change of a zone's offset at once, a skipped day.
constexpr int64_t MARGIN = 26 * 3'600;
// Days kept, by their number modulo this: an area's dates span weeks or months.
constexpr size_t DAYS_KEPT = 256;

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

bool MktimeCalled = false;  // since the process started or forget_local_time_stamps

int32_t through_mktime(const CalendarFields& fields) {
  MktimeCalled = true;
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
    if (!zone_.same_zone()) {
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

  std::array<Day, DAYS_KEPT> days_{};
  ZoneWatch zone_;
  bool replay_ = false;         // the last conversion was served by the days: previous_ holds it
  CalendarFields previous_{};
};

LocalDays& local_days() {
  static LocalDays days;
  return days;
}

// mktime starts its search from the offset its last call found, and a local time the zone's return
// to standard time makes ambiguous comes out by that offset. A process that never called it starts
// from 0: a conversion made with the zone set to UTC leaves it so.
void forget_last_mktime_offset() {
  const char* zone = std::getenv("TZ");
  const std::string kept = zone ? zone : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  std::tm epoch{};
  epoch.tm_year = 70;
  epoch.tm_mday = 1;
  std::mktime(&epoch);
  if (zone) {
    setenv("TZ", kept.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace

int32_t local_time_stamp(const CalendarFields& fields) { return local_days().stamp(fields); }

void forget_local_time_stamps() {
  local_days() = LocalDays{};
  if (!MktimeCalled) return;
  forget_last_mktime_offset();
  MktimeCalled = false;
}

}  // namespace hopra
