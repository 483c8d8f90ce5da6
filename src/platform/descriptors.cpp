// The process's descriptors (see descriptors.h).
#include "platform/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace hopra::platform {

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

}  // namespace hopra::platform
