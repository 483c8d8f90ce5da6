// A file opened for reading: descriptor ownership, positioned reads, and reads through a window.
#include "platform/read_only_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/system_call.h"

namespace hopra::platform {

namespace {

ReadHook read_hook = nullptr;
MapHook map_hook = nullptr;
constexpr int64_t NS = 1'000'000'000;
int64_t settle_ns = SETTLE_SECONDS * NS;

}  // namespace

void set_read_hook(ReadHook hook) { read_hook = hook; }
void set_map_hook(MapHook hook) { map_hook = hook; }
void set_settle_milliseconds(int milliseconds) { settle_ns = int64_t{milliseconds} * 1'000'000; }

bool written_lately(const timespec& mtime, std::time_t now) {
  // Whole seconds first, so that no date however far off overflows the nanoseconds below.
  const int64_t seconds = static_cast<int64_t>(mtime.tv_sec), clock = static_cast<int64_t>(now);
  const int64_t settle_seconds = settle_ns / NS + 1;
  if (seconds < clock - settle_seconds - 1 || seconds > clock + settle_seconds) return false;
  const int64_t age = (clock - seconds) * NS - static_cast<int64_t>(mtime.tv_nsec);
  // The clock gives whole seconds: a file written within its second shows up to a second ahead of it.
  return age < settle_ns && age > -settle_ns - NS;
}

int64_t settle_time_left_ms(const timespec& mtime, std::time_t now) {
  if (!written_lately(mtime, now)) return 0;
  const int64_t seconds = static_cast<int64_t>(mtime.tv_sec), clock = static_cast<int64_t>(now);
  if (seconds >= clock) return settle_ns / 1'000'000;  // ahead of the clock, or within its second
  const int64_t age = (clock - seconds) * NS - static_cast<int64_t>(mtime.tv_nsec);
  return age >= settle_ns ? 0 : (settle_ns - age + 999'999) / 1'000'000;
}

bool written_lately_at(int dir_fd, const char* name, std::time_t now) {
  // Asked of the file opened, as held_still asks it: the one way a file's times are read.
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  const bool lately = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && written_lately(st.st_mtim, now);
  ::close(fd);
  return lately;
}

// A default-built or moved-from object holds -1, so after a chain of moves just the last holder
// closes the descriptor.
ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  // Self-assignment must be skipped: the close below would otherwise shut the very descriptor that
  // is then kept.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ReadOnlyFile ReadOnlyFile::open(const std::string& host_path) {
  ReadOnlyFile file;
  // O_NONBLOCK: opening a pipe that stands where a message should be must not wait for a writer.
  // It changes nothing for the reads of a regular file.
  const int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return file;
  struct stat st {};
  // fstat looks at the descriptor, not the path, so what is checked is what will be read. Until
  // fd_ is set, the object doesn't own the descriptor, and a refusal has to close it by hand.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    ::close(fd);
    return file;
  }
  file.fd_ = fd;
  file.size_ = static_cast<uint64_t>(st.st_size);
  return file;
}

ReadOnlyFile ReadOnlyFile::open_at(int dir_fd, const char* name, void* first, size_t first_length, void* second,
                                   size_t second_length, size_t& got) {
  ReadOnlyFile file;
  got = 0;
  // O_NONBLOCK: a pipe that has taken a message's place since the listing gives nothing at once.
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return file;
  iovec parts[2] = {{first, first_length}, {second, second_length}};
  const ssize_t read_now = retry_interrupted([&] { return ::readv(fd, parts, second_length != 0 ? 2 : 1); });
  if (read_now < 0) {
    ::close(fd);
    return file;
  }
  got = static_cast<size_t>(read_now);
  if (read_hook) read_hook(name);
  uint64_t size = got;
  if (got == first_length + second_length) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) < got) {
      ::close(fd);
      got = 0;
      return file;
    }
    size = static_cast<uint64_t>(st.st_size);
  }
  file.fd_ = fd;
  file.size_ = size;
  return file;
}

Stillness ReadOnlyFile::stillness(std::time_t now) const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || static_cast<uint64_t>(st.st_size) != size_) return {Stillness::changed};
  if (written_lately(st.st_mtim, now)) return {Stillness::written_lately, st.st_mtim};
  return {Stillness::still};
}

bool ReadOnlyFile::unchanged_since(const timespec& mtime) const {
  struct stat st {};
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) == size_ &&
         st.st_mtim.tv_sec == mtime.tv_sec && st.st_mtim.tv_nsec == mtime.tv_nsec;
}

size_t ReadOnlyFile::read_at(uint64_t offset, void* buffer, size_t length) const {
  if (fd_ < 0) return 0;
  constexpr auto max_offset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < length) {
    const uint64_t at = offset + done;
    // The first test catches offset + done wrapping past 64 bits, the second an offset that off_t
    // can't hold. Either ends the read with the count so far.
    if (at < offset || at > max_offset) break;
    const ssize_t got =
        retry_interrupted([&] { return ::pread(fd_, out + done, length - done, static_cast<off_t>(at)); });
    // End of file and a failed read both stop here; the caller sees just a smaller count.
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

size_t ReadOnlyFile::read_at(uint64_t offset, void* first, size_t first_length, void* second,
                             size_t second_length) const {
  if (second_length == 0) return read_at(offset, first, first_length);
  constexpr auto max_offset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  if (fd_ < 0 || offset > max_offset) return 0;
  iovec parts[2] = {{first, first_length}, {second, second_length}};
  const ssize_t got = retry_interrupted([&] { return ::preadv(fd_, parts, 2, static_cast<off_t>(offset)); });
  if (got <= 0) return 0;
  const auto done = static_cast<size_t>(got);
  if (done >= first_length + second_length) return done;
  // Short: the rest piece by piece, as far as the file goes.
  auto* first_bytes = static_cast<unsigned char*>(first);
  // With lengths 190 and 100, a first call that gives 50 leaves 140 bytes for `first`, and
  // `second` is tried only once those have all arrived. One that gives 200 leaves 90 bytes, which
  // go to second + 10.
  if (done < first_length) {
    const size_t in_first = done + read_at(offset + done, first_bytes + done, first_length - done);
    if (in_first < first_length) return in_first;
    return first_length + read_at(offset + first_length, second, second_length);
  }
  const size_t in_second = done - first_length;
  return done + read_at(offset + done, static_cast<unsigned char*>(second) + in_second, second_length - in_second);
}

size_t ReadOnlyFile::read_at_filled(uint64_t offset, unsigned char* buffer, size_t length) const {
  const size_t done = read_at(offset, buffer, length);
  if (done < length) std::memset(buffer + done, 0, length - done);
  return done;
}

// The mapped windows the SIGBUS handler knows: a few at most are alive at once (a base's two or
// three files). A slot is taken and given back outside the handler, which only reads the slots,
// marks one cut and cuts back what its reader takes of it; the fields are lock-free atomics, which a
// handler may use.
namespace {

struct WindowSlot {
  std::atomic<uintptr_t> base{0};    // the window's first byte; 0: the slot is free
  std::atomic<uint64_t> offset{0};   // the file offset mapped there
  std::atomic<int> fd{-1};           // the file's descriptor, to learn its size after a cut
  std::atomic<bool> cut{false};      // pages past the file's end were put in place as zeros
  std::atomic<std::atomic<size_t>*> held{nullptr};  // the bytes of the window its reader takes
};

constexpr int WINDOW_SLOTS = 8;
WindowSlot window_slots[WINDOW_SLOTS];
struct sigaction previous_sigbus {};
std::atomic<bool> sigbus_ours{false};  // on_sigbus is the action in place

uintptr_t page_floor(uintptr_t value, size_t page) { return value & ~(uintptr_t{page} - 1); }

// A fault in one of the windows puts zero pages over it, from the faulting page (or the file's new
// end, when that lies below it, so that a reader moving back meets one fault, not one a page) to the
// window's end, marks it cut and cuts back what its reader takes of it there; the access is then made
// again and reads zeros. Any other SIGBUS is handed to the action the program had before, and made
// again.
void on_sigbus(int signal_number, siginfo_t* info, void* /*context*/) {
  const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  const size_t page = MappedWindow::page_size();
  for (WindowSlot& slot : window_slots) {
    const uintptr_t base = slot.base.load(std::memory_order_relaxed);
    if (info->si_code <= 0 || base == 0 || at < base || at - base >= MappedWindow::SIZE) continue;
    // The window's bytes the file still holds: those below the faulting page at most (a page that
    // can't be read), and below the file's end now.
    uint64_t left = page_floor(at - base, page);
    struct stat st {};
    const uint64_t offset = slot.offset.load(std::memory_order_relaxed);
    if (::fstat(slot.fd.load(std::memory_order_relaxed), &st) == 0 && st.st_size >= 0) {
      const auto size = static_cast<uint64_t>(st.st_size);
      left = std::min(left, size > offset ? size - offset : 0);
    }
    if (std::atomic<size_t>* held = slot.held.load(std::memory_order_relaxed)) {
      if (left < held->load(std::memory_order_relaxed)) {
        held->store(static_cast<size_t>(left), std::memory_order_relaxed);
      }
    }
    const uintptr_t from = page_floor(static_cast<uintptr_t>(left) + page - 1, page);
    void* zeros = reinterpret_cast<void*>(base + from);
    if (::mmap(zeros, MappedWindow::SIZE - from, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
        MAP_FAILED) {
      break;  // no zeros to read: the fault stands
    }
    slot.cut.store(true, std::memory_order_relaxed);
    return;
  }
  sigbus_ours.store(false, std::memory_order_relaxed);
  ::sigaction(SIGBUS, &previous_sigbus, nullptr);
  if (info->si_code <= 0) ::raise(signal_number);  // sent, not a fault: it won't come again by itself
}

// Installs on_sigbus once; false when it isn't the handler that runs (a sanitizer's runtime may keep
// SIGBUS for itself), and no window may then be mapped.
bool sigbus_handled() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = &on_sigbus;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGBUS, &action, &previous_sigbus) != 0) return false;
    struct sigaction now {};
    const bool ours = ::sigaction(SIGBUS, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) != 0 &&
                      now.sa_sigaction == &on_sigbus;
    sigbus_ours.store(ours, std::memory_order_relaxed);
    return ours;
  }();
  // A SIGBUS that was none of the windows' put the program's own action back for good.
  return installed && sigbus_ours.load(std::memory_order_relaxed);
}

}  // namespace

size_t MappedWindow::page_size() {
  static const size_t page = [] {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<size_t>(size) : size_t{4096};
  }();
  return page;
}

MappedWindow::~MappedWindow() { release(); }

MappedWindow::MappedWindow(MappedWindow&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), slot_(std::exchange(other.slot_, -1)) {}

MappedWindow& MappedWindow::operator=(MappedWindow&& other) noexcept {
  if (this != &other) {
    release();
    base_ = std::exchange(other.base_, nullptr);
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

void MappedWindow::release() {
  if (slot_ >= 0) {
    window_slots[slot_].base.store(0, std::memory_order_relaxed);
    slot_ = -1;
  }
  if (base_ != nullptr) ::munmap(base_, SIZE);
  base_ = nullptr;
}

bool MappedWindow::map(int fd, uint64_t offset, size_t length, std::atomic<size_t>* held) {
  const size_t page = page_size();
  if (fd < 0 || length == 0 || length > SIZE || offset % page != 0 ||
      offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    release();
    return false;
  }
  if (base_ == nullptr) {
    if (!sigbus_handled()) return false;
    int free_slot = -1;
    for (int i = 0; i < WINDOW_SLOTS && free_slot < 0; ++i) {
      if (window_slots[i].base.load(std::memory_order_relaxed) == 0) free_slot = i;
    }
    if (free_slot < 0) return false;
    // The window's addresses, reserved on a multiple of ALIGN (as the file offsets mapped there are)
    // and not readable until the file is mapped over them.
    void* reserved = ::mmap(nullptr, SIZE + ALIGN, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) return false;
    auto* low = static_cast<unsigned char*>(reserved);
    const size_t head = (ALIGN - reinterpret_cast<uintptr_t>(low) % ALIGN) % ALIGN;
    if (head != 0) ::munmap(low, head);
    ::munmap(low + head + SIZE, ALIGN - head);
    base_ = low + head;
    slot_ = free_slot;
  }
  WindowSlot& slot = window_slots[slot_];
  // The handler doesn't know the window while it moves: a fault now isn't one of a mapped file.
  slot.base.store(0, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const size_t mapped = (length + page - 1) / page * page;
  // Its page-table entries made at once: one call, not a fault each few pages the reader touches. The
  // faults the call takes tell the pages it found: one a large page, one each 64 KB or less of small ones.
  rusage before {}, after {};
  const bool counted = ::getrusage(RUSAGE_THREAD, &before) == 0;
  if (::mmap(base_, mapped, PROT_READ, MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd, static_cast<off_t>(offset)) ==
      MAP_FAILED) {
    release();
    return false;
  }
  const long faults = counted && ::getrusage(RUSAGE_THREAD, &after) == 0
                          ? (after.ru_minflt - before.ru_minflt) + (after.ru_majflt - before.ru_majflt)
                          : std::numeric_limits<long>::max();
  // A window shorter than a large page (the file's last bytes) tells nothing: a file's end is seldom one.
  large_pages_ = mapped < ALIGN || faults <= static_cast<long>(mapped / LARGE_PAGES_FAULT_BYTES) + 1;
  if (mapped < SIZE && ::mmap(base_ + mapped, SIZE - mapped, PROT_NONE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) == MAP_FAILED) {
    release();
    return false;
  }
  slot.offset.store(offset, std::memory_order_relaxed);
  slot.fd.store(fd, std::memory_order_relaxed);
  slot.cut.store(false, std::memory_order_relaxed);
  slot.held.store(held, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  slot.base.store(reinterpret_cast<uintptr_t>(base_), std::memory_order_relaxed);
  return true;
}

void MappedWindow::drop_pages() {
  if (base_ != nullptr) ::madvise(base_, SIZE, MADV_DONTNEED);
}

bool MappedWindow::cut() const {
  return slot_ >= 0 && window_slots[slot_].cut.load(std::memory_order_relaxed);
}

bool WindowedFile::bring(uint64_t offset, size_t length) {
  if (window_is_mapped() && mapped_.cut()) {
    // The file was cut under the mapping: it is read from here on, as far as it now goes.
    may_map_ = false;
    window_ = nullptr;
    window_length_ = 0;
  }
  const bool in_window = window_ != nullptr && offset >= window_start_ && offset - window_start_ <= window_length_ &&
                         length <= window_length_ - (offset - window_start_);
  if (in_window) return true;
  // Moving back, the window reaches back from a little past the piece, so that what follows it in
  // its frame (the text after a frame's headers) comes with it; otherwise it starts at the piece.
  const bool back = offset < window_start_;
  // What this read takes: the piece and what may follow or precede it, within the window's size.
  const size_t span = std::min(WINDOW_SIZE, std::max(reach_, back ? length + WINDOW_TAIL : length));
  reach_ = std::min(WINDOW_SIZE, 2 * span);
  // A reader that has come to read whole windows of a file larger than one maps it instead, for
  // the pieces the file held when it was opened.
  if (span == WINDOW_SIZE && may_map_ && file_.size() > WINDOW_SIZE && offset + length <= file_.size()) {
    if (map_around(offset, length, back)) return true;
    may_map_ = false;
  }
  if (window_is_mapped()) mapped_.drop_pages();  // read from here on
  stop_prefetch();
  if (span > capacity_) {
    // Its bytes are all read from the file before they are looked at: nothing to clear.
    buffer_ = std::make_unique_for_overwrite<unsigned char[]>(span);
    capacity_ = span;
  }
  window_ = buffer_.get();
  if (back) {
    const uint64_t end = offset + length + WINDOW_TAIL;
    window_start_ = end > span ? end - span : 0;
  } else {
    window_start_ = offset;
  }
  // The piece itself is read as far as the file goes; what is read around it, as far as the file
  // went when it was opened (a read that runs into the end of the file costs one more call).
  const uint64_t piece_end = offset + length - window_start_;
  const uint64_t known = file_.size() > window_start_ ? file_.size() - window_start_ : 0;
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(span, std::max(piece_end, known)));
  window_length_ = file_.read_at(window_start_, buffer_.get(), wanted);
  return offset - window_start_ <= window_length_;  // else at or past the end of the file
}

bool WindowedFile::map_around(uint64_t offset, size_t length, bool back) {
  const uint64_t size = file_.size();
  // The large page that holds the piece's start, and as much past it as the piece needs (and, when
  // the reader moves back, what follows the piece in its frame): the reader then takes every piece
  // of that page from the window, and a move maps the next.
  const uint64_t start = offset / MappedWindow::ALIGN * MappedWindow::ALIGN;
  const uint64_t reach = offset + length + (back ? WINDOW_TAIL : 0);
  const auto mapped = static_cast<size_t>(std::min(size, std::max(start + MappedWindow::ALIGN, reach)) - start);
  window_length_ = 0;  // nothing of it is taken while it moves
  if (!mapped_.map(file_.fd(), start, mapped, &window_length_)) return false;
  // Small pages cost more to map (and to unmap) than to copy: the file is read from the next window on.
  if (!mapped_.in_large_pages()) may_map_ = false;
  if (map_hook) map_hook(file_.fd(), start);
  window_ = mapped_.data();
  window_start_ = start;
  window_length_ = mapped;
  // The lines ahead of the piece, in the direction the reader moves, asked for from the piece on.
  prefetched_ = offset;
  prefetch_below_ = back ? UINT64_MAX : 0;
  prefetch_above_ = back ? UINT64_MAX : 0;
  prefetch_ahead(offset);
  return true;
}

void WindowedFile::prefetch_ahead(uint64_t offset) {
  constexpr uint64_t LINE = 64;
  const auto line_at = [this](uint64_t file_offset) { return window_ + (file_offset - window_start_); };
  if (offset < prefetch_below_) {
    const uint64_t target =
        std::max<uint64_t>(window_start_, offset > PREFETCH_DISTANCE ? offset - PREFETCH_DISTANCE : 0);
    for (uint64_t line = std::min(prefetched_, offset) / LINE * LINE; line > target; line -= LINE) {
      __builtin_prefetch(line_at(line - LINE));
    }
    prefetched_ = std::min(prefetched_, target);
    prefetch_below_ = offset > PREFETCH_STEP ? offset - PREFETCH_STEP : 0;
  } else {
    const uint64_t end = window_start_ + window_length_;
    const uint64_t target = std::min(end, offset + PREFETCH_DISTANCE);
    for (uint64_t line = std::max(prefetched_, offset) / LINE * LINE; line < target; line += LINE) {
      __builtin_prefetch(line_at(line));
    }
    prefetched_ = std::max(prefetched_, target);
    prefetch_above_ = offset + PREFETCH_STEP;
  }
}

size_t WindowedFile::read_at(uint64_t offset, void* buffer, size_t length) {
  if (length == 0) return 0;
  if (length > WINDOW_SIZE / 2) return file_.read_at(offset, buffer, length);
  if (!bring(offset, length)) return 0;
  const size_t at = static_cast<size_t>(offset - window_start_);
  const size_t count = std::min(length, window_length_ - at);
  std::memcpy(buffer, window_ + at, count);
  // Zeros in place of what a cut took are no bytes of the file: those are read as the file now holds them.
  if (window_is_mapped() && mapped_.cut()) return read_at(offset, buffer, length);
  return count;
}

const unsigned char* WindowedFile::view_brought(uint64_t offset, size_t length) {
  if (length > WINDOW_SIZE / 2) return nullptr;
  if (!bring(offset, length)) return nullptr;
  const size_t at = static_cast<size_t>(offset - window_start_);
  return length <= window_length_ - at ? window_ + at : nullptr;
}

size_t WindowedFile::read_at_filled(uint64_t offset, unsigned char* buffer, size_t length) {
  const size_t done = read_at(offset, buffer, length);
  if (done < length) std::memset(buffer + done, 0, length - done);
  return done;
}

}  // namespace hopra::platform
