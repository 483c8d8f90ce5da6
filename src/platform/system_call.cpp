// Writes that a signal or a short count can break up (see system_call.h).
#include "platform/system_call.h"

#include <unistd.h>

namespace hopra::platform {

int write_all(int fd, const void* bytes, size_t length) {
  const auto* at = static_cast<const unsigned char*>(bytes);
  while (length > 0) {
    const ssize_t wrote = retry_interrupted([&] { return ::write(fd, at, length); });
    if (wrote < 0) return errno;
    at += wrote;
    length -= static_cast<size_t>(wrote);
  }
  return 0;
}

}  // namespace hopra::platform
