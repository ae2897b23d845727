// Time of day, date and the monotonic clock, all through one replaceable time source so that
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

std::uint64_t MonotonicMs();
// The system's monotonic clock whatever the time source: waits on a device are real time
// even under a test's manual clock.
std::uint64_t RealMonotonicMs();

// Seconds since 1970-01-01 00:00 UTC on the system's clock, for times a BBS writes in UTC.
std::int64_t UtcNowSeconds();
// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d);

// A MonotonicMs() moment that never comes: nothing is due.
constexpr std::uint64_t kNothingDue = UINT64_MAX;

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
