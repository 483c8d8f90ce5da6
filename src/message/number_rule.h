// The number rule: how numbers in message texts and message file names are read.
//
// Numbers in origin-line addresses, in ^APATH: entries and at the start of *.MSG file names are read
// the way the C library's atoi read them on the 16-bit host: leading blanks and tabs skipped, an
// optional "-" or "+", then decimal digits up to the first other byte; no digits give 0. The value is a
// signed 16-bit number: higher values wrap modulo 65536 (40000 reads as -25536), as the history file
// stores 16-bit address fields.
#pragma once

#include <cstdint>

namespace hopra {

// Reads a number at `p` by the rule above (atoi's), never looking at `end` or beyond; `stop` becomes
// the position of the first byte not read (`end` at most).
inline int16_t read_atoi_number(const unsigned char* p, const unsigned char* end, const unsigned char*& stop) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  uint16_t value = 0;  // unsigned arithmetic wraps modulo 65536, as the 16-bit int did
  for (; p < end && *p >= '0' && *p <= '9'; ++p) value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(*p - '0'));
  if (negative) value = static_cast<uint16_t>(0u - value);
  stop = p;
  return static_cast<int16_t>(value);
}

inline int16_t read_atoi_number(const unsigned char* p, const unsigned char* end) {
  const unsigned char* stop;
  return read_atoi_number(p, end, stop);
}

inline int16_t read_atoi_number(const char* p, const char* end) {
  return read_atoi_number(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
}

}  // namespace hopra
