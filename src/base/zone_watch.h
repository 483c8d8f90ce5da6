// Whether the time zone of the run may have changed since the last look: a test of TZ cheap enough to
// make before every conversion of a date, for the conversions that keep what they found of a zone.
//
// The C library reads TZ when it is told to (tzset, and mktime, which calls it); a conversion that
// keeps a zone's offsets of its own must let them go when TZ is set to another value. The environment
// is searched only when it may have changed: setenv, putenv and unsetenv put another string in TZ's
// place, move the entries or the table, or add at its end.
#pragma once

#include <cstddef>
#include <string>

namespace hopra {

class ZoneWatch {
 public:
  // True when TZ holds what it held at the last call; false at the first call and when it doesn't, TZ
  // then noted for the next call.
  bool same_zone();

 private:
  // TZ looked up and its entry noted, for a call that finds the environment changed.
  [[gnu::noinline]] bool look_again();

  static constexpr size_t NO_ZONE = static_cast<size_t>(-1);

  bool seen_ = false;
  bool zone_set_ = false;
  std::string zone_;
  char** environment_ = nullptr;  // the environment table at the last search, and its entries
  size_t entries_ = 0;
  const char* last_entry_ = nullptr;
  size_t zone_entry_ = NO_ZONE;   // TZ's entry in it, and that entry's string
  const char* zone_string_ = nullptr;
};

}  // namespace hopra
