// Preloaded into a program under test: every fsync and fdatasync takes E2E_FSYNC_DELAY_MS
// milliseconds (2000 when unset) before it is made, as on a disk that has fallen far behind.
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

namespace {

void Lag() {
  const char* text = getenv("E2E_FSYNC_DELAY_MS");
  const long ms = text ? atol(text) : 2000;
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  Lag();
  static auto real = Real<int (*)(int)>("fsync");
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  Lag();
  static auto real = Real<int (*)(int)>("fdatasync");
  return real(fd);
}
