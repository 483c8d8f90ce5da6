// Local calendar time of a time stamp, as the C library's localtime_r gives it, and the classic
// 24-character date text.
//
// A report converts two dates for every node of its table, and localtime_r searches the zone's rules
// on every call. Within a day of UTC the zone's offset, its daylight-saving flag and its abbreviation
// stay as they are nearly always: a day whose two ends, each converted by localtime_r, have the same
// offset, flag and name, and whose last second is 86,399 local seconds after its first (a leap second
// of the zones that count them breaks that), has them throughout, since no zone changes them and back
// again within a day. The calendar fields of its other seconds are then counted from its first; the
// other days go to localtime_r. The days are kept for one value of TZ (base/zone_watch.h); another
// value empties them.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace hopra {

// The local calendar fields of a time stamp, every field as localtime_r gives it; false, and `calendar`
// unchanged, on a stamp the host can't convert (none within 32 bits on this host).
bool to_local_calendar(std::time_t stamp, std::tm& calendar);

// Forgets the days kept, so that the next conversion is a new process's first: a process that works
// on one area after another does so between two areas.
void forget_local_calendar_days();

// The same, every field 0 on a stamp the host can't convert.
std::tm local_calendar(std::time_t stamp);

// The calendar fields (year, month, day of month, hour, minute, second) counted as seconds since 1970
// of UTC. Of the local fields of a stamp, this less the stamp is the zone's offset from UTC as the
// fields show it: tm_gmtoff, and the leap seconds of the zones that count them.
int64_t calendar_seconds(const std::tm& fields);

// The stamp as local time in the 24-character form "Sun Jan 10 21:20:00 1993" followed by "\n".
// A stamp the host can't convert gives "??? ??? ?? ??:??:?? ????\n".
std::string date_text(std::time_t stamp);

}  // namespace hopra
