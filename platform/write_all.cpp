/*
 * Repeats a write call until the whole buffer is taken, moving on by what each call accepted, and
 * returns the first failure other than an interruption.
 */
#include "platform/write_all.h"

#include <cerrno>

namespace plat {

int WriteAll(int fd, const void* data, std::size_t len,
             ssize_t (*write)(int, const void*, std::size_t)) {
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = write(fd, bytes + done, len - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return ENOSPC;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace plat
