// A file opened for reading: one descriptor, its size, and positioned reads; and a file read through
// a window of its bytes held in memory.
//
// The message-base layer's areas and messages, and hopra2's PROCESS, hold the message files they read
// through this class, so a descriptor is closed exactly once whatever path leaves the code. Reads
// never go past what the caller asks for; a read that the file can't satisfy (it ends early, or the
// read fails) says how many bytes it did deliver.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace hopra::platform {

// A file written within this many seconds of the clock may still be being written (a tosser writes a
// message file in a few calls, its header first): it is left for a later look.
inline constexpr int SETTLE_SECONDS = 5;

// Whether a file last modified at `mtime` may still be being written at `now`: its modification time
// lies within SETTLE_SECONDS of the clock, before it or after it (after it, the clock's own second
// too, which the whole seconds of `now` leave out). A time further ahead than that comes from a clock
// set back since the file was written, or from another machine's clock (a copy that kept its dates, a
// network file system): no write stands behind it now, so it is settled, or one such file would hold
// the area back until the clock caught up with it.
bool written_lately(const timespec& mtime, std::time_t now);

// How long from `now` until a file last modified at `mtime` is no longer written lately, in
// milliseconds: at most the settle time (a time ahead of the clock counts as written at `now`), 0 for
// a file settled already. A run that waits this long and finds the file as it was has had the settle
// time of quiet behind the write.
int64_t settle_time_left_ms(const timespec& mtime, std::time_t now);

// Whether the file `name` of the directory open as `dir_fd` may still be being written at `now`
// (written_lately); false when it isn't there or is no regular file.
bool written_lately_at(int dir_fd, const char* name, std::time_t now);

// What a look at an open file (one fstat) tells of a write since its bytes were read.
struct Stillness {
  enum Kind {
    still,           // its size is the one it was read at, and it was not written lately
    written_lately,  // its size is the one it was read at, but it was written lately (mtime)
    changed,         // its size changed since it was read, or it can't be looked at
  };
  Kind kind = still;
  timespec mtime{};  // its modification time, for written_lately
};

// A test seam: a settle time of `milliseconds` in place of SETTLE_SECONDS, for a soak beside a real
// tosser whose runs are to record while the toss goes on. The programs set none.
void set_settle_milliseconds(int milliseconds);

// A test seam: called with the file's name each time open_at has read a file's first bytes, so that a
// test can change the file while a run reads it. The programs set none.
using ReadHook = void (*)(const char* name);
void set_read_hook(ReadHook hook);

class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // Opens the regular file at `host_path` (a name already translated by the host layer). The result
  // is not open when the file is missing, can't be read, or is not a regular file (a directory, a
  // device or a pipe named like a message is never opened for reading, so it can't block).
  static ReadOnlyFile open(const std::string& host_path);

  // Opens the file `name` of the directory open as `dir_fd` and reads its first bytes in the same go:
  // `first_length` into `first`, then up to `second_length` into `second` (one read); `got` is how
  // many in all. A file that gives fewer than asked is read whole (a regular file's read stops short
  // only at its end), and that is its size: no stat is needed. Only a file that fills both is looked
  // at further, and must be a regular file. The result is not open when the file is missing or can't
  // be read.
  static ReadOnlyFile open_at(int dir_fd, const char* name, void* first, size_t first_length, void* second,
                              size_t second_length, size_t& got);

  bool is_open() const { return fd_ >= 0; }

  // The descriptor, for a mapping of the file; -1 when it isn't open.
  int fd() const { return fd_; }

  // The file's size when it was opened.
  uint64_t size() const { return size_; }

  // Whether the file has held still since it was opened, as far as `now` can tell: its size is the
  // one it was read at, and it was not written lately (written_lately). One fstat. A file that fails
  // this may have been read half written.
  bool held_still(std::time_t now) const { return stillness(now).kind == Stillness::still; }

  // held_still's look in full: whether the file is still, only written lately, or changed.
  Stillness stillness(std::time_t now) const;

  // Whether the file's modification time is still `mtime` and its size the one it was read at: no
  // write since a look that found it so. One fstat.
  bool unchanged_since(const timespec& mtime) const;

  // Reads up to `length` bytes at `offset` into `buffer`; returns the number of bytes read, which is
  // less than `length` only at the end of the file or when the read fails.
  size_t read_at(uint64_t offset, void* buffer, size_t length) const;

  // Reads `first_length` bytes at `offset` into `first` and the `second_length` bytes after them
  // into `second`, in one system call when the file allows; returns the number of bytes read in all,
  // counting from `first`.
  size_t read_at(uint64_t offset, void* first, size_t first_length, void* second, size_t second_length) const;

  // read_at that also sets the bytes it could not read to zero, so the caller's buffer never holds
  // stale memory (the file may shrink while it is open). Returns the number of bytes read.
  size_t read_at_filled(uint64_t offset, unsigned char* buffer, size_t length) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// A test seam: called each time a WindowedFile maps a window of its file, with the file's descriptor
// and the offset of the window's first byte, so that a test can cut the file while a run reads
// through the mapping. The programs set none.
using MapHook = void (*)(int fd, uint64_t offset);
void set_map_hook(MapHook hook);

// A window of a file mapped into memory, read only: a bounded piece of the file's pages, placed where
// the reader needs it and moved as it goes, always at the same addresses (a move maps the file again
// over them, so what the window held before is never unmapped under a pointer into it). A file cut
// while it is mapped would end the process with SIGBUS where a page past its new end is touched; a
// handler for SIGBUS puts zero pages in place of the rest of the window instead, so the access reads
// zeros, as a read of a file that shrank fills its buffer with them (read_at_filled); the window then
// says it was cut, and its reader takes no later piece past the cut from it. Any other SIGBUS is the
// default one (or whatever action the program had before).
class MappedWindow {
 public:
  // What a window's file offsets (and its addresses) are a multiple of, the size of a large page: a
  // file whose page cache holds large pages has them mapped whole, one entry for 2 MB. A window maps
  // one such page and at most SIZE - ALIGN bytes past it, for a piece that reaches into the next.
  static constexpr size_t ALIGN = size_t{1} << 21;
  static constexpr size_t SIZE = ALIGN + (size_t{1} << 18);
  static constexpr size_t LARGE_PAGES_FAULT_BYTES = size_t{1} << 18;

  MappedWindow() = default;
  ~MappedWindow();
  MappedWindow(MappedWindow&& other) noexcept;
  MappedWindow& operator=(MappedWindow&& other) noexcept;
  MappedWindow(const MappedWindow&) = delete;
  MappedWindow& operator=(const MappedWindow&) = delete;

  // Maps `length` bytes (at most SIZE) of the file open as `fd` from `offset`, a multiple of the page
  // size (of ALIGN, for the large pages), in place of what the window mapped before. `held`, where
  // the caller keeps how many of the window's bytes hold the file's, is cut back to the file's new
  // end when a cut is met, so that no later piece past it is taken from the window. False when the
  // host can't map the file (a file system without mappings, no memory, no room among the windows
  // the SIGBUS handler knows, a SIGBUS handler of its own): the window then maps nothing, and the
  // caller reads the file instead.
  bool map(int fd, uint64_t offset, size_t length, std::atomic<size_t>* held);

  // Gives the window's pages back, the mapping kept: a byte read there after is read from the file
  // again (or is a zero, where a cut left one), so a pointer into the window still reads memory.
  void drop_pages();

  // The first byte of the window; null when nothing is mapped.
  const unsigned char* data() const { return base_; }

  // Whether the file was cut under the window since it was mapped: the pages past its end read as
  // zeros, which are not the file's bytes, and `held` no longer reaches them.
  bool cut() const;

  // Whether the last map found the file's pages in the page cache mostly as large pages: mapping
  // them took no more than a fault each LARGE_PAGES_FAULT_BYTES (a large page takes one for 2 MB,
  // small ones one each 64 KB). A window shorter than a large page counts as one.
  bool in_large_pages() const { return large_pages_; }

  // The host's page size, the unit a window is placed and sized in.
  static size_t page_size();

 private:
  void release();

  unsigned char* base_ = nullptr;  // SIZE bytes of address space, reserved by the first map
  int slot_ = -1;                  // where the SIGBUS handler knows the window
  bool large_pages_ = false;
};

// A file read through a window of its bytes held in memory, for a reader that takes many small pieces
// of one large file (the frames of a Squish base): a piece inside the window costs no system call.
// When a piece lies outside it, the window is read again around the piece: reaching back from a
// little past it (WINDOW_TAIL) when the reader moves towards the start of the file, as PROCESS does,
// newest message first; from the piece forward otherwise. Pieces larger than half the window are read
// straight from the file. A window reads what it is asked for and a little more at first, twice as
// much at each read after, up to its whole size: a reader that takes a few pieces (a base's header,
// its newest message) reads and touches no more memory than those need. A reader that goes on to
// read a whole window at a time, of a file larger than one, has the file mapped instead
// (MappedWindow): no copy out of the page cache, and the lines ahead of the reader, in the direction
// it moves, asked of the memory before it gets there. That pays where the page cache holds the file
// in large pages, each mapped at once; small pages cost more to map and unmap than to copy, so a
// window found in small ones is the file's last. Where the host can't map the file, or the file was
// cut under the mapping, the window reads it as before. What it reads ahead, or maps, stops at
// the file's size when it was opened; a piece itself is read as far as the file now goes. The window
// is what the file held when it was read: bytes the file loses later are not set to zero in a read
// window, and read as zeros in a mapped one.
class WindowedFile {
 public:
  // A window this size stays in a core's own cache between the read that fills it and the reading of
  // its messages.
  static constexpr size_t WINDOW_SIZE = 1 << 18;
  static constexpr size_t WINDOW_TAIL = 1 << 14;
  // What the first read of a window reads beyond the piece asked for, about.
  static constexpr size_t FIRST_READ = 1 << 12;
  // How far ahead of the reader a mapped window's lines are asked of the memory, and how far the
  // reader moves before the next are.
  static constexpr size_t PREFETCH_DISTANCE = 1 << 14;
  static constexpr size_t PREFETCH_STEP = 1 << 10;
  // A mapped window holds every piece that begins in its large page, with what follows it.
  static_assert(WINDOW_SIZE / 2 + WINDOW_TAIL <= MappedWindow::SIZE - MappedWindow::ALIGN);

  explicit WindowedFile(ReadOnlyFile file) : file_(std::move(file)) {}
  // A file moved starts with no window: the next piece is read (or mapped) again.
  WindowedFile(WindowedFile&& other) noexcept : file_(std::move(other.file_)) {}
  WindowedFile& operator=(WindowedFile&&) = delete;

  bool is_open() const { return file_.is_open(); }
  uint64_t size() const { return file_.size(); }

  // The file is read through read windows only, never mapped: for a small file read a few bytes a
  // piece (an index), where a mapped window would hold up to its whole size in memory, growing with
  // the file, against the read window's 256 KB, and save little.
  void never_map() { may_map_ = false; }

  // As ReadOnlyFile::read_at and read_at_filled.
  size_t read_at(uint64_t offset, void* buffer, size_t length);
  size_t read_at_filled(uint64_t offset, unsigned char* buffer, size_t length);

  // The `length` bytes at `offset` where the window holds them, the window read around them as
  // read_at reads it; null when they are more than half the window or don't all lie in the file.
  // Valid until the next read through the window.
  const unsigned char* view(uint64_t offset, size_t length) {
    const size_t held = window_length_.load(std::memory_order_relaxed);
    if (offset >= window_start_ && offset - window_start_ <= held && length <= held - (offset - window_start_) &&
        length <= WINDOW_SIZE / 2) {
      if (offset < prefetch_below_ || offset > prefetch_above_) prefetch_ahead(offset);  // mapped only
      return window_ + (offset - window_start_);  // already in the window: no call
    }
    return view_brought(offset, length);
  }

 private:
  // view for a piece the window doesn't hold yet.
  const unsigned char* view_brought(uint64_t offset, size_t length);

  // Whether the window is the mapping (not the read buffer, and not none yet).
  bool window_is_mapped() const { return window_ != nullptr && window_ == mapped_.data(); }

  // Reads (or maps) the window again around the piece when it doesn't hold it; false when the piece
  // begins at or past the end of the file (pieces larger than half the window are never brought).
  bool bring(uint64_t offset, size_t length);

  // bring's mapping of the window around the piece, for a piece within the file's size at opening;
  // false when the file can't be mapped (it is then read from here on).
  bool map_around(uint64_t offset, size_t length, bool back);

  // Asks the memory for the lines of the mapped window up to PREFETCH_DISTANCE ahead of `offset`, in
  // the direction the reader moves, and sets where the next such request is due.
  void prefetch_ahead(uint64_t offset);

  // No prefetch is due (a read window, or none yet).
  void stop_prefetch() {
    prefetch_below_ = 0;
    prefetch_above_ = UINT64_MAX;
  }

  ReadOnlyFile file_;
  std::unique_ptr<unsigned char[]> buffer_;  // the read window: null until the first read; never cleared
  size_t capacity_ = 0;                      // the bytes buffer_ has room for
  size_t reach_ = FIRST_READ;                // what the next read of the window reads, at least
  MappedWindow mapped_;                      // the mapped window, once the reader reads much
  bool may_map_ = true;  // false once the file couldn't be mapped, was cut, or was found in small pages
  const unsigned char* window_ = nullptr;    // buffer_ or the mapping: the bytes from window_start_
  uint64_t window_start_ = 0;                // the file offset of window_[0]
  // The bytes of window_ that hold file data; cut back by the SIGBUS handler where a cut of the file
  // under a mapped window is met.
  std::atomic<size_t> window_length_{0};
  // In a mapped window: the lines asked of the memory reach from the reader to prefetched_ (below it
  // when it moves back, above it otherwise); the next are due when a piece begins below
  // prefetch_below_ or above prefetch_above_.
  uint64_t prefetched_ = 0;
  uint64_t prefetch_below_ = 0;
  uint64_t prefetch_above_ = UINT64_MAX;
};

}  // namespace hopra::platform
