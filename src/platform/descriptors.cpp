// The process's descriptors (see descriptors.h).
#include "platform/descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace hopra::platform {
namespace {

// The number a name of /proc/self/fd gives, or -1 for "." and "..".
long descriptor_named(const char* name) {
  if (*name < '0' || *name > '9') return -1;
  long number = 0;
  for (; *name >= '0' && *name <= '9'; ++name) {
    number = number * 10 + (*name - '0');
    if (number > INT_MAX) return -1;
  }
  return *name == '\0' ? number : -1;
}

// Closes each descriptor from `first` up that /proc/self/fd lists, the listing read again from its
// start until a pass closes nothing (the listing may move under what is closed while it is read).
// False when there is no /proc to read.
bool close_listed_from(unsigned first) {
  DIR* const listing = ::opendir("/proc/self/fd");
  if (!listing) return false;
  const int own = ::dirfd(listing);
  for (bool closed = true; closed;) {
    closed = false;
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
      const long fd = descriptor_named(entry->d_name);
      if (fd >= static_cast<long>(first) && fd != own) {
        ::close(static_cast<int>(fd));
        closed = true;
      }
    }
  }
  ::closedir(listing);
  return true;
}

}  // namespace

void open_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDWR);  // the lowest number free: this one
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

bool close_descriptors_from(unsigned first) {
  if (::close_range(first, ~0U, 0) == 0) return true;
  if (errno != ENOSYS && errno != EPERM && errno != EINVAL) return false;
  if (close_listed_from(first)) return true;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  const rlim_t end = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX ? INT_MAX : limit.rlim_cur;
  for (rlim_t fd = first; fd < end; ++fd) ::close(static_cast<int>(fd));
  return true;
}

}  // namespace hopra::platform
