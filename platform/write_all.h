// Writing a whole buffer to a descriptor that may take it in pieces.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

namespace plat {

// Writes all len bytes of data, again after a signal and after a partial write; 0, or the errno
// of the write that failed (ENOSPC for one that took nothing: the disk is full). write is the
// call used, a seam for the tests of the callers.
int WriteAll(int fd, const void* data, std::size_t len,
             ssize_t (*write)(int, const void*, std::size_t) = ::write);

}  // namespace plat
