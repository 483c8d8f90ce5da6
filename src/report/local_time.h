// Local calendar time of the report's time stamps, and the classic 24-character date text.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace hopra {

// The local calendar fields of a time stamp. On a stamp the host can't convert (none within 32 bits
// on this host) every field is 0.
std::tm local_calendar(std::time_t stamp);

// The stamp as local time in the 24-character form "Sun Jan 10 21:20:00 1993" followed by "\n".
// A stamp the host can't convert gives "??? ??? ?? ??:??:?? ????\n".
std::string date_text(std::time_t stamp);

}  // namespace hopra
