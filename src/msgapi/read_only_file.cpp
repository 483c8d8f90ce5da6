// A file of a message area opened for reading: descriptor ownership and positioned reads.
#include "msgapi/read_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace hopra::msgapi {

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

size_t ReadOnlyFile::read_at(uint64_t offset, void* buffer, size_t length) const {
  if (fd_ < 0) return 0;
  constexpr auto max_offset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < length) {
    const uint64_t at = offset + done;
    if (at < offset || at > max_offset) break;
    const ssize_t got = ::pread(fd_, out + done, length - done, static_cast<off_t>(at));
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

size_t ReadOnlyFile::read_at_filled(uint64_t offset, unsigned char* buffer, size_t length) const {
  const size_t done = read_at(offset, buffer, length);
  if (done < length) std::memset(buffer + done, 0, length - done);
  return done;
}

}  // namespace hopra::msgapi
