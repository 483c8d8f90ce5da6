// Whether TZ is what it was at the last look (see zone_watch.h).
#include "base/zone_watch.h"

#include <cstdlib>
#include <cstring>

extern "C" char** environ;

namespace hopra {

namespace {

// Whether `text`, up to its NUL, is `kept`: a zone's name is a few bytes, fewer than a call of the
// library's compare costs.
bool holds(const char* text, const std::string& kept) {
  for (const char c : kept) {
    if (*text++ != c) return false;
  }
  return *text == '\0';
}

}  // namespace

bool ZoneWatch::same_zone() {
  if (seen_ && environ == environment_ && environ != nullptr && environ[entries_] == nullptr &&
      (entries_ == 0 || environ[entries_ - 1] == last_entry_) &&
      (zone_entry_ == NO_ZONE || (environ[zone_entry_] == zone_string_ && holds(zone_string_ + 3, zone_))))
    return true;
  return look_again();
}

bool ZoneWatch::look_again() {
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

}  // namespace hopra
