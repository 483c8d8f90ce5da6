// hopra-bench-read: the baseline of the benchmarks, the data of a run read once the plain way.
//
//   hopra-bench-read --msg-dir DIR --order hoprap|hopra2
//                           the directory listed once, then the *.MSG files the program reads, in
//                           the order it reads them:
//                             hoprap  every "<digits>.MSG" (any case), highest number first;
//                             hopra2  the numbers at the start of the "*.msg" names kept in 16 bits
//                                     as the earlier program kept them (1 and below left out),
//                                     highest first, each read as the file "<number>.MSG" in any
//                                     case (a number that two names give is read twice)
//   hopra-bench-read FILE...
//                           the files named, in that order
//   hopra-bench-read --replace FILE DEST
//                           FILE copied through the buffer into a new file beside DEST, flushed to
//                           the disk, renamed over DEST and the directory flushed after it: what
//                           a rewrite of a history can't do with less
//   hopra-bench-read --read-and-write FILE BYTES DEST
//                           FILE read to its end, then BYTES bytes written into a new file beside
//                           DEST, put in its place as --replace puts it: a report of that size
//                           written from the history
//   hopra-bench-read --node NEW DIR...
//                           what a node-wide run must do for each *.MSG area DIR, one area after
//                           the other: the directory listed, its NEW highest-numbered message files
//                           read, its PathData.Dat put in its place anew as --replace puts it, and a
//                           file of the size of its Msg-Path.Pth written and put in that one's place
//   hopra-bench-read --idle-squish BASE HISTORY | --idle-jam BASE HISTORY
//                           what a run with nothing new must read: the base's header, its last
//                           index record, that message's header (Squish: its frame header and
//                           message header; JAM: its fixed header and subfields), then the first
//                           bytes of the history, each with one read
//   hopra-bench-read --settle FILE...
//                           brings each file into the page cache the way a file read in order
//                           lies there: its cached pages dropped (after the file system is
//                           synced, so none is dirty), then the file read once from start to end.
//                           A file written in small pieces (a history, a Squish base) otherwise
//                           reads from the cache several times slower than one that was read.
//
// Each file is opened (a message file relative to its directory's descriptor), read to its end
// through one 128 KB buffer and closed; nothing else is done with the bytes. Prints "<files> <bytes>"
// so that a run can be checked against the data it should read.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr size_t BUFFER_SIZE = 128 * 1024;
alignas(4096) unsigned char buffer[BUFFER_SIZE];

uint64_t files = 0;
uint64_t bytes = 0;

[[noreturn]] void fail(const char* what, const std::string& name) {
  std::fprintf(stderr, "hopra-bench-read: can't read %s '%s': %s\n", what, name.c_str(), std::strerror(errno));
  std::exit(1);
}

// Reads the open descriptor to its end and closes it.
void read_to_end(int fd, const char* name) {
  for (;;) {
    const ssize_t got = read(fd, buffer, BUFFER_SIZE);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("the file", name);
    if (got == 0) break;
    bytes += static_cast<uint64_t>(got);
  }
  close(fd);
  ++files;
}

void read_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("the file", path);
  read_to_end(fd, path.c_str());
}

void settle_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("the file", path);
  syncfs(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  read_to_end(fd, path.c_str());
}

// "<digits>.MSG" in any case: the number, or -1.
long long msg_number(const char* name) {
  const char* p = name;
  long long number = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    number = number * 10 + (*p - '0');
    if (number > INT32_MAX) return -1;
  }
  if (p == name || strcasecmp(p, ".msg") != 0) return -1;
  return number;
}

// The number rule of the earlier program's directory scan: blanks and tabs, a sign, decimal digits,
// kept in 16 bits.
int16_t wrapped_number(const char* name) {
  const char* p = name;
  while (*p == ' ' || *p == '\t') ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  uint16_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(*p - '0'));
  if (negative) value = static_cast<uint16_t>(0u - value);
  return static_cast<int16_t>(value);
}

bool has_msg_extension(const char* name) {
  const size_t length = std::strlen(name);
  return length >= 4 && strcasecmp(name + length - 4, ".msg") == 0;
}

void read_msg_dir(const std::string& dir, const std::string& order) {
  const bool hopra2 = order == "hopra2";
  if (!hopra2 && order != "hoprap") {
    std::fprintf(stderr, "hopra-bench-read: --order takes hoprap or hopra2, not '%s'\n", order.c_str());
    std::exit(2);
  }
  DIR* listing = opendir(dir.c_str());
  if (!listing) fail("the directory", dir);
  const int dir_fd = dirfd(listing);
  // hoprap: every message file as its number (high half) and the offset of its name in `names`.
  // hopra2: the kept numbers, and for each 16-bit number the name that "<number>.MSG" finds (the
  // bench areas spell each number one way).
  std::string names;
  std::vector<uint64_t> messages;
  std::vector<int16_t> numbers;
  std::vector<std::string> by_number(32768);
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    if (!has_msg_extension(entry->d_name)) continue;
    if (hopra2) {
      const int16_t number = wrapped_number(entry->d_name);
      if (number > 1) numbers.push_back(number);
      const long long own = msg_number(entry->d_name);
      if (own > 1 && own < 32768) by_number[static_cast<size_t>(own)] = entry->d_name;
    } else {
      const long long number = msg_number(entry->d_name);
      if (number <= 0) continue;
      messages.push_back(static_cast<uint64_t>(number) << 32 | names.size());
      names.append(entry->d_name);
      names.push_back('\0');
    }
  }
  if (hopra2) {
    std::sort(numbers.begin(), numbers.end());
    for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) {
      const std::string& name = by_number[static_cast<size_t>(*it)];
      if (name.empty()) continue;  // the program passes over a number no file spells
      const int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) fail("the file", dir + "/" + name);
      read_to_end(fd, name.c_str());
    }
  } else {
    std::sort(messages.begin(), messages.end(), std::greater<>());
    for (const uint64_t message : messages) {
      const char* name = names.c_str() + (message & 0xFFFFFFFFu);
      const int fd = openat(dir_fd, name, O_RDONLY | O_CLOEXEC);
      if (fd < 0) fail("the file", dir + "/" + name);
      read_to_end(fd, name);
    }
  }
  closedir(listing);
}

// Reads `size` bytes at `offset` of the open file into the buffer with one read, or fails.
void read_piece(int fd, const std::string& name, uint64_t offset, size_t size) {
  const ssize_t got = pread(fd, buffer, size, static_cast<off_t>(offset));
  if (got < 0 || static_cast<size_t>(got) != size) fail("the file", name);
  bytes += size;
}

uint32_t u32_at(size_t at) {
  return static_cast<uint32_t>(buffer[at]) | static_cast<uint32_t>(buffer[at + 1]) << 8 |
         static_cast<uint32_t>(buffer[at + 2]) << 16 | static_cast<uint32_t>(buffer[at + 3]) << 24;
}

int open_file(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("the file", name);
  ++files;
  return fd;
}

uint64_t file_size(int fd, const std::string& name) {
  struct stat st{};
  if (fstat(fd, &st) != 0) fail("the file", name);
  return static_cast<uint64_t>(st.st_size);
}

void read_history_start(const std::string& history) {
  const int fd = open_file(history);
  if (read(fd, buffer, 64) < 36) fail("the history", history);
  bytes += 36;
  close(fd);
}

void idle_squish(const std::string& base, const std::string& history) {
  const int data = open_file(base + ".sqd");
  const int index = open_file(base + ".sqi");
  read_piece(data, base + ".sqd", 0, 256);
  const uint64_t index_size = file_size(index, base + ".sqi");
  if (index_size < 12) fail("the index", base + ".sqi");
  read_piece(index, base + ".sqi", index_size - 12, 12);
  read_piece(data, base + ".sqd", u32_at(0), 28 + 238);
  close(index);
  close(data);
  read_history_start(history);
}

void idle_jam(const std::string& base, const std::string& history) {
  const int headers = open_file(base + ".jhr");
  const int index = open_file(base + ".jdx");
  read_piece(headers, base + ".jhr", 0, 1024);
  const uint64_t index_size = file_size(index, base + ".jdx");
  if (index_size < 8) fail("the index", base + ".jdx");
  read_piece(index, base + ".jdx", index_size - 8, 8);
  const uint32_t at = u32_at(4);
  read_piece(headers, base + ".jhr", at, 76);
  read_piece(headers, base + ".jhr", at + 76, u32_at(8) < BUFFER_SIZE ? u32_at(8) : BUFFER_SIZE);
  close(index);
  close(headers);
  read_history_start(history);
}

// Flushes the new file `out` to the disk, closes it, renames it over `dest` and flushes the directory.
void put_in_place(int out, const std::string& temp, const std::string& dest) {
  if (fsync(out) != 0 || close(out) != 0) fail("the new file", temp);
  if (rename(temp.c_str(), dest.c_str()) != 0) fail("the new file", temp);
  const size_t slash = dest.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : dest.substr(0, slash + 1);
  const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0 || fsync(dir_fd) != 0) fail("the directory", dir);
  close(dir_fd);
}

int create_beside(const std::string& dest, std::string& temp) {
  temp = dest + ".new";
  const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) fail("the new file", temp);
  return out;
}

void write_all(int out, const std::string& temp, const unsigned char* bytes_out, size_t size) {
  if (write(out, bytes_out, size) != static_cast<ssize_t>(size)) fail("the new file", temp);
}

void replace_file(const std::string& from, const std::string& dest) {
  const int in = open_file(from);
  std::string temp;
  const int out = create_beside(dest, temp);
  for (;;) {
    const ssize_t got = read(in, buffer, BUFFER_SIZE);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("the file", from);
    if (got == 0) break;
    write_all(out, temp, buffer, static_cast<size_t>(got));
    bytes += static_cast<uint64_t>(got);
  }
  close(in);
  put_in_place(out, temp, dest);
}

void write_durably(uint64_t size, const std::string& dest) {
  std::string temp;
  const int out = create_beside(dest, temp);
  for (uint64_t left = size; left != 0;) {
    const size_t piece = left < BUFFER_SIZE ? static_cast<size_t>(left) : BUFFER_SIZE;
    write_all(out, temp, buffer, piece);
    left -= piece;
  }
  put_in_place(out, temp, dest);
}

void read_and_write(const std::string& from, uint64_t size, const std::string& dest) {
  read_file(from);
  write_durably(size, dest);
}

void node_area(size_t new_messages, const std::string& dir) {
  DIR* listing = opendir(dir.c_str());
  if (!listing) fail("the directory", dir);
  std::vector<long long> numbers;
  while (const dirent* entry = readdir(listing)) {
    const long long number = msg_number(entry->d_name);
    if (number > 0) numbers.push_back(number);
  }
  closedir(listing);
  std::sort(numbers.begin(), numbers.end(), std::greater<>());
  for (size_t i = 0; i < numbers.size() && i < new_messages; ++i) read_file(dir + "/" + std::to_string(numbers[i]) + ".MSG");
  replace_file(dir + "/PathData.Dat", dir + "/PathData.Dat");
  struct stat st{};
  const std::string report = dir + "/Msg-Path.Pth";
  write_durably(stat(report.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0, report);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--msg-dir") == 0 && std::strcmp(argv[3], "--order") == 0) {
    read_msg_dir(argv[2], argv[4]);
  } else if (argc == 4 && std::strcmp(argv[1], "--replace") == 0) {
    replace_file(argv[2], argv[3]);
  } else if (argc == 5 && std::strcmp(argv[1], "--read-and-write") == 0) {
    read_and_write(argv[2], std::strtoull(argv[3], nullptr, 10), argv[4]);
  } else if (argc >= 4 && std::strcmp(argv[1], "--node") == 0) {
    for (int i = 3; i < argc; ++i) node_area(std::strtoull(argv[2], nullptr, 10), argv[i]);
  } else if (argc == 4 && std::strcmp(argv[1], "--idle-squish") == 0) {
    idle_squish(argv[2], argv[3]);
  } else if (argc == 4 && std::strcmp(argv[1], "--idle-jam") == 0) {
    idle_jam(argv[2], argv[3]);
  } else if (argc >= 3 && std::strcmp(argv[1], "--settle") == 0) {
    for (int i = 2; i < argc; ++i) settle_file(argv[i]);
  } else if (argc >= 2 && argv[1][0] != '-') {
    for (int i = 1; i < argc; ++i) read_file(argv[i]);
  } else {
    std::fprintf(stderr,
                 "Usage: hopra-bench-read --msg-dir DIR --order hoprap|hopra2 | FILE... | --replace FILE DEST |\n"
                 "       --read-and-write FILE BYTES DEST | --node NEW DIR... |\n"
                 "       --idle-squish BASE HISTORY | --idle-jam BASE HISTORY | --settle FILE...\n");
    return 2;
  }
  std::printf("%" PRIu64 " %" PRIu64 "\n", files, bytes);
  return 0;
}
