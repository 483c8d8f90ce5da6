// A directory's entries read once, with the directory kept open: the listing a PROCESS run takes of a
// *.MSG area, from which it learns the message numbers and finds the history's, the lock's and the
// temporary file's names, and relative to which it opens the messages.
//
// A message area holds a file a message, "<number>.MSG" in some case, and a few others. The message
// files (regular files whose name is a number from 1 to 2147483647 in decimal without leading zeros,
// then ".MSG" in any case) are held as numbers, a bit a number while the numbers are dense: an area of
// 100,000 messages takes some 12 KB, not a name each. Every other entry is kept by its name, with
// whether it is a regular file (links followed).
#pragma once

#include <dirent.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hopra::platform {

// The spellings of a message file's ".MSG": spelling s has "m" in lower case where bit 2 of s is set,
// "s" where bit 1 is, "g" where bit 0 is. Spelling 0 is ".MSG", and the byte order of the names of one
// number is the order of their spellings.
inline constexpr int MSG_SPELLINGS = 8;

// The extension of spelling s, ".MSG" to ".msg".
std::string msg_extension(int spelling);

// The number and spelling of a message file's name; false when the name isn't one (see above).
bool message_file_name(std::string_view name, uint32_t& number, int& spelling);

// A set of message numbers: a bitmap over 0 to the highest number while that costs no more than a
// list of the numbers would (with 64 KB to spare), else that list, kept sorted.
class MessageNumbers {
 public:
  void add(uint32_t number);
  void remove(uint32_t number);
  bool contains(uint32_t number) const;
  // The highest number; 0 when there is none.
  uint32_t highest() const;
  size_t size() const { return count_; }
  // Calls visit(number) for each number, in ascending order.
  template <class Visit>
  void for_each(Visit visit) const;
  // Ends the adding of a listing: the list form is sorted.
  void finish();

 private:
  std::vector<uint64_t> bits_;
  std::vector<uint32_t> list_;  // the numbers when sparse_: unsorted until finish()
  bool sparse_ = false;
  bool sorted_ = true;
  size_t count_ = 0;
};

template <class Visit>
void MessageNumbers::for_each(Visit visit) const {
  if (sparse_) {
    for (const uint32_t number : list_) visit(number);
    return;
  }
  for (size_t word = 0; word < bits_.size(); ++word) {
    for (uint64_t bits = bits_[word]; bits != 0; bits &= bits - 1) {
      visit(static_cast<uint32_t>(word * 64 + static_cast<size_t>(__builtin_ctzll(bits))));
    }
  }
}

// The listings a directory that changes while it is listed is given, at most: a listing is taken again
// while the directory's modification or change time (to the nanosecond) moved during it.
inline constexpr int LISTING_TRIES = 8;

// A test seam: called with the directory's descriptor each time a listing's entries have been read,
// before it is known whether the directory held still, so that a test can change the directory while
// it is listed. The programs set none.
using ListingHook = void (*)(int dir_fd);
void set_listing_hook(ListingHook hook);

// A directory whose times are whole seconds (a file system that keeps no finer ones: FAT, CIFS, some
// NFS, ext4 with small inodes) shows no change made within the tick of its last one: a listing that
// held still within this many milliseconds of such a time may still miss a file created meanwhile.
inline constexpr int64_t COARSE_TIME_MARGIN_MS = 2000;

// How long from `now` until a directory changed last at `mtime` is past that margin, in milliseconds:
// 0 for a time finer than whole seconds, or one past the margin (or ahead of the clock by more).
int64_t coarse_time_left_ms(const timespec& mtime, const timespec& now);

// How a listing waits out that margin before it lists the directory again: once in a process, since
// every directory listed after the wait is then older than it. A test seam: the programs wait with
// the system's sleep (a null wait); setting a wait lets a process wait once again.
using ListingWait = void (*)(int64_t milliseconds);
void set_listing_wait(ListingWait wait);

// Forgets that the process waited out the margin, so that its next listing may wait again as a new
// process's would (forget_run_state, host_fs.h).
void forget_coarse_wait();

class DirectoryListing {
 public:
  // Opens and lists the directory at the host path `dir`; null when it can't be opened or read. A
  // listing taken while the directory changed (a tosser creating files) may miss what was created
  // meanwhile: it is taken again, up to LISTING_TRIES times in all (held_still() tells the last). One
  // that held still within the margin of a coarse directory time is taken again after a wait.
  static std::unique_ptr<DirectoryListing> read(const std::string& dir);
  ~DirectoryListing();
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;

  // The directory, open for reading for the listing's life: for openat and its kin.
  int descriptor() const { return fd_; }

  // Whether the directory held still while this listing was taken: false when it changed during
  // every one of the LISTING_TRIES listings, so that a file created meanwhile may be missing.
  bool held_still() const { return held_still_; }

  // The entry whose name equals `name` ignoring the case of A-Z, the first in byte order if several
  // do; null when none does. Valid until the next call.
  const std::string* find(std::string_view name);

  // The entry a lookup of `name` finds, as the host layer looks names up: `name` itself when it is
  // there, else what find() gives.
  const std::string* resolve(std::string_view name);

  // The message files of spelling s.
  const MessageNumbers& message_numbers(int spelling) const { return numbers_[spelling]; }

  // Calls visit(name, regular) for every entry that is not a message file, in the listing's order.
  template <class Visit>
  void for_each_other(Visit visit) const;

  // Takes in a change the layer made to the entry `name` of the directory (created, removed, renamed
  // to or from): looks at what stands at that name now.
  void refresh(std::string_view name);

  // Takes in a change the layer made whose outcome it knows, without looking again: a regular file it
  // has just made at `name` by an exclusive creation, or opened there without following a link; the
  // entry it has just renamed from `from` to `to` within the directory (what `from` was, when the
  // listing holds it; else looked at).
  void created(std::string_view name);
  void renamed(std::string_view from, std::string_view to);

 private:
  DirectoryListing() = default;
  // Reads the entries of the directory stream from where it stands; false when it can't be read.
  bool list(DIR* stream);
  void take(std::string_view name, bool regular);
  void drop(std::string_view name);
  // 'r' for a regular file the listing holds at `name`, 'o' for another entry, 0 for none.
  char kind_of(std::string_view name) const;

  DIR* stream_ = nullptr;  // the directory, open for the listing's life
  int fd_ = -1;            // its descriptor
  bool held_still_ = true;
  MessageNumbers numbers_[MSG_SPELLINGS];
  // The other entries, each a flag byte ('r' a regular file, 'o' anything else, 'x' gone), its name
  // and a NUL. Few in a message area: a lookup reads them all.
  std::string others_;
  bool odd_message_names_ = false;  // some other entry has a message file's name (a directory "5.MSG")
  std::string found_;
};

template <class Visit>
void DirectoryListing::for_each_other(Visit visit) const {
  for (size_t at = 0; at < others_.size();) {
    const char flag = others_[at];
    const std::string_view name(others_.c_str() + at + 1);
    if (flag != 'x') visit(name, flag == 'r');
    at += name.size() + 2;
  }
}

}  // namespace hopra::platform
