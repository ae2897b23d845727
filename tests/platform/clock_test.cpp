#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "platform/halt.h"
#include "platform/time_source.h"
#include "platform/waits.h"
#include "reset.h"

namespace {

struct WallCase {
  const char* name;
  plat::Date startDate;
  plat::TimeOfDay startTime;
  std::uint64_t advanceMs;
  plat::Date date;
  plat::TimeOfDay time;
};
void PrintTo(const WallCase& c, std::ostream* os) {
  *os << c.name;
}

std::string Show(plat::Date d, plat::TimeOfDay t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%02u", d.year, d.month, d.day,
                t.hour, t.minute, t.second, t.hundredths);
  return buf;
}

class ManualWallClock : public ::testing::TestWithParam<WallCase> {};

TEST_P(ManualWallClock, StartPlusElapsedRollsIntoTheNextDate) {
  const WallCase& c = GetParam();
  plat::UseManualClock(c.startDate, c.startTime);
  // Moved in steps below a day's worth of ms, as the door's waits come.
  for (std::uint64_t left = c.advanceMs; left > 0;) {
    unsigned step = left > 3600000 ? 3600000u : static_cast<unsigned>(left);
    plat::AdvanceManualClock(step);
    left -= step;
  }
  EXPECT_EQ(Show(plat::GetDate(), plat::GetTime()), Show(c.date, c.time));
}

constexpr std::uint64_t kDay = 86400000;

INSTANTIATE_TEST_SUITE_P(
    Cases, ManualWallClock,
    ::testing::Values(
        WallCase{"standsStill", {1999, 3, 21}, {14, 5, 0, 0}, 0, {1999, 3, 21}, {14, 5, 0, 0}},
        WallCase{"hundredths", {1999, 3, 21}, {14, 5, 0, 0}, 1234, {1999, 3, 21}, {14, 5, 1, 23}},
        WallCase{"startHundredthsKept",
                 {1999, 3, 21},
                 {14, 5, 0, 50},
                 505,
                 {1999, 3, 21},
                 {14, 5, 1, 0}},
        WallCase{"midnight", {1999, 3, 21}, {23, 59, 59, 99}, 10, {1999, 3, 22}, {0, 0, 0, 0}},
        WallCase{"newYear", {1999, 12, 31}, {23, 59, 59, 0}, 1000, {2000, 1, 1}, {0, 0, 0, 0}},
        WallCase{"leapDay2000", {2000, 2, 28}, {23, 0, 0, 0}, 3600000, {2000, 2, 29}, {0, 0, 0, 0}},
        WallCase{"noLeapDay1999", {1999, 2, 28}, {12, 0, 0, 0}, kDay, {1999, 3, 1}, {12, 0, 0, 0}},
        WallCase{"noLeapDay2100", {2100, 2, 28}, {0, 0, 0, 0}, kDay, {2100, 3, 1}, {0, 0, 0, 0}},
        WallCase{"endOfApril", {1999, 4, 30}, {23, 30, 0, 0}, 3600000, {1999, 5, 1}, {0, 30, 0, 0}},
        WallCase{"manyDays",
                 {1999, 3, 21},
                 {14, 5, 0, 0},
                 45 * kDay + 10 * 3600000,
                 {1999, 5, 6},
                 {0, 5, 0, 0}}),
    [](const auto& tp) { return std::string(tp.param.name); });

class ManualClockTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::UseManualClock({1999, 3, 21}, {14, 5, 0, 0}); }
};

TEST_F(ManualClockTest, DelaysAndIdleWaitsMoveItAndOnlyDelaysCount) {
  EXPECT_EQ(plat::MonotonicMs(), 0u);
  plat::Delay(2000);
  EXPECT_EQ(plat::MonotonicMs(), 2000u);
  plat::IdleWait(50);
  plat::AdvanceManualClock(600000);
  EXPECT_EQ(plat::MonotonicMs(), 602050u);
  EXPECT_EQ(plat::ManualDelayTotalMs(), 2000u);
  plat::TimeOfDay t = plat::GetTime();
  EXPECT_EQ(t.minute, 15);
  EXPECT_EQ(t.second, 2);
  EXPECT_EQ(t.hundredths, 5);

  // A new manual clock starts from nothing again.
  plat::UseManualClock({1999, 3, 21}, {14, 5, 0, 0});
  EXPECT_EQ(plat::MonotonicMs(), 0u);
  EXPECT_EQ(plat::ManualDelayTotalMs(), 0u);
}

// Hooks cannot be taken back, so they act only while a test arms them.
bool gHooksArmed = false;
std::vector<std::uint64_t> gFlushSeen;
void RecordFlush() {
  if (gHooksArmed) gFlushSeen.push_back(plat::MonotonicMs());
}

// A hook that waits itself: the flush it starts must not run the hooks again.
int gNestedCalls = 0;
void WaitingHook() {
  if (!gHooksArmed) return;
  ++gNestedCalls;
  plat::Delay(5);
}

TEST_F(ManualClockTest, WaitsFlushFirstAndAHookIsKeptOnce) {
  gHooksArmed = true;
  plat::AddFlushHook(RecordFlush);
  plat::AddFlushHook(RecordFlush);
  gFlushSeen.clear();
  plat::Delay(100);
  plat::IdleWait(50);
  plat::FlushAll();
  // Each wait flushed once, before the clock moved.
  EXPECT_EQ(gFlushSeen, (std::vector<std::uint64_t>{0, 100, 150}));

  plat::AddFlushHook(WaitingHook);
  gNestedCalls = 0;
  gFlushSeen.clear();
  plat::Delay(1);
  EXPECT_EQ(gNestedCalls, 1);
  EXPECT_EQ(gFlushSeen.size(), 1u);
  EXPECT_EQ(plat::MonotonicMs(), 156u);
  gHooksArmed = false;
}

// A device's due moment and a script's arrival each end an idle wait; both act only while a
// test arms them.
std::uint64_t gDueAt = plat::kNothingDue;
std::uint64_t DueAt() {
  return gDueAt;
}
std::uint64_t gArrivalAt = plat::kNothingDue;
std::uint64_t ArrivalAt() {
  return gArrivalAt;
}

TEST_F(ManualClockTest, AnIdleWaitEndsAtWhatIsDueAndAtScriptedArrivals) {
  plat::AddDueHook(DueAt);
  plat::AddManualWake(ArrivalAt);
  const struct {
    const char* label;
    std::uint64_t due, arrival;  // from the wait's start; kNothingDue: none
    std::uint64_t waited;
  } cases[] = {
      {"nothing due", plat::kNothingDue, plat::kNothingDue, 5000},
      {"a device's moment", 120, plat::kNothingDue, 120},
      {"a moment after the wait's end", 9000, plat::kNothingDue, 5000},
      {"an arrival", plat::kNothingDue, 700, 700},
      {"the sooner of both", 300, 200, 200},
      // A device that did not act on its moment is asked again at once; an arrival from
      // before the wait is input nobody reads, and does not end it.
      {"a device's moment gone by", 0, plat::kNothingDue, 0},
      {"an arrival gone by", plat::kNothingDue, 0, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    plat::AdvanceManualClock(1000);
    const std::uint64_t start = plat::MonotonicMs();
    auto at = [start](std::uint64_t after) {
      return after == plat::kNothingDue ? plat::kNothingDue
             : after == 0               ? start - 1
                                        : start + after;
    };
    gDueAt = at(c.due);
    gArrivalAt = at(c.arrival);
    plat::IdleWaitUntil(start + 5000);
    EXPECT_EQ(plat::MonotonicMs() - start, c.waited);
  }
  gDueAt = gArrivalAt = plat::kNothingDue;
  // A plain delay is not an idle wait: neither ends it.
  gDueAt = plat::MonotonicMs() + 10;
  gArrivalAt = plat::MonotonicMs() + 10;
  const std::uint64_t before = plat::MonotonicMs();
  plat::Delay(100);
  EXPECT_EQ(plat::MonotonicMs() - before, 100u);
  gDueAt = gArrivalAt = plat::kNothingDue;
}

// A wake that no wait took is gone after the reset between tests: the next test's first idle
// wait runs its whole length instead of returning at once.
TEST_F(ManualClockTest, ResetAllDropsAWakeThatNoWaitTook) {
  plat::WakeIdle();
  ResetAll();
  plat::IdleWait(50);
  EXPECT_EQ(plat::MonotonicMs(), 50u);
}

TEST(IdleSlots, KeepTheirDescriptorAndIgnoreSlotsOutOfRange) {
  for (int slot = 0; slot < plat::kIdleSlots; ++slot) plat::SetIdleFd(slot, -1);
  plat::SetIdleFd(plat::kIdleKeyboard, 7);
  plat::SetIdleFd(plat::kIdleSlots, 9);
  plat::SetIdleFd(-1, 9);
  EXPECT_EQ(plat::IdleFd(plat::kIdleCaller), -1);
  EXPECT_EQ(plat::IdleFd(plat::kIdleKeyboard), 7);
  EXPECT_EQ(plat::IdleFd(plat::kIdleSlots), -1);
  plat::SetIdleFd(plat::kIdleKeyboard, -1);
  EXPECT_EQ(plat::IdleFd(plat::kIdleKeyboard), -1);
}

class RealClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::UseRealClock();
    for (int slot = 0; slot < plat::kIdleSlots; ++slot) plat::SetIdleFd(slot, -1);
  }
  void TearDown() override {
    for (int slot = 0; slot < plat::kIdleSlots; ++slot) plat::SetIdleFd(slot, -1);
    plat::UseManualClock({1999, 3, 21}, {14, 5, 0, 0});
  }
};

TEST_F(RealClockTest, WallClockIsLocalTime) {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  plat::Date d = plat::GetDate();
  plat::TimeOfDay t = plat::GetTime();
  EXPECT_EQ(d.year, local.tm_year + 1900);
  EXPECT_EQ(d.month, local.tm_mon + 1);
  EXPECT_EQ(d.day, local.tm_mday);
  int secondsApart = (t.hour * 3600 + t.minute * 60 + t.second) -
                     (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
  EXPECT_LE(std::abs(secondsApart), 2);
  EXPECT_LT(t.hundredths, 100);
}

// The local time is worked out once a second; what is read within that second must still
// move on.
TEST_F(RealClockTest, TimeMovesOnWithinASecond) {
  auto centiseconds = [](const plat::TimeOfDay& t) {
    return ((t.hour * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths;
  };
  const int first = centiseconds(plat::GetTime());
  usleep(120000);
  int apart = centiseconds(plat::GetTime()) - first;
  if (apart < 0) apart += 24 * 60 * 60 * 100;  // midnight came between
  EXPECT_GE(apart, 11);
  EXPECT_LT(apart, 100);
}

TEST_F(RealClockTest, DelaySleepsAtLeastItsLength) {
  std::uint64_t t0 = plat::MonotonicMs();
  plat::Delay(40);
  std::uint64_t took = plat::MonotonicMs() - t0;
  EXPECT_GE(took, 40u);
  EXPECT_LT(took, 1000u);
}

TEST_F(RealClockTest, IdleWaitWithNothingRegisteredRunsItsTime) {
  std::uint64_t t0 = plat::MonotonicMs();
  plat::IdleWait(40);
  EXPECT_GE(plat::MonotonicMs() - t0, 40u);
}

TEST_F(RealClockTest, IdleWaitEndsAtInputOrHangUp) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  plat::SetIdleFd(plat::kIdleCaller, fds[0]);

  // Nothing arrives: the whole wait.
  std::uint64_t t0 = plat::MonotonicMs();
  plat::IdleWait(60);
  EXPECT_GE(plat::MonotonicMs() - t0, 60u);

  // A byte waiting on the line ends it at once.
  ASSERT_EQ(write(fds[1], "k", 1), 1);
  t0 = plat::MonotonicMs();
  plat::IdleWait(5000);
  EXPECT_LT(plat::MonotonicMs() - t0, 1000u);
  char c;
  ASSERT_EQ(read(fds[0], &c, 1), 1);

  // The other side gone (POLLHUP) ends it too, although nothing can be read.
  close(fds[1]);
  t0 = plat::MonotonicMs();
  plat::IdleWait(5000);
  EXPECT_LT(plat::MonotonicMs() - t0, 1000u);
  close(fds[0]);
}

// Summer time that begins during a wait ends the wait as it begins: the limits and the bar
// follow the local time, which jumps then. The zone is made for the test: standard time is UTC
// and summer time, an hour ahead, begins two seconds from now.
TEST_F(RealClockTest, AnIdleWaitEndsWhenTheLocalTimeChangesItsOffset) {
  const time_t begins = time(nullptr) + 2;
  tm utc{};
  gmtime_r(&begins, &utc);
  if (utc.tm_hour == 23 && utc.tm_min == 59 && utc.tm_sec >= 55) GTEST_SKIP() << "near midnight";
  if (utc.tm_yday >= 364) GTEST_SKIP() << "the zone's rule needs the next day in the year";
  char zone[96];
  std::snprintf(zone, sizeof zone, "UTC0SUM-1,%d/%02d:%02d:%02d,%d/00:00:00", utc.tm_yday,
                utc.tm_hour, utc.tm_min, utc.tm_sec, utc.tm_yday + 1);
  const char* was = std::getenv("TZ");
  const std::string saved = was ? was : "";
  setenv("TZ", zone, 1);
  tzset();

  const std::uint64_t t0 = plat::MonotonicMs();
  plat::IdleWait(10000);
  const std::uint64_t waited = plat::MonotonicMs() - t0;
  const plat::TimeOfDay after = plat::GetTime();
  const time_t now = time(nullptr);
  tm utcNow{};
  gmtime_r(&now, &utcNow);

  if (was) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_GE(waited, 900u);
  EXPECT_LT(waited, 3000u) << "the wait ran on past the change";
  EXPECT_EQ(after.hour, (utcNow.tm_hour + 1) % 24) << "summer time had begun";
}

// A hang-up signal that came before the wait ends it at once, and only that one wait.
TEST_F(RealClockTest, ASignalBeforeTheWaitEndsItOnce) {
  plat::InstallSignalHandlers();
  plat::ResetProgramEnd();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  plat::SetIdleFd(plat::kIdleCaller, fds[0]);
  raise(SIGHUP);
  std::uint64_t t0 = plat::MonotonicMs();
  plat::IdleWait(5000);
  EXPECT_LT(plat::MonotonicMs() - t0, 1000u);
  t0 = plat::MonotonicMs();
  plat::IdleWait(60);
  EXPECT_GE(plat::MonotonicMs() - t0, 60u);
  plat::SetIdleFd(plat::kIdleCaller, -1);
  plat::ResetProgramEnd();
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
