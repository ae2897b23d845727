// Time of day, date, delays and idle waits, all through one replaceable time source so that
// tests can run a ten-minute limit or a two-second pause instantly on a manual clock.
#pragma once

#include <cstdint>

namespace plat {

struct TimeOfDay {
  std::uint16_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

struct Date {
  std::uint16_t year = 1980, month = 1, day = 1;
};

// The seam: the real clock by default; tests install the manual clock.
struct TimeSource {
  // Milliseconds since an arbitrary start; never goes back.
  std::uint64_t (*monotonicMs)();
  // Wall-clock reading, local time.
  void (*wallClock)(Date& date, TimeOfDay& time);
  // Sleeps ms milliseconds.
  void (*sleepMs)(unsigned ms);
  // Waits up to ms milliseconds for input on the descriptors registered with SetIdleFd, or a
  // signal; returns early when one arrives.
  void (*idleWaitMs)(unsigned ms);
};

extern TimeSource gTimeSource;

TimeOfDay GetTime();
Date GetDate();

// A plain delay of ms milliseconds. Output queued for the caller and the sysop's view is
// flushed first, so each screen is seen before the door pauses.
void Delay(unsigned ms);

// Gives up the processor for at most ms milliseconds, returning as soon as a key or a hang-up
// arrives (flushes first, like Delay).
void IdleWait(unsigned ms);
// The same up to the moment dueMs of MonotonicMs(), or sooner when a device has something due
// (AddDueHook).
void IdleWaitUntil(std::uint64_t dueMs);

std::uint64_t MonotonicMs();
// The system's monotonic clock whatever the time source: waits on a device are real time
// even under a test's manual clock.
std::uint64_t RealMonotonicMs();

// Makes the next IdleWait return at once; for input that a flush hook has brought in.
void WakeIdle();

// Descriptors that end an idle wait when readable or hung up: one slot for the caller's line,
// one for the local keyboard, one for the watch socket. -1 leaves a slot empty.
enum IdleSlot { kIdleCaller = 0, kIdleKeyboard = 1, kIdleWatch = 2, kIdleSlots = 4 };
void SetIdleFd(int slot, int fd);
int IdleFd(int slot);

// Flush hooks run before every wait and at exit: the serial driver's transmit buffer and the
// console view register here.
void AddFlushHook(void (*hook)());
void FlushAll();

// Moments by which an idle wait ends although nothing arrives: a device with something due at
// a known time (a lone ESC in the keyboard's decoder, a carrier that only a query shows)
// answers that MonotonicMs() moment, or kNothingDue.
constexpr std::uint64_t kNothingDue = UINT64_MAX;
void AddDueHook(std::uint64_t (*due)());

// Output that a device still holds keeps going out while the door waits: the waits watch the
// descriptor that pendingFd names (-1 while nothing is queued) for room and then call send,
// which answers whether the device took some. The serial driver registers here.
void AddOutputPump(int (*pendingFd)(), bool (*send)());

// --- the manual clock for tests -------------------------------------------------------------
// Installs a clock that stands still until Delay, IdleWait or AdvanceManualClock move it.
void UseManualClock(Date date, TimeOfDay time);
void AdvanceManualClock(unsigned ms);
// The manual clock's stand-in for input that arrives during an idle wait: next answers the
// moment the next scripted byte, key or hang-up comes (kNothingDue: none), and an idle wait
// on the manual clock ends there. Tests' line and keyboard scripts register here.
void AddManualWake(std::uint64_t (*next)());
// Back to the system clock.
void UseRealClock();
// Total milliseconds the manual clock was moved by Delay (not by idle waits); for tests that
// check a pause's length.
std::uint64_t ManualDelayTotalMs();

}  // namespace plat
