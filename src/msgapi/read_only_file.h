// A file of a message area opened for reading: one descriptor, its size, and positioned reads.
//
// Areas and messages hold their files through this class, so a descriptor is closed exactly once
// whatever path leaves the code. Reads never go past what the caller asks for; a read that the file
// can't satisfy (it ends early, or the read fails) says how many bytes it did deliver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hopra::msgapi {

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

  bool is_open() const { return fd_ >= 0; }

  // The file's size when it was opened.
  uint64_t size() const { return size_; }

  // Reads up to `length` bytes at `offset` into `buffer`; returns the number of bytes read, which is
  // less than `length` only at the end of the file or when the read fails.
  size_t read_at(uint64_t offset, void* buffer, size_t length) const;

  // read_at that also sets the bytes it could not read to zero, so the caller's buffer never holds
  // stale memory (the file may shrink while it is open). Returns the number of bytes read.
  size_t read_at_filled(uint64_t offset, unsigned char* buffer, size_t length) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace hopra::msgapi
