#include "platform/waits.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/halt.h"
#include "platform/reset.h"

namespace plat {

namespace {

int gIdleFds[kIdleSlots] = {-1, -1, -1, -1};
void RunFlushHooks();

struct OutputPump {
  int (*pendingFd)(short& events);
  bool (*send)();
};
constexpr int kMaxPumps = 4;
OutputPump gPumps[kMaxPumps];
int gPumpCount = 0;

// The descriptors of one poll of a wait, and for each the pump it stands for (-1: input).
struct WaitFds {
  pollfd fds[kIdleSlots + 2 + kMaxPumps];
  int pumpOf[kIdleSlots + 2 + kMaxPumps];
  nfds_t n = 0;
  void Add(int fd, short events, int pump) {
    fds[n] = pollfd{fd, events, 0};
    pumpOf[n++] = pump;
  }
  // Pumps with output queued, except those that took nothing when the line had room (a line
  // in trouble is not polled again in the same wait, or the wait would spin).
  void AddPumps(const bool* stuck) {
    for (int i = 0; i < gPumpCount; ++i) {
      short events = POLLOUT;
      const int fd = stuck[i] ? -1 : gPumps[i].pendingFd(events);
      if (fd >= 0) Add(fd, events, i);
    }
  }
  // Runs the pumps whose line has room; true when an input descriptor is ready.
  bool Serve(bool* stuck) {
    bool input = false;
    for (nfds_t k = 0; k < n; ++k) {
      if (fds[k].revents == 0) continue;
      if (pumpOf[k] < 0) {
        input = true;
      } else if (!gPumps[pumpOf[k]].send()) {
        stuck[pumpOf[k]] = true;
      }
    }
    return input;
  }
};

}  // namespace

// A plain timed wait: a signal does not cut it short, the rest is slept. A sysop who attaches
// or types in a watcher meanwhile is served at once (the flush hooks take the watch socket),
// and queued output goes on out to the caller; the caller's input is not looked at, and the
// wait keeps its whole length.
void RealSleepMs(unsigned ms) {
  const std::uint64_t end = RealMonotonicMs() + ms;
  bool stuck[kMaxPumps] = {};
  for (;;) {
    const std::uint64_t now = RealMonotonicMs();
    if (now >= end) return;
    WaitFds w;
    for (int slot : {kIdleWatch, kIdleWatcherKeys}) {
      if (gIdleFds[slot] >= 0) w.Add(gIdleFds[slot], POLLIN, -1);
    }
    w.AddPumps(stuck);
    const int left = static_cast<int>(end - now);
    if (w.n == 0) {
      timespec want{left / 1000, static_cast<long>(left % 1000) * 1000000L};
      timespec rest{};
      while (nanosleep(&want, &rest) != 0 && errno == EINTR) want = rest;
      return;
    }
    if (poll(w.fds, w.n, left) > 0 && w.Serve(stuck)) RunFlushHooks();
  }
}

namespace {

// --- a wall clock that is set, or whose offset changes -----------------------------------
// The limits and the status line's minute follow the wall clock. A clock that is set (by
// hand, by a stepping NTP, at a resume) is told by a timer that the kernel cancels at every
// such step; a change of the local time's offset (summer time) is a moment known in advance.

constexpr time_t kFarSeconds = 366 * 24 * 3600;
int gClockSetFd = -2;  // -2: not made yet; -1: none to be had

void ArmClockSet() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  itimerspec far{};
  far.it_value.tv_sec = now.tv_sec + kFarSeconds;
  timerfd_settime(gClockSetFd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr);
}

int ClockSetFd() {
  if (gClockSetFd == -2) {
    gClockSetFd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (gClockSetFd >= 0) ArmClockSet();
  }
  return gClockSetFd;
}

// The clock was set (or the far moment came): the timer is read and armed again.
void TakeClockSet() {
  std::uint64_t expirations = 0;
  const ssize_t n = read(gClockSetFd, &expirations, sizeof expirations);
  (void)n;  // ECANCELED after a step, the count after the far moment: both mean the same here
  ArmClockSet();
}

// ms, or less when the local time's offset from UTC changes sooner: then the milliseconds
// until its first second.
unsigned UntilOffsetChange(unsigned ms) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const time_t from = ts.tv_sec;
  time_t hi = from + static_cast<time_t>(ms / 1000) + 1;
  tm at{};
  tm probe{};
  localtime_r(&from, &at);
  localtime_r(&hi, &probe);
  if (probe.tm_gmtoff == at.tm_gmtoff) return ms;
  time_t lo = from;  // lo has the offset of now, hi the new one
  while (hi - lo > 1) {
    const time_t mid = lo + (hi - lo) / 2;
    localtime_r(&mid, &probe);
    (probe.tm_gmtoff == at.tm_gmtoff ? lo : hi) = mid;
  }
  const std::int64_t until =
      static_cast<std::int64_t>(hi - from) * 1000 - static_cast<std::int64_t>(ts.tv_nsec / 1000000);
  return until < static_cast<std::int64_t>(ms) ? static_cast<unsigned>(until) : ms;
}

}  // namespace

// Waits on the registered descriptors; input, a hang-up, a signal or a clock that is set ends
// the wait early, and queued output goes on out meanwhile. A signal that comes after the flag
// test and before the poll leaves a byte in the signal pipe, so a Ctrl-Break just before the
// wait ends it at once instead of after its length.
void RealIdleWaitMs(unsigned ms) {
  const std::uint64_t end = RealMonotonicMs() + UntilOffsetChange(ms);
  bool stuck[kMaxPumps] = {};
  for (;;) {
    WaitFds w;
    for (int fd : gIdleFds) {
      if (fd >= 0) w.Add(fd, POLLIN, -1);
    }
    const int wake = SignalWakeFd();
    const nfds_t wakeAt = w.n;
    if (wake >= 0) w.Add(wake, POLLIN, -1);
    const int clockSet = ClockSetFd();
    const nfds_t clockSetAt = w.n;
    if (clockSet >= 0) w.Add(clockSet, POLLIN, -1);
    w.AddPumps(stuck);
    if (gBreakPending) return;
    const std::uint64_t now = RealMonotonicMs();
    if (now >= end) return;
    const int ready = poll(w.n ? w.fds : nullptr, w.n, static_cast<int>(end - now));
    if (ready <= 0) return;  // the time is up, or a signal came
    const bool input = w.Serve(stuck);
    if (wake >= 0 && (w.fds[wakeAt].revents & POLLIN) != 0) DrainSignalWake();
    if (clockSet >= 0 && (w.fds[clockSetAt].revents & POLLIN) != 0) TakeClockSet();
    if (input) return;
  }
}

namespace {

// --- flush hooks --------------------------------------------------------------------------

std::vector<void (*)()> gFlushHooks;
std::vector<std::uint64_t (*)()> gDueHooks;
bool gWakePending = false;
bool gFlushing = false;

// One idle wait reaches this far at most; the waiting loop then looks again.
constexpr std::uint64_t kLongestIdleMs = 24ull * 3600 * 1000;

// A flush hook may have brought input (keys from a watcher): no waiting then.
bool TakeWake() {
  const bool pending = gWakePending;
  gWakePending = false;
  return pending;
}

// The idle wait itself, up to dueMs or what a device has due before it. A moment already
// past ends the wait at once, so the device is asked again.
void WaitIdleUntil(std::uint64_t dueMs) {
  for (auto due : gDueHooks) dueMs = std::min(dueMs, due());
  const std::uint64_t now = gTimeSource.monotonicMs();
  const std::uint64_t ms = dueMs > now ? std::min(dueMs - now, kLongestIdleMs) : 0;
  gTimeSource.idleWaitMs(static_cast<unsigned>(ms));
}

}  // namespace

void Delay(unsigned ms) {
  FlushAll();
  gTimeSource.sleepMs(ms);
}

void IdleWait(unsigned ms) {
  FlushAll();
  if (TakeWake()) return;
  WaitIdleUntil(gTimeSource.monotonicMs() + ms);
}

void IdleWaitUntil(std::uint64_t dueMs) {
  FlushAll();
  if (TakeWake()) return;
  WaitIdleUntil(dueMs);
}

void WakeIdle() {
  gWakePending = true;
}

void SetIdleFd(int slot, int fd) {
  if (slot >= 0 && slot < kIdleSlots) gIdleFds[slot] = fd < 0 ? -1 : fd;
}

int IdleFd(int slot) {
  return slot >= 0 && slot < kIdleSlots ? gIdleFds[slot] : -1;
}

void AddOutputPump(int (*pendingFd)(short& events), bool (*send)()) {
  if (!pendingFd || !send) return;
  for (int i = 0; i < gPumpCount; ++i) {
    if (gPumps[i].pendingFd == pendingFd) return;
  }
  if (gPumpCount < kMaxPumps) gPumps[gPumpCount++] = OutputPump{pendingFd, send};
}

void AddDueHook(std::uint64_t (*due)()) {
  if (due && std::find(gDueHooks.begin(), gDueHooks.end(), due) == gDueHooks.end()) {
    gDueHooks.push_back(due);
  }
}

void AddFlushHook(void (*hook)()) {
  if (!hook) return;
  if (std::find(gFlushHooks.begin(), gFlushHooks.end(), hook) == gFlushHooks.end()) {
    gFlushHooks.push_back(hook);
  }
}

// A hook that itself waits (and so flushes) does not start the round again; a hook that ends
// the program still leaves the next flush (at exit) free to run.
namespace {
void RunFlushHooks() {
  if (gFlushing) return;
  struct Round {
    Round() { gFlushing = true; }
    ~Round() { gFlushing = false; }
  } round;
  for (std::size_t i = 0; i < gFlushHooks.size(); ++i) gFlushHooks[i]();
}
}  // namespace

std::uint64_t gWaitsAndSends = 0;

void FlushAll() {
  NoteWaitOrSend();
  RunFlushHooks();
}

namespace {

// A wake that no idle wait took (a watcher's keys in the last test) must not cut short the
// next test's first wait.
void ResetWaits() {
  gWakePending = false;
}

[[maybe_unused]] const bool kResetRegistered = RegisterReset(kResetLayers, ResetWaits);

}  // namespace

}  // namespace plat
