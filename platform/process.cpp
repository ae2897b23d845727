#include "platform/process.h"

#include <unistd.h>

namespace plat {

bool IsTerminal(int fd) {
  return fd >= 0 && isatty(fd) == 1;
}

}  // namespace plat
