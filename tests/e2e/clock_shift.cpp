// Preloaded into a program under test: its wall clock runs E seconds ahead, where E is the
// number a test keeps in the file named by E2E_CLOCK_FILE (eight bytes, native order). The
// monotonic clock is left alone, so delays and waits keep their real lengths. A change of E is
// a step of the wall clock, and the program is told of it as the kernel tells of a real one.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

const long long* MappedOffset() {
  static const long long* mapped = [] {
    const char* path = getenv("E2E_CLOCK_FILE");
    if (!path) return static_cast<const long long*>(nullptr);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return static_cast<const long long*>(nullptr);
    void* p = mmap(nullptr, sizeof(long long), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<const long long*>(p);
  }();
  return mapped;
}

long long OffsetSeconds() {
  const long long* p = MappedOffset();
  return p ? __atomic_load_n(p, __ATOMIC_RELAXED) : 0;
}

using ClockGettimeFn = int (*)(clockid_t, timespec*);

int RealClockGettime(clockid_t id, timespec* ts) {
  static ClockGettimeFn real = reinterpret_cast<ClockGettimeFn>(dlsym(RTLD_NEXT, "clock_gettime"));
  return real ? real(id, ts) : -1;
}

}  // namespace

extern "C" int clock_gettime(clockid_t id, struct timespec* ts) __THROW {
  int r = RealClockGettime(id, ts);
  if (r == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE)) {
    ts->tv_sec += static_cast<time_t>(OffsetSeconds());
  }
  return r;
}

extern "C" int gettimeofday(struct timeval* __restrict tv, void* __restrict) __THROW {
  timespec ts{};
  int r = clock_gettime(CLOCK_REALTIME, &ts);
  if (r == 0) {
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
  }
  return r;
}

extern "C" time_t time(time_t* out) __THROW {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return static_cast<time_t>(-1);
  if (out) *out = ts.tv_sec;
  return ts.tv_sec;
}

namespace {

using TimerfdSettimeFn = int (*)(int, int, const itimerspec*, itimerspec*);

TimerfdSettimeFn RealTimerfdSettime() {
  static TimerfdSettimeFn real =
      reinterpret_cast<TimerfdSettimeFn>(dlsym(RTLD_NEXT, "timerfd_settime"));
  return real;
}

// The program's timer that a step of the wall clock would cancel, or -1.
std::atomic<int> gClockSetTimer{-1};

// Each change of the offset file fires that timer at once, as a real step cancels it.
void* WatchOffset(void*) {
  const char* path = getenv("E2E_CLOCK_FILE");
  const int in = inotify_init1(IN_CLOEXEC);
  if (in < 0 || path == nullptr || inotify_add_watch(in, path, IN_MODIFY) < 0) return nullptr;
  char events[4096];
  while (read(in, events, sizeof events) > 0) {
    const int fd = gClockSetTimer.load();
    if (fd < 0) continue;
    itimerspec past{};
    past.it_value.tv_nsec = 1;  // long gone: the timer expires at once
    RealTimerfdSettime()(fd, TFD_TIMER_ABSTIME, &past, nullptr);
  }
  return nullptr;
}

// The thread takes no signal: the program's own go to the thread that waits for them.
void StartWatchingOffset() {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, WatchOffset, nullptr) == 0) pthread_detach(thread);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

extern "C" int timerfd_settime(int fd, int flags, const itimerspec* value,
                               itimerspec* old) __THROW {
  const TimerfdSettimeFn real = RealTimerfdSettime();
  const int r = real ? real(fd, flags, value, old) : -1;
  if (r == 0 && (flags & TFD_TIMER_CANCEL_ON_SET) != 0 && MappedOffset() != nullptr) {
    gClockSetTimer.store(fd);
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, StartWatchingOffset);
  }
  return r;
}
