// Message dates: the FTS-0001 text date and the DOS packed stamp, converted to time stamps.
//
// A time stamp is a count of seconds since 1970-01-01 00:00:00 UTC, computed from calendar fields
// read as local time (the host's time-zone rules, daylight saving decided by them). 0 stands for a
// text that is not a date, -1 for a time that can't be represented in 32 bits (before 1970 or after
// 2038-01-19 03:14:07 UTC).
//
// Text date, 20 bytes: "DD Mon YY  HH:MM:SS" and a NUL (the SEAdog variant has one blank before
// the time). Two-digit years 80 to 99 are 1980 to 1999, 00 to 79 are 2000 to 2079. The month is told by
// the bytes the old month test looked at: the first letter, and the second or third where needed
// ("Jax" reads as January); a first letter outside the table gives 0.
//
// Packed stamp: date word bits 0-4 day, 5-8 month, 9-15 years since 1980; time word bits 0-4
// seconds / 2, 5-10 minutes, 11-15 hours. Fields out of range are normalised as mktime does (both words
// 0 are 30 November 1979).
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgapi/msg_header.h"

namespace hopra {

// Width of the text date field; the text is read up to its NUL and never past these bytes.
inline constexpr size_t DATE_TEXT_WIDTH = msgapi::header_field::DATE_TEXT_WIDTH;

// The time stamp of a text date field. A text in neither layout, or whose numbers don't read as
// numbers, prints "Invalid date = [text]" on standard output and gives 0.
int32_t text_date_time(const char* date_text);

// The time stamp of a packed stamp, date word first.
int32_t binary_date_time(uint16_t date_word, uint16_t time_word);

}  // namespace hopra
