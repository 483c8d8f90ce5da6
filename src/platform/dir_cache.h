// The directory-listing cache behind the host layer's case-blind name lookup.
//
// Owns the listings of the directories in which a name had to be looked up without regard to case.
// A lookup whose exact name is missing consults the listing of its directory: the listing is read
// once and kept, so looking up thousands of names in one directory costs one directory scan.
//
// A listing is read again when its directory has changed since: another device or inode under that
// name, or another modification time. A change made within the granularity of the file system's time
// stamps after the listing was read can leave the modification time as it was. The file system's
// clock may be another machine's (a network file system), so it is never compared with this host's:
// the cache notes, by this host's monotonic clock, when it first saw the directory with its present
// modification time, and trusts ("settles") a listing only when it was read longer than the stamp
// granularity after that. Every change stamped with that time was made before the directory showed
// it, so such a listing holds them all, and any later change gets a later stamp. An unsettled listing
// is read again whenever a name is not found in it. The layer also forgets the listing of every directory in which it
// created, removed or renamed an entry itself.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <memory>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dir_listing.h"

namespace hopra::platform::detail {

// The case folding of OS/2 names: A-Z to a-z; every other byte (those of 0x80 and above included)
// stands for itself.
inline char fold_byte(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether two names are equal ignoring the case of A-Z.
inline bool fold_alike(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold_byte(a[i]) != fold_byte(b[i])) return false;
  return true;
}

// An open directory stream, closed with its owner.
struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

// The next entry of an open directory stream other than "." and "..": null at the end of the
// directory (errno 0) or where it can't be read further (errno set).
const dirent* next_entry(DIR* dir);

// Whether a listing whose reading began `read_start_ns` can be trusted while the directory keeps the
// modification time `dir_mtime`, first seen `mtime_seen_ns` (both by the host's monotonic clock,
// nanoseconds): any later change then gets a time stamp other than `dir_mtime`. File systems with
// whole-second stamps (nanoseconds 0) need a margin of two seconds; finer ones a margin of a few
// clock ticks.
bool listing_settled(const timespec& dir_mtime, long long mtime_seen_ns, long long read_start_ns);

class DirCache {
 public:
  // The entry of directory `dir` (a host path; "." for the current directory) whose name equals
  // `name` ignoring the case of A-Z, the first in byte order if several do; null when there is none
  // or the directory can't be read. `dir_status` is the directory's stat() if the caller has just
  // taken it (null: the cache takes it). The pointer is valid until the next call on the cache.
  const std::string* find(const std::string& dir, std::string_view name,
                          const struct stat* dir_status = nullptr);

  // Drops the listing of `dir` (after the layer changed an entry in it).
  void forget(const std::string& dir) { listings_.erase(dir); }

  // The layer changed the entry `leaf` of `dir`: a kept listing takes the change in, any other is
  // dropped.
  void changed(const std::string& dir, std::string_view leaf);
  // The same for a regular file the layer has just made at `leaf` exclusively, and for an entry it
  // has just renamed within `dir`: a kept listing takes them in without looking (DirectoryListing).
  void created(const std::string& dir, std::string_view leaf);
  void renamed(const std::string& dir, std::string_view from, std::string_view to);

  // Listings kept for a run (host_fs.h, keep_listing): every lookup in their directory is answered
  // from them, without looking at the directory again.
  void keep(const std::string& dir, std::shared_ptr<DirectoryListing> listing) { kept_[dir] = std::move(listing); }
  void release(const std::string& dir) { kept_.erase(dir); }
  // Reads every kept listing again (one that can't be read stays as it was).
  void reread_kept();
  std::shared_ptr<DirectoryListing> kept(const std::string& dir) const;
  bool keeps_any() const { return !kept_.empty(); }
  // Drops every listing, cached and kept, and gives their memory back.
  void clear();

 private:
  // A directory's names in one block, found by their folded names through an open-addressing table:
  // a listing of 100,000 messages takes about 2 MB and one allocation per doubling, not two strings
  // and a hash node per name.
  struct Listing {
    dev_t device = 0;
    ino_t inode = 0;
    timespec mtime{};
    long long mtime_seen_ns = 0;  // when `mtime` was first seen, by the monotonic clock
    bool settled = false;
    std::string names;            // every entry's name, each followed by a NUL
    std::vector<uint32_t> slots;  // a power of two, at most half used: 1 + the offset of a name in
                                  // `names`, the first in byte order of those that fold alike; 0 free
    size_t used = 0;

    // The slot of the name that folds like `name`, or the free slot where it would go.
    uint32_t& slot_for(std::string_view name, uint64_t folded_hash);
    // 1 + the offset in `names` of the entry that folds like `name`; 0 when there is none.
    uint32_t offset_of(std::string_view name);
    // Takes one entry of the directory in.
    void add(std::string_view name);
    void clear();
  };
  static bool read_listing(const std::string& dir, Listing& listing);
  // A change the layer made in `dir`, put to its kept listing by `change`; any other listing of it is
  // dropped.
  template <class Change>
  void take_in(const std::string& dir, Change change);

  std::unordered_map<std::string, Listing> listings_;  // by host directory path
  std::unordered_map<std::string, std::shared_ptr<DirectoryListing>> kept_;
  std::string found_;                                   // the name find() gave last
};

// The cache of the process.
DirCache& dir_cache();

}  // namespace hopra::platform::detail
