// A shared library that, loaded before the C library (LD_PRELOAD), makes close_range fail as on a host
// whose kernel lacks it (ENOSYS). Each call creates the file CLOSE_RANGE_REFUSED_MARK names, where it
// is set, so that a test sees the refusal was met.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern "C" int close_range(unsigned /*first*/, unsigned /*last*/, int /*flags*/) noexcept {
  if (const char* mark = std::getenv("CLOSE_RANGE_REFUSED_MARK")) {
    const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  errno = ENOSYS;
  return -1;
}
