// Conversion of message dates to time stamps (see dates.h).
#include "message/dates.h"

#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "message/local_time_stamp.h"

namespace hopra {
namespace {

// The month told by the bytes at 3, 4 and 5 of the text date; -1 for a first letter not in the table.
int month_of(const char* text) {
  switch (text[3]) {
    case 'A': return text[5] == 'r' ? 3 : 7;
    case 'D': return 11;
    case 'F': return 1;
    case 'J': return text[4] == 'a' ? 0 : text[5] == 'n' ? 5 : 6;
    case 'M': return text[5] == 'r' ? 2 : 4;
    case 'N': return 10;
    case 'O': return 9;
    case 'S': return 8;
    default: return -1;
  }
}

// Two-digit years: 80 to 99 are 1980 to 1999, 00 to 79 are 2000 to 2079 (as years since 1900).
int full_year(int two_digits) { return two_digits >= 0 && two_digits < 80 ? two_digits + 100 : two_digits; }

}  // namespace

int32_t text_date_time(const char* date_text) {
  // The text up to its NUL, within the field; the bytes after it read as NULs.
  char text[DATE_TEXT_WIDTH + 1] = {};
  std::memcpy(text, date_text, strnlen(date_text, DATE_TEXT_WIDTH));

  const bool two_blank = text[2] == ' ' && text[6] == ' ' && text[9] == ' ' && text[10] == ' ' &&
                         text[13] == ':' && text[16] == ':';
  const bool one_blank = text[2] == ' ' && text[6] == ' ' && text[9] == ' ' && text[12] == ':' && text[15] == ':';
  unsigned day = 0, year = 0, hour = 0, minute = 0, second = 0;
  // A blank in the format takes any run of white space, so the one format reads both layouts.
  if ((!two_blank && !one_blank) ||
      std::sscanf(text, "%2u %*3s %2u  %2u:%2u:%2u", &day, &year, &hour, &minute, &second) != 5) {
    to_stdout("Invalid date = [%s]\n", text);
    return 0;
  }
  const int month = month_of(text);
  if (month < 0) return 0;

  // Each field is a signed 16-bit value, as the old host held them.
  CalendarFields fields;
  fields.year = full_year(static_cast<int16_t>(year));
  fields.month = month;
  fields.day = static_cast<int16_t>(day);
  fields.hour = static_cast<int16_t>(hour);
  fields.minute = static_cast<int16_t>(minute);
  fields.second = static_cast<int16_t>(second);
  return local_time_stamp(fields);
}

int32_t binary_date_time(uint16_t date_word, uint16_t time_word) {
  CalendarFields fields;
  fields.year = (date_word >> 9) + 80;
  fields.month = ((date_word >> 5) & 15) - 1;
  fields.day = date_word & 31;
  fields.hour = time_word >> 11;
  fields.minute = (time_word >> 5) & 63;
  fields.second = (time_word & 31) * 2;
  return local_time_stamp(fields);
}

}  // namespace hopra
