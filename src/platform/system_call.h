// System calls that a signal can interrupt (EINTR) before they have done anything: the one place that
// makes such a call again, for every caller.
#pragma once

#include <cerrno>
#include <cstddef>

namespace hopra::platform {

// Makes `call`, a system call that gives -1 with errno set when it fails, again for as long as it fails
// with EINTR; gives what the last call gave.
template <class Call>
auto retry_interrupted(Call&& call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// Writes all `length` bytes at `bytes` to the descriptor `fd`; 0, or the errno of the write that
// failed.
int write_all(int fd, const void* bytes, size_t length);

}  // namespace hopra::platform
