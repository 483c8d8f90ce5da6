// Calendar fields read as local time, with the zone's offset kept per day (see local_time_stamp.h).
#include "message/local_time_stamp.h"

#include <array>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "base/calendar_days.h"
#include "base/local_time.h"
#include "base/zone_watch.h"

namespace hopra {
namespace {

constexpr int64_t NOON = SECONDS_PER_DAY / 2;
// Beyond the largest change of a zone's offset at once, a skipped day.
constexpr int64_t MARGIN = 26 * 3'600;
// Days kept, by their number modulo this: an area's dates span weeks or months.
constexpr size_t DAYS_KEPT = 256;

// The day number of the first day of a month, the month (0 to 11 in the year) normalised as mktime
// normalises it: -1 is December of the year before.
int64_t first_day_of_month(int year, int month) {
  const int64_t years = floor_div(month, 12);
  return days_from_civil(1900 + int64_t{year} + years, month - 12 * years + 1, 1);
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

// The zone's offset from UTC at an instant, in seconds east, as its local calendar fields show it:
// they counted as UTC less the instant, which holds the leap seconds of a zone that counts them (not
// in tm_gmtoff) as mktime does. False when the host can't tell it.
bool offset_at(int64_t instant, int64_t& offset) {
  const auto stamp = static_cast<std::time_t>(instant);
  std::tm calendar{};
  if (!localtime_r(&stamp, &calendar)) return false;
  offset = calendar_seconds(calendar) - instant;
  return true;
}

// TZ as the environment holds it: unset, or its value.
using ZoneSetting = std::optional<std::string>;

ZoneSetting zone_setting() {
  const char* zone = std::getenv("TZ");
  return zone ? ZoneSetting(zone) : std::nullopt;
}

void set_zone(const ZoneSetting& zone) {
  if (zone) {
    setenv("TZ", zone->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// The fields converted through mktime with TZ set to `zone`, TZ then put back as it was: what that
// call leaves in mktime (the offset it starts its next search from) stays.
void through_mktime_in_zone(const ZoneSetting& zone, const CalendarFields& fields) {
  const ZoneSetting kept = zone_setting();
  set_zone(zone);
  through_mktime(fields);
  set_zone(kept);
}

class LocalDays {
 public:
  // The fast path, for a day kept whole: a test of TZ, the fields counted, one slot of the days.
  int32_t stamp(const CalendarFields& fields) {
    if (!zone_.same_zone()) take_zone();
    int64_t number = day_number(fields);
    const int64_t second = int64_t{fields.hour} * 3'600 + int64_t{fields.minute} * 60 + fields.second;
    const int64_t local = number * SECONDS_PER_DAY + second;
    if (second < 0 || second >= SECONDS_PER_DAY) number = floor_div(local, SECONDS_PER_DAY);
    Day& kept = days_[static_cast<size_t>(number) % DAYS_KEPT];
    const Day& day = kept.number == number ? kept : look_up(kept, number);
    if (!day.one_offset) return through_mktime_after_replay(fields);
    previous_ = fields;
    replay_ = true;
    return in_32_bits(local - day.offset);
  }

 private:
  // The number of the fields' day, normalised as mktime normalises it, their time of day left out (an
  // hour of 24 or more is on a day after it). The first day of their month is kept from the
  // conversion before, which is most often of the same month.
  int64_t day_number(const CalendarFields& f) {
    if (f.year != month_.year || f.month != month_.month) month_ = {f.year, f.month, first_day_of_month(f.year, f.month)};
    return month_.first_day + f.day - 1;
  }

  [[gnu::noinline]] int32_t through_mktime_after_replay(const CalendarFields& fields) {
    if (replay_) through_mktime(previous_);  // leaves mktime as that conversion through it would have
    replay_ = false;
    return through_mktime(fields);
  }

  // TZ holds another value than the days were kept for. A conversion the days served is made again
  // through mktime under the zone it was made in, which leaves mktime as calling it for every
  // conversion would have, also for the new zone's first.
  [[gnu::noinline]] void take_zone() {
    if (replay_) through_mktime_in_zone(days_zone_, previous_);
    replay_ = false;
    days_zone_ = zone_setting();
    tzset();  // localtime_r, unlike mktime, need not look at TZ again
    days_.fill(Day{});
  }

  struct Day {
    int64_t number = std::numeric_limits<int64_t>::min();
    int64_t offset = 0;
    bool one_offset = false;  // the whole day, and MARGIN around it, has `offset`
  };

  // The day `number` looked up in the zone's rules, into its slot `day`.
  [[gnu::noinline]] static const Day& look_up(Day& day, int64_t number) {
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
    const int64_t first = start - offset - MARGIN;
    const int64_t last = start + SECONDS_PER_DAY - 1 - offset + MARGIN;
    day.one_offset = offset_at(first, before) && before == offset && offset_at(last, after) && after == offset &&
                     same_offset_at_year_start(first, last, offset);
    return day;
  }

  // The C library works out the rules of a zone given as a POSIX TZ string year by year of UTC, so
  // such a zone can change its offset at the start of a UTC year and back within hours (daylight
  // saving all year round: "EST5EDT,J1/0,J365/25"), unseen at the two ends of the day's reach. True
  // when the reach [first, last], shorter than a year, holds no start of a UTC year, or has `offset`
  // on both sides of it.
  static bool same_offset_at_year_start(int64_t first, int64_t last, int64_t offset) {
    const int64_t year = civil_from_days(floor_div(last, SECONDS_PER_DAY)).year;
    const int64_t year_start = days_from_civil(year, 1, 1) * SECONDS_PER_DAY;
    if (year_start <= first) return true;
    int64_t before = 0;
    int64_t after = 0;
    return offset_at(year_start - 1, before) && before == offset && offset_at(year_start, after) && after == offset;
  }

  struct Month {
    int year = 70;
    int month = 0;
    int64_t first_day = 0;  // the day number of its first day
  };

  std::array<Day, DAYS_KEPT> days_{};
  Month month_;                 // the month of the last conversion
  ZoneWatch zone_;
  ZoneSetting days_zone_;       // TZ as the days were kept for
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
  CalendarFields epoch;
  epoch.year = 70;
  epoch.day = 1;
  through_mktime_in_zone(ZoneSetting("UTC0"), epoch);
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
