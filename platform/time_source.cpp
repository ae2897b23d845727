/*
 * Readings of time go through gTimeSource, a table of four function pointers that starts on the
 * system clock and is swapped whole for a manual one. On the manual clock nothing really waits:
 * sleeps and idle waits just add to one elapsed counter, and both the monotonic and the wall
 * reading are worked out from it. RealMonotonicMs and UtcNowSeconds bypass the table and read the
 * system even while the manual clock is installed. DaysFromCivil and CivilFromDays are inverses
 * that let the manual date roll over midnight, month ends and leap days.
 */
#include "platform/time_source.h"

#include <time.h>

#include <algorithm>
#include <vector>

#include "platform/waits.h"

namespace plat {

std::uint64_t RealMonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
         static_cast<std::uint64_t>(ts.tv_nsec / 1000000);
}

// Years are counted from March, so a leap day falls at the end of its year and needs no special
// case. For 2000-03-01, era is 5 and doe is 0, giving 5 * 146097 - 719468 = 11017.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Rounds down for negative years too: -1 gives era -1 and yoe 399, where plain division would
  // give era 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days before the month, counted from March: April gives (153 + 2) / 5 = 31, May (306 + 2) / 5 =
  // 61.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

namespace {

// --- the system clock ---------------------------------------------------------------------

// The broken-down local time of the last second asked for: the input loop asks several times
// per key, and a local-time conversion costs far more than the clock read.
struct LocalSecond {
  time_t second = -1;
  tm local{};
};
LocalSecond gLastSecond;

void RealWallClock(Date& date, TimeOfDay& time) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Only the broken-down time is reused within a second; the hundredths below come from the fresh
  // reading.
  if (ts.tv_sec != gLastSecond.second) {
    localtime_r(&ts.tv_sec, &gLastSecond.local);
    gLastSecond.second = ts.tv_sec;
  }
  const tm& local = gLastSecond.local;
  date.year = static_cast<std::uint16_t>(local.tm_year + 1900);
  date.month = static_cast<std::uint16_t>(local.tm_mon + 1);
  date.day = static_cast<std::uint16_t>(local.tm_mday);
  time.hour = static_cast<std::uint16_t>(local.tm_hour);
  time.minute = static_cast<std::uint16_t>(local.tm_min);
  // A leap second reads as :59, as DOS never showed :60.
  time.second = static_cast<std::uint16_t>(std::min(local.tm_sec, 59));
  time.hundredths = static_cast<std::uint16_t>(ts.tv_nsec / 10000000);
}

constexpr TimeSource kRealClock = {RealMonotonicMs, RealWallClock, RealSleepMs, RealIdleWaitMs};

// --- the manual clock ---------------------------------------------------------------------

struct ManualClock {
  Date startDate;
  TimeOfDay startTime;
  std::uint64_t elapsedMs = 0;
  std::uint64_t delayTotalMs = 0;
};
ManualClock gManual;

// Back from days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
Date CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Leap days are taken out before dividing: doe 1460, a 29 February, becomes 1459 and stays in
  // year 3 instead of slipping into year 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
  return Date{static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(m),
              static_cast<std::uint16_t>(d)};
}

std::uint64_t ManualMonotonicMs() {
  return gManual.elapsedMs;
}

void ManualWallClock(Date& date, TimeOfDay& time) {
  constexpr std::uint64_t kDayMs = 24ull * 60 * 60 * 1000;
  const TimeOfDay& t = gManual.startTime;
  const std::uint64_t startMs =
      ((t.hour * 60ull + t.minute) * 60ull + t.second) * 1000ull + t.hundredths * 10ull;
  // Started at 23:59:59.50 and moved 700 ms, total is 86400200: one day is carried and 200 ms
  // remain, so the clock reads 00:00:00.20 on the next date.
  const std::uint64_t total = startMs + gManual.elapsedMs;
  const std::uint64_t ofDay = total % kDayMs;
  const Date& s = gManual.startDate;
  date = CivilFromDays(DaysFromCivil(s.year, s.month, s.day) +
                       static_cast<std::int64_t>(total / kDayMs));
  time.hour = static_cast<std::uint16_t>(ofDay / 3600000);
  time.minute = static_cast<std::uint16_t>(ofDay / 60000 % 60);
  time.second = static_cast<std::uint16_t>(ofDay / 1000 % 60);
  time.hundredths = static_cast<std::uint16_t>(ofDay / 10 % 100);
}

void ManualSleepMs(unsigned ms) {
  gManual.elapsedMs += ms;
  gManual.delayTotalMs += ms;
}

std::vector<std::uint64_t (*)()> gManualWakes;

// Ends at the first scripted arrival within the wait, as the real wait ends at input.
void ManualIdleWaitMs(unsigned ms) {
  std::uint64_t end = gManual.elapsedMs + ms;
  for (auto next : gManualWakes) {
    const std::uint64_t at = next();
    // Keeps the earliest arrival: at 1000 with a wait of 500, wakes at 1350 and 1200 end it at
    // 1200. Moments not after the present are passed over, and kNothingDue is never below end.
    if (at > gManual.elapsedMs && at < end) end = at;
  }
  gManual.elapsedMs = end;
}

constexpr TimeSource kManualClock = {ManualMonotonicMs, ManualWallClock, ManualSleepMs,
                                     ManualIdleWaitMs};

}  // namespace

std::int64_t UtcNowSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec);
}

TimeSource gTimeSource = kRealClock;

TimeOfDay GetTime() {
  Date date;
  TimeOfDay time;
  gTimeSource.wallClock(date, time);
  return time;
}

Date GetDate() {
  Date date;
  TimeOfDay time;
  gTimeSource.wallClock(date, time);
  return date;
}

std::uint64_t MonotonicMs() {
  return gTimeSource.monotonicMs();
}

void AddManualWake(std::uint64_t (*next)()) {
  if (next && std::find(gManualWakes.begin(), gManualWakes.end(), next) == gManualWakes.end()) {
    gManualWakes.push_back(next);
  }
}

// Elapsed time and the delay total restart at zero, but wakes already registered stay.
void UseManualClock(Date date, TimeOfDay time) {
  gManual = ManualClock{date, time, 0, 0};
  gTimeSource = kManualClock;
}

// Jumps straight ahead: scripted wakes do not stop it, and the delay total is unchanged.
void AdvanceManualClock(unsigned ms) {
  gManual.elapsedMs += ms;
}

void UseRealClock() {
  gTimeSource = kRealClock;
}

std::uint64_t ManualDelayTotalMs() {
  return gManual.delayTotalMs;
}

}  // namespace plat
