// Calendar fields read as local time: the time stamp the C library's mktime gives them (tm_isdst -1,
// so the zone's own rules decide daylight saving), with the zone's offset from UTC kept per day.
//
// PROCESS converts a date for every message, and mktime searches the zone's rules on every call. Most
// local days have one offset throughout; there the stamp is the fields counted as UTC less that
// offset, which is what mktime gives. The offset of a day is looked up once (localtime_r at its noon,
// the local fields counted as UTC less the instant: in a zone that counts leap seconds they are part
// of it) and taken for the whole day when the same offset holds, by that offset, from MARGIN before the
// day's start to MARGIN after its end: a change of offset near midnight makes the hour around it
// missing or ambiguous on the day beside it, and no zone changes its offset by as much as MARGIN at
// once (a skipped day is 24 hours) nor twice within that time. The other days, those of a change of
// offset and their neighbours, go to mktime.
//
// glibc's mktime settles an ambiguous local time (the hour that a return to standard time repeats)
// by the offset its previous call found. So before mktime converts, a conversion served by the days
// just before it is made again through mktime: the results are then those of calling mktime for every
// conversion, in the same order. The days are kept for one value of TZ; another value (the tests set
// several) empties them, and a conversion the days served before it is then made through mktime
// under the value it was made with.
#pragma once

#include <cstdint>

namespace hopra {

// Calendar fields as the message dates give them: year since 1900, month 0 to 11 (January 0), day of
// month, hour, minute, second; fields out of range are normalised as mktime normalises them (a month
// of -1 is December of the year before, a day of 0 the last of the month before).
struct CalendarFields {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The time stamp of the fields read as local time, as mktime gives it; -1 outside the signed 32-bit
// range (before 1970, after 2038-01-19 03:14:07 UTC).
int32_t local_time_stamp(const CalendarFields& fields);

// Forgets the days kept and what the conversions left in mktime (the offset it starts its next search
// from), so that the next conversion is a new process's first: a process that works on one area after
// another does so between two areas.
void forget_local_time_stamps();

}  // namespace hopra
