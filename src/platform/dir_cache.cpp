// Directory listings kept for case-blind name lookup, read again when their directory changed.
#include "platform/dir_cache.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace hopra::platform::detail {

namespace {

constexpr long long NANOS_PER_SECOND = 1'000'000'000;
// Whole-second stamps may be rounded down to an even second (FAT); finer stamps come from a clock
// that advances by one tick (at most 10 ms) at a time.
constexpr long long COARSE_MARGIN = 2 * NANOS_PER_SECOND;
constexpr long long FINE_MARGIN = 50'000'000;

long long nanoseconds(const timespec& t) {
  return static_cast<long long>(t.tv_sec) * NANOS_PER_SECOND + t.tv_nsec;
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

std::string fold_case(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = fold_byte(c);
  return folded;
}

bool listing_settled(const timespec& dir_mtime, const timespec& read_start) {
  const long long margin = dir_mtime.tv_nsec == 0 ? COARSE_MARGIN : FINE_MARGIN;
  const long long age = nanoseconds(read_start) - nanoseconds(dir_mtime);
  // A stamp far in the future (another host's clock) can't be repeated by a change made now.
  return age >= margin || age <= -margin;
}

bool DirCache::read_listing(const std::string& dir, Listing& listing) {
  timespec read_start{};
  clock_gettime(CLOCK_REALTIME, &read_start);
  const std::unique_ptr<DIR, DirCloser> stream(opendir(dir.c_str()));
  if (!stream) return false;
  listing.by_folded_name.clear();
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(stream.get());
    if (!entry) break;
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    auto [it, inserted] = listing.by_folded_name.try_emplace(fold_case(name), name);
    if (!inserted && it->second.compare(name) > 0) it->second = name;
  }
  if (errno != 0) return false;
  listing.settled = listing_settled(listing.mtime, read_start);
  return true;
}

const std::string* DirCache::find(const std::string& dir, std::string_view name,
                                  const struct stat* dir_status) {
  struct stat own_status;
  if (!dir_status && stat(dir.c_str(), &own_status) == 0) dir_status = &own_status;
  if (!dir_status || !S_ISDIR(dir_status->st_mode)) {
    listings_.erase(dir);
    return nullptr;
  }
  Listing& listing = listings_[dir];
  const struct stat& status = *dir_status;
  const bool current = listing.settled && listing.device == status.st_dev &&
                       listing.inode == status.st_ino && same_time(listing.mtime, status.st_mtim);
  if (!current) {
    listing.device = status.st_dev;
    listing.inode = status.st_ino;
    listing.mtime = status.st_mtim;
    if (!read_listing(dir, listing)) {
      listings_.erase(dir);
      return nullptr;
    }
  }
  const auto it = listing.by_folded_name.find(fold_case(name));
  return it == listing.by_folded_name.end() ? nullptr : &it->second;
}

DirCache& dir_cache() {
  static DirCache cache;
  return cache;
}

}  // namespace hopra::platform::detail
