// Directory listings kept for case-blind name lookup, read again when their directory changed.
#include "platform/dir_cache.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace hopra::platform::detail {

namespace {

// Finds a directory entry by a name in any letter case without scanning the directory at each
// lookup. find() first asks a listing kept for the run; failing that it stats the directory,
// compares device, inode and modification time with the cached Listing, and has read_listing()
// fill it again when they differ or when an unsettled listing lacks the name. A Listing packs its
// names into one string and reaches them through a hash table of offsets, which add() builds.
// Changes the layer reports go through take_in(), which updates a kept listing or drops the cached
// one.
constexpr long long NANOS_PER_SECOND = 1'000'000'000;
// Whole-second stamps may be rounded down to an even second (FAT); finer stamps come from a clock
// that advances by one tick (at most 10 ms) at a time.
constexpr long long COARSE_MARGIN = 2 * NANOS_PER_SECOND;
// Five of those 10 ms ticks.
constexpr long long FINE_MARGIN = 50'000'000;

long long nanoseconds(const timespec& t) {
  return static_cast<long long>(t.tv_sec) * NANOS_PER_SECOND + t.tv_nsec;
}

long long monotonic_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return nanoseconds(now);
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// FNV-1a of the folded name.
uint64_t folded_hash(std::string_view name) {
  // Each byte is folded before it is mixed in, so "Readme" and "README" hash alike and start
  // probing at the same slot.
  uint64_t hash = 0xCBF29CE484222325u;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(fold_byte(c))) * 0x100000001B3u;
  return hash;
}

// A power of two, as slot_for() masks the hash; doubling keeps it one.
constexpr size_t FIRST_SLOTS = 64;

}  // namespace

// Probes linearly from the hashed slot. The table must not be empty, and the loop ends because
// add() leaves at least half of the slots free. The reference is good until the table grows.
uint32_t& DirCache::Listing::slot_for(std::string_view name, uint64_t hash) {
  const size_t mask = slots.size() - 1;
  for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
    uint32_t& slot = slots[i];
    if (slot == 0 || fold_alike(names.c_str() + (slot - 1), name)) return slot;
  }
}

void DirCache::Listing::add(std::string_view name) {
  // Growth comes before the slot is looked up, since it would invalidate the reference. The first
  // name makes 64 slots; with 32 used, 2 * 33 = 66 exceeds 64 and the table goes to 128.
  if (2 * (used + 1) > slots.size()) {
    // Twice the slots, the names spread over them again.
    std::vector<uint32_t> previous(std::max(FIRST_SLOTS, 2 * slots.size()), 0);
    previous.swap(slots);
    for (const uint32_t offset : previous) {
      if (offset == 0) continue;
      const std::string_view entry(names.c_str() + (offset - 1));
      slot_for(entry, folded_hash(entry)) = offset;
    }
  }
  uint32_t& slot = slot_for(name, folded_hash(name));
  // Of names that fold alike the first in byte order wins: "README" stays when "readme" arrives.
  // In the opposite order the slot is pointed at the new name, and the old one stays in `names`
  // unreferenced.
  if (slot != 0 && std::string_view(names.c_str() + (slot - 1)).compare(name) <= 0) return;
  if (slot == 0) ++used;
  slot = static_cast<uint32_t>(names.size() + 1);
  names.append(name);
  names.push_back('\0');
}

uint32_t DirCache::Listing::offset_of(std::string_view name) {
  return used == 0 ? 0 : slot_for(name, folded_hash(name));
}

void DirCache::Listing::clear() {
  names.clear();
  slots.clear();
  used = 0;
}

bool listing_settled(const timespec& dir_mtime, long long mtime_seen_ns, long long read_start_ns) {
  // With a fine stamp first seen at 10.00 s, a reading begun at 10.03 s is unsettled and one begun
  // at 10.06 s is settled.
  const long long margin = dir_mtime.tv_nsec == 0 ? COARSE_MARGIN : FINE_MARGIN;
  return read_start_ns - mtime_seen_ns >= margin;
}

const dirent* next_entry(DIR* dir) {
  for (;;) {
    // readdir() returns null both at the end and on failure, and leaves errno alone at the end, so
    // it must be 0 before each call.
    errno = 0;
    const dirent* entry = readdir(dir);
    if (!entry || (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)) return entry;
  }
}

bool DirCache::read_listing(const std::string& dir, Listing& listing) {
  // Taken before the directory is opened, so the time spent reading never counts towards the
  // margin.
  const long long read_start = monotonic_now();
  const DirStream stream(opendir(dir.c_str()));
  if (!stream) return false;
  listing.clear();
  while (const dirent* entry = next_entry(stream.get())) {
    const char* name = entry->d_name;
    // Offsets are 32-bit: a directory whose names alone fill 4 GB is not searched.
    if (listing.names.size() + std::strlen(name) + 1 >= UINT32_MAX) return false;
    listing.add(name);
  }
  if (errno != 0) return false;
  listing.settled = listing_settled(listing.mtime, listing.mtime_seen_ns, read_start);
  return true;
}

template <class Change>
void DirCache::take_in(const std::string& dir, Change change) {
  const auto kept_listing = kept_.find(dir);
  if (kept_listing != kept_.end()) {
    change(*kept_listing->second);
  } else {
    forget(dir);
  }
}

void DirCache::changed(const std::string& dir, std::string_view leaf) {
  take_in(dir, [leaf](DirectoryListing& listing) { listing.refresh(leaf); });
}

void DirCache::created(const std::string& dir, std::string_view leaf) {
  take_in(dir, [leaf](DirectoryListing& listing) { listing.created(leaf); });
}

void DirCache::renamed(const std::string& dir, std::string_view from, std::string_view to) {
  take_in(dir, [from, to](DirectoryListing& listing) { listing.renamed(from, to); });
}

void DirCache::reread_kept() {
  for (auto& [dir, listing] : kept_) {
    if (std::shared_ptr<DirectoryListing> again = DirectoryListing::read(dir)) listing = std::move(again);
  }
}

std::shared_ptr<DirectoryListing> DirCache::kept(const std::string& dir) const {
  const auto kept_listing = kept_.find(dir);
  return kept_listing != kept_.end() ? kept_listing->second : nullptr;
}

const std::string* DirCache::find(const std::string& dir, std::string_view name,
                                  const struct stat* dir_status) {
  if (!kept_.empty()) {
    const auto kept_listing = kept_.find(dir);
    if (kept_listing != kept_.end()) return kept_listing->second->find(name);
  }
  struct stat own_status;
  if (!dir_status && stat(dir.c_str(), &own_status) == 0) dir_status = &own_status;
  if (!dir_status || !S_ISDIR(dir_status->st_mode)) {
    listings_.erase(dir);
    return nullptr;
  }
  // A first lookup creates an empty Listing here; its mtime_seen_ns of 0 makes it count as
  // changed.
  Listing& listing = listings_[dir];
  const struct stat& status = *dir_status;
  const bool unchanged = listing.mtime_seen_ns != 0 && listing.device == status.st_dev &&
                         listing.inode == status.st_ino && same_time(listing.mtime, status.st_mtim);
  if (!unchanged) {
    listing.device = status.st_dev;
    listing.inode = status.st_ino;
    listing.mtime = status.st_mtim;
    // Noted only when the directory looks different. Reading an unsettled listing again keeps the
    // first sighting, so a miss three seconds later reads once more, settles the listing, and
    // further misses cost no scan.
    listing.mtime_seen_ns = monotonic_now();
  }
  uint32_t offset = unchanged ? listing.offset_of(name) : 0;
  if (!unchanged || (offset == 0 && !listing.settled)) {
    // An unsettled listing may lack an entry made since it was read under the same time stamp.
    if (!read_listing(dir, listing)) {
      listings_.erase(dir);
      return nullptr;
    }
    offset = listing.offset_of(name);
  }
  if (offset == 0) return nullptr;
  found_.assign(listing.names.c_str() + (offset - 1));
  return &found_;
}

void DirCache::clear() {
  // Swapping with an empty temporary frees the memory, which a container's own clear() may hold on
  // to.
  decltype(listings_)().swap(listings_);
  decltype(kept_)().swap(kept_);
  std::string().swap(found_);
}

DirCache& dir_cache() {
  static DirCache cache;
  return cache;
}

}  // namespace hopra::platform::detail
