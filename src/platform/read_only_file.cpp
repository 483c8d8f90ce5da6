// A file opened for reading: descriptor ownership, positioned reads, and reads through a window.
#include "platform/read_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/system_call.h"

namespace hopra::platform {

namespace {

ReadHook read_hook = nullptr;
constexpr int64_t NS = 1'000'000'000;
int64_t settle_ns = SETTLE_SECONDS * NS;

}  // namespace

void set_read_hook(ReadHook hook) { read_hook = hook; }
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

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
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
    if (at < offset || at > max_offset) break;
    const ssize_t got =
        retry_interrupted([&] { return ::pread(fd_, out + done, length - done, static_cast<off_t>(at)); });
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

bool WindowedFile::bring(uint64_t offset, size_t length) {
  const bool in_window = offset >= window_start_ && offset - window_start_ <= window_length_ &&
                         length <= window_length_ - (offset - window_start_);
  if (in_window) return true;
  // Moving back, the window reaches back from a little past the piece, so that what follows it in
  // its frame (the text after a frame's headers) comes with it; otherwise it starts at the piece.
  const bool back = offset < window_start_;
  // What this read takes: the piece and what may follow or precede it, within the window's size.
  const size_t span = std::min(WINDOW_SIZE, std::max(reach_, back ? length + WINDOW_TAIL : length));
  reach_ = std::min(WINDOW_SIZE, 2 * span);
  if (span > capacity_) {
    // Its bytes are all read from the file before they are looked at: nothing to clear.
    window_ = std::make_unique_for_overwrite<unsigned char[]>(span);
    capacity_ = span;
  }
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
  window_length_ = file_.read_at(window_start_, window_.get(), wanted);
  return offset - window_start_ <= window_length_;  // else at or past the end of the file
}

size_t WindowedFile::read_at(uint64_t offset, void* buffer, size_t length) {
  if (length == 0) return 0;
  if (length > WINDOW_SIZE / 2) return file_.read_at(offset, buffer, length);
  if (!bring(offset, length)) return 0;
  const size_t at = static_cast<size_t>(offset - window_start_);
  const size_t count = std::min(length, window_length_ - at);
  std::memcpy(buffer, window_.get() + at, count);
  return count;
}

const unsigned char* WindowedFile::view_brought(uint64_t offset, size_t length) {
  if (length > WINDOW_SIZE / 2 || !bring(offset, length)) return nullptr;
  const size_t at = static_cast<size_t>(offset - window_start_);
  return length <= window_length_ - at ? window_.get() + at : nullptr;
}

size_t WindowedFile::read_at_filled(uint64_t offset, unsigned char* buffer, size_t length) {
  const size_t done = read_at(offset, buffer, length);
  if (done < length) std::memset(buffer + done, 0, length - done);
  return done;
}

}  // namespace hopra::platform
