// A directory's entries read once, message files as numbers (see dir_listing.h).
#include "platform/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/dir_cache.h"

namespace hopra::platform {

namespace {

// Takes a snapshot of a directory that answers name lookups from memory and can be adjusted as
// entries change. read() repeats list() on one open stream until the directory's times stay the
// same across a pass or the tries run out. list() hands each entry to take(), which puts regular
// message files into one number set per spelling and everything else into the flagged string
// others_. Lookups consult both stores, and refresh(), created() and renamed() edit them through
// drop() and take(). Whether a coarse time has been waited out is remembered for the whole
// process.
constexpr uint32_t HIGHEST_MESSAGE = 2'147'483'647;
// The bitmap may cost this much more than a list of its numbers would.
constexpr size_t BITMAP_SPARE = 64 * 1024;

}  // namespace

// Spelling 5 is 4 + 1, so the first and third letters become lower case: ".mSg". The + 1 in the
// index steps over the dot.
std::string msg_extension(int spelling) {
  std::string extension = ".MSG";
  for (int letter = 0; letter < 3; ++letter) {
    if (spelling & (4 >> letter)) extension[static_cast<size_t>(letter) + 1] += 'a' - 'A';
  }
  return extension;
}

// Writes number and spelling only on success. "12.Msg" gives number 12 and spelling 2 + 1 = 3.
bool message_file_name(std::string_view name, uint32_t& number, int& spelling) {
  size_t digits = 0;
  uint64_t value = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') {
    value = value * 10 + static_cast<uint64_t>(name[digits] - '0');
    // Checked at every digit, so a long run of digits can't overflow the value.
    if (value > HIGHEST_MESSAGE) return false;
    ++digits;
  }
  // Refusing a leading zero also refuses 0 itself, and leaves each number one decimal form, which
  // find() can rebuild with to_string(). The size test comes before name[digits] and keeps the
  // letters read below within the name.
  if (digits == 0 || name[0] == '0' || name.size() != digits + 4 || name[digits] != '.') return false;
  int s = 0;
  for (int letter = 0; letter < 3; ++letter) {
    const char c = name[digits + 1 + static_cast<size_t>(letter)];
    const char upper = "MSG"[letter];
    if (c == upper + ('a' - 'A')) {
      s |= 4 >> letter;
    } else if (c != upper) {
      return false;
    }
  }
  number = static_cast<uint32_t>(value);
  spelling = s;
  return true;
}

void MessageNumbers::add(uint32_t number) {
  if (!sparse_) {
    const size_t word = number / 64;
    if (word >= bits_.size()) {
      // Compares bytes: 8 a bitmap word against 4 a listed number plus the spare. In an empty set
      // 524,287 needs 8,192 words, 65,536 bytes against 65,540, and stays a bitmap; 524,288 needs
      // 65,544 and makes a list. A list never turns back into a bitmap.
      if ((word + 1) * 8 > 4 * (count_ + 1) + BITMAP_SPARE) {
        // The numbers are too far apart for a bitmap: a list from here on.
        std::vector<uint32_t> list;
        list.reserve(count_ + 1);
        // for_each() walks the bitmap only while sparse_ is false, so the flag is set after this
        // copy.
        for_each([&list](uint32_t n) { list.push_back(n); });
        list.push_back(number);
        list_ = std::move(list);
        bits_ = {};
        sparse_ = true;
        sorted_ = false;
        ++count_;
        return;
      }
      bits_.resize(word + 1);
    }
    const uint64_t bit = uint64_t{1} << (number % 64);
    if (bits_[word] & bit) return;
    bits_[word] |= bit;
    ++count_;
    return;
  }
  if (!sorted_) {  // while a listing is read: its names are all different
    list_.push_back(number);
    ++count_;
    return;
  }
  const auto at = std::lower_bound(list_.begin(), list_.end(), number);
  // A number already there is left alone, so that count_ stays the number of different ones.
  if (at != list_.end() && *at == number) return;
  list_.insert(at, number);
  ++count_;
}

void MessageNumbers::remove(uint32_t number) {
  if (!sparse_) {
    const size_t word = number / 64;
    const uint64_t bit = uint64_t{1} << (number % 64);
    if (word >= bits_.size() || !(bits_[word] & bit)) return;
    bits_[word] &= ~bit;
    --count_;
    return;
  }
  // The binary search below needs the list in order.
  finish();
  const auto at = std::lower_bound(list_.begin(), list_.end(), number);
  if (at == list_.end() || *at != number) return;
  list_.erase(at);
  --count_;
}

bool MessageNumbers::contains(uint32_t number) const {
  if (!sparse_) {
    const size_t word = number / 64;
    return word < bits_.size() && (bits_[word] >> (number % 64) & 1) != 0;
  }
  return std::binary_search(list_.begin(), list_.end(), number);
}

uint32_t MessageNumbers::highest() const {
  if (sparse_) return list_.empty() ? 0 : list_.back();
  for (size_t word = bits_.size(); word-- > 0;) {
    // remove() clears bits without shrinking the bitmap, so the last words may be empty, and
    // __builtin_clzll is undefined for 0. With bits 0 and 2 set in word 1 it gives 61, hence 64 +
    // 63 - 61 = 66.
    if (bits_[word] == 0) continue;
    return static_cast<uint32_t>(word * 64 + 63 - static_cast<size_t>(__builtin_clzll(bits_[word])));
  }
  return 0;
}

void MessageNumbers::finish() {
  if (sorted_) return;
  std::sort(list_.begin(), list_.end());
  sorted_ = true;
}

namespace {

ListingHook listing_hook = nullptr;

void system_sleep(int64_t milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000};
  // A signal ends nanosleep() early with the remaining time written to `left`, so the loop sleeps
  // only the rest.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

ListingWait listing_wait = &system_sleep;
bool coarse_waited = false;  // the process has waited out a coarse directory time once

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

void set_listing_hook(ListingHook hook) { listing_hook = hook; }

void set_listing_wait(ListingWait wait) {
  listing_wait = wait ? wait : &system_sleep;
  coarse_waited = false;
}

void forget_coarse_wait() { coarse_waited = false; }

int64_t coarse_time_left_ms(const timespec& mtime, const timespec& now) {
  if (mtime.tv_nsec != 0) return 0;
  constexpr int64_t MARGIN_S = COARSE_TIME_MARGIN_MS / 1000;
  const int64_t seconds = static_cast<int64_t>(mtime.tv_sec), clock = static_cast<int64_t>(now.tv_sec);
  // Sorting out distant times first keeps the multiplication below small. A time of 100 s seen at
  // 100.3 s is 300 ms old and leaves 1,700 ms; one slightly ahead of the clock has a negative age,
  // and the result is capped at the margin.
  if (seconds < clock - MARGIN_S || seconds > clock + MARGIN_S) return 0;
  const int64_t age_ms = (clock - seconds) * 1000 + static_cast<int64_t>(now.tv_nsec) / 1'000'000;
  return age_ms >= COARSE_TIME_MARGIN_MS ? 0 : std::min<int64_t>(COARSE_TIME_MARGIN_MS - age_ms, COARSE_TIME_MARGIN_MS);
}

std::unique_ptr<DirectoryListing> DirectoryListing::read(const std::string& dir) {
  // One stream for every listing taken and for the listing's life: its descriptor is the one the
  // listing gives, and a listing taken again reads it from its start.
  DIR* stream = opendir(dir.c_str());
  if (!stream) return nullptr;
  const int fd = dirfd(stream);
  for (int tries = 1;; ++tries) {
    // Each pass fills a new listing, so nothing of an abandoned one is carried over.
    std::unique_ptr<DirectoryListing> listing(new DirectoryListing());
    if (tries > 1) rewinddir(stream);
    struct stat before, after;
    // The two fstat() calls must enclose the reading, or a change during it would go unnoticed.
    // Until stream_ is set below the listing does not own the stream, so a failure closes it here.
    if (fstat(fd, &before) != 0 || !listing->list(stream) || fstat(fd, &after) != 0) {
      closedir(stream);
      return nullptr;
    }
    listing->held_still_ = same_time(before.st_mtim, after.st_mtim) && same_time(before.st_ctim, after.st_ctim);
    if (listing->held_still_ && !coarse_waited) {
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      if (const int64_t left = coarse_time_left_ms(after.st_mtim, now); left > 0) {
        // Set before the wait, so that later passes and later listings don't wait again.
        coarse_waited = true;
        listing_wait(left);
        continue;
      }
    }
    if (listing->held_still_ || tries >= LISTING_TRIES) {
      listing->stream_ = stream;
      listing->fd_ = fd;
      return listing;
    }
  }
}

bool DirectoryListing::list(DIR* stream) {
  const int dir_fd = dirfd(stream);
  while (const dirent* entry = detail::next_entry(stream)) {
    const char* name = entry->d_name;
    bool regular = entry->d_type == DT_REG;
    // Only links and entries of unreported type cost a stat. It follows links, so a link to a
    // regular file counts as regular and a dangling one does not.
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat status;
      regular = fstatat(dir_fd, name, &status, 0) == 0 && S_ISREG(status.st_mode);
    }
    take(name, regular);
  }
  if (errno != 0) return false;
  for (MessageNumbers& numbers : numbers_) numbers.finish();
  if (listing_hook) listing_hook(dir_fd);
  return true;
}

DirectoryListing::~DirectoryListing() {
  if (stream_) closedir(stream_);
}

void DirectoryListing::take(std::string_view name, bool regular) {
  uint32_t number = 0;
  int spelling = 0;
  if (regular && message_file_name(name, number, spelling)) {
    numbers_[spelling].add(number);
    return;
  }
  // "README" is stored as 'r', the six letters and a NUL: eight bytes, the size() + 2 by which the
  // scans step.
  others_ += regular ? 'r' : 'o';
  others_.append(name);
  others_ += '\0';
  // Reached with a message file's name only when the entry isn't a regular file. drop() doesn't
  // reset the flag; that costs later lookups a scan but changes no answer.
  if (message_file_name(name, number, spelling)) odd_message_names_ = true;
}

void DirectoryListing::drop(std::string_view name) {
  uint32_t number = 0;
  int spelling = 0;
  if (message_file_name(name, number, spelling)) numbers_[spelling].remove(number);
  for (size_t at = 0; at < others_.size();) {
    const std::string_view entry(others_.c_str() + at + 1);
    // Marking the entry gone in place leaves the positions of the others as they are.
    if (others_[at] != 'x' && entry == name) others_[at] = 'x';
    at += entry.size() + 2;
  }
}

const std::string* DirectoryListing::find(std::string_view name) {
  bool have = false;
  uint32_t number = 0;
  int spelling = 0;
  const bool message_name = message_file_name(name, number, spelling);
  if (message_name) {
    // Upper case sorts before lower, so the first spelling that holds the number is the first in
    // byte order: with "5.MSG" and "5.msg" there, "5.Msg" finds "5.MSG".
    for (int s = 0; s < MSG_SPELLINGS; ++s) {
      if (!numbers_[s].contains(number)) continue;
      found_ = std::to_string(number) + msg_extension(s);
      have = true;
      break;
    }
    // Only an entry with a message file's name that is not one (a directory "5.MSG") can fold alike.
    if (!odd_message_names_) return have ? &found_ : nullptr;
  }
  for_each_other([&](std::string_view entry, bool) {
    // A directory "5.MSG" takes precedence here over a file "5.msg" found above, being smaller in
    // byte order.
    if (detail::fold_alike(entry, name) && (!have || entry < std::string_view(found_))) {
      found_.assign(entry);
      have = true;
    }
  });
  return have ? &found_ : nullptr;
}

const std::string* DirectoryListing::resolve(std::string_view name) {
  uint32_t number = 0;
  int spelling = 0;
  const bool message_name = message_file_name(name, number, spelling);
  bool there = message_name && numbers_[spelling].contains(number);
  // The other entries need no scan for a message file's name unless one of them bears such a name.
  if (!there && (!message_name || odd_message_names_))
    for_each_other([&](std::string_view entry, bool) { there = there || entry == name; });
  if (!there) return find(name);
  found_.assign(name);
  return &found_;
}

void DirectoryListing::refresh(std::string_view name) {
  // fstatat() needs a terminated string, which a string_view doesn't promise.
  const std::string leaf(name);
  drop(leaf);
  struct stat status;
  // Looks at the link itself first, so a dangling link is still held as an entry; only its kind is
  // then taken from the target.
  if (fstatat(fd_, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return;  // gone
  bool regular = S_ISREG(status.st_mode);
  if (S_ISLNK(status.st_mode)) regular = fstatat(fd_, leaf.c_str(), &status, 0) == 0 && S_ISREG(status.st_mode);
  take(leaf, regular);
}

char DirectoryListing::kind_of(std::string_view name) const {
  uint32_t number = 0;
  int spelling = 0;
  if (message_file_name(name, number, spelling) && numbers_[spelling].contains(number)) return 'r';
  char kind = 0;
  for_each_other([&](std::string_view entry, bool regular) {
    if (entry == name) kind = regular ? 'r' : 'o';
  });
  return kind;
}

void DirectoryListing::created(std::string_view name) {
  // Whatever was held at the name goes first, or others_ would hold the name twice.
  drop(name);
  take(name, true);
}

void DirectoryListing::renamed(std::string_view from, std::string_view to) {
  // Read before drop(from) erases what is known about the entry.
  const char kind = kind_of(from);
  if (kind == 0) {
    refresh(from);
    refresh(to);
    return;
  }
  drop(from);
  // A rename replaces an entry already standing at `to`.
  drop(to);
  take(to, kind == 'r');
}

}  // namespace hopra::platform
