// hopra-bench-read: the baseline of the benchmarks, reading files once as cat would.
//
//   hopra-bench-read --msg-dir DIR   every *.MSG file of DIR (any case), in the directory's order
//   hopra-bench-read [--scan DIR] --list FILE
//                                    the files named in FILE, one a line, in that order; with --scan
//                                    after listing DIR first, as the shell does for cat DIR/*.MSG
//   hopra-bench-read FILE...         the files named
//
// Each file is opened, read to its end through one 128 KB buffer and closed; nothing else is done with
// the bytes. Prints "<files> <bytes>" so that a run can be checked against the data it should read.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr size_t BUFFER_SIZE = 128 * 1024;
alignas(4096) unsigned char buffer[BUFFER_SIZE];

// Reads the file to its end; false when it can't be opened or read.
bool read_file(const char* path, uint64_t& bytes) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  for (;;) {
    const ssize_t got = read(fd, buffer, BUFFER_SIZE);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      close(fd);
      return got == 0;
    }
    bytes += static_cast<uint64_t>(got);
  }
}

bool is_msg_name(const char* name) {
  const size_t length = std::strlen(name);
  return length > 4 && strcasecmp(name + length - 4, ".msg") == 0;
}

int fail(const char* what, const std::string& path) {
  std::fprintf(stderr, "hopra-bench-read: can't read %s '%s': %s\n", what, path.c_str(), std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t files = 0;
  uint64_t bytes = 0;
  if (argc == 3 && std::strcmp(argv[1], "--msg-dir") == 0) {
    const std::string dir = argv[2];
    DIR* listing = opendir(dir.c_str());
    if (!listing) return fail("the directory", dir);
    while (const dirent* entry = readdir(listing)) {
      if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
      if (!is_msg_name(entry->d_name)) continue;
      const std::string path = dir + "/" + entry->d_name;
      if (!read_file(path.c_str(), bytes)) return fail("the file", path);
      ++files;
    }
    closedir(listing);
  } else if ((argc == 3 && std::strcmp(argv[1], "--list") == 0) ||
             (argc == 5 && std::strcmp(argv[1], "--scan") == 0 && std::strcmp(argv[3], "--list") == 0)) {
    if (argc == 5) {
      DIR* listing = opendir(argv[2]);
      if (!listing) return fail("the directory", argv[2]);
      std::vector<std::string> names;
      while (const dirent* entry = readdir(listing)) names.emplace_back(entry->d_name);
      closedir(listing);
    }
    const char* list_name = argv[argc - 1];
    std::ifstream list(list_name);
    if (!list) return fail("the list", list_name);
    std::string path;
    while (std::getline(list, path)) {
      if (!read_file(path.c_str(), bytes)) return fail("the file", path);
      ++files;
    }
  } else if (argc >= 2 && argv[1][0] != '-') {
    for (int i = 1; i < argc; ++i) {
      if (!read_file(argv[i], bytes)) return fail("the file", argv[i]);
      ++files;
    }
  } else {
    std::fprintf(stderr, "Usage: hopra-bench-read --msg-dir DIR | [--scan DIR] --list FILE | FILE...\n");
    return 2;
  }
  std::printf("%" PRIu64 " %" PRIu64 "\n", files, bytes);
  return 0;
}
