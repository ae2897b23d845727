#include "support/multitasker.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "fixtures/reset.h"
#include "platform/time_source.h"
#include "platform/waits.h"

namespace {

// The probes' answers for one case, and the order in which they were asked.
std::string gAsked;
std::string gPresent;  // kinds that answer, as digits

template <std::uint8_t Kind>
bool Probe() {
  gAsked += static_cast<char>('0' + Kind);
  return gPresent.find(static_cast<char>('0' + Kind)) != std::string::npos;
}

class MultitaskerTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetAll(); }
  void TearDown() override {
    ResetMultitasker();
    plat::SetIdleFd(plat::kIdleKeyboard, -1);
    plat::UseRealClock();
  }
  static void UseRecordingProbes() {
    for (MultitaskerProbe& probe : MultitaskerProbes) {
      switch (probe.kind) {
        case 0:
          probe.present = Probe<0>;
          break;
        case 1:
          probe.present = Probe<1>;
          break;
        case 2:
          probe.present = Probe<2>;
          break;
        case 3:
          probe.present = Probe<3>;
          break;
        case 4:
          probe.present = Probe<4>;
          break;
      }
    }
  }
};

TEST_F(MultitaskerTest, LinuxAnswersNone) {
  MultitaskerKind = 0;
  DetectMultitasker();
  EXPECT_EQ(MultitaskerKind, 5);
}

TEST_F(MultitaskerTest, FirstEnvironmentThatAnswersWins) {
  const struct {
    const char* present;
    int kind;
    const char* asked;
  } cases[] = {
      {"", 5, "34210"},  {"32", 3, "3"}, {"2", 2, "342"},   {"0", 0, "34210"},
      {"10", 1, "3421"}, {"4", 4, "34"}, {"01234", 3, "3"},
  };
  UseRecordingProbes();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("present ") + c.present);
    gPresent = c.present;
    gAsked.clear();
    DetectMultitasker();
    EXPECT_EQ(MultitaskerKind, c.kind);
    EXPECT_EQ(gAsked, c.asked);
  }
}

TEST_F(MultitaskerTest, ReleaseWaitsOneSliceOnTheManualClock) {
  DetectMultitasker();
  const std::uint64_t before = plat::MonotonicMs();
  ReleaseTimeSlice();
  EXPECT_EQ(plat::MonotonicMs() - before, kTimeSliceMs);
  EXPECT_EQ(plat::ManualDelayTotalMs(), 0u) << "an idle wait, not a delay";
}

// A door that has found no key for a second wakes every half second; a key makes the slices
// short again, so a caller's escape sequence is still read within its pauses.
TEST_F(MultitaskerTest, SlicesLengthenWhileNothingComesAndShortenAfterAKey) {
  DetectMultitasker();
  NoteKeyWaiting();
  auto slice = [] {
    const std::uint64_t before = plat::MonotonicMs();
    ReleaseTimeSlice();
    return plat::MonotonicMs() - before;
  };
  for (unsigned i = 0; i < kShortSlices; ++i) ASSERT_EQ(slice(), kTimeSliceMs) << i;
  EXPECT_EQ(slice(), kIdleSliceMs);
  EXPECT_EQ(slice(), kIdleSliceMs);
  NoteKeyWaiting();
  EXPECT_EQ(slice(), kTimeSliceMs);
}

std::int64_t CpuMicroseconds() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000LL + r.ru_utime.tv_usec +
         r.ru_stime.tv_usec;
}

// A waiting door on the real clock: each release takes about 50 ms and costs no more processor
// than the machine's own wake-up from a plain 50 ms poll.
TEST_F(MultitaskerTest, IdleReleaseCostsNextToNoProcessor) {
  plat::UseRealClock();
  DetectMultitasker();
  constexpr int kPolls = 20;

  const std::int64_t bareStart = CpuMicroseconds();
  for (int i = 0; i < kPolls; ++i) poll(nullptr, 0, static_cast<int>(kTimeSliceMs));
  const std::int64_t bare = CpuMicroseconds() - bareStart;

  const std::int64_t cpuStart = CpuMicroseconds();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kPolls; ++i) ReleaseTimeSlice();
  const auto wall = std::chrono::steady_clock::now() - start;
  const std::int64_t cpu = CpuMicroseconds() - cpuStart;

  EXPECT_GE(wall, std::chrono::milliseconds(kPolls * 45));
  EXPECT_LT(wall, std::chrono::milliseconds(kPolls * 50 + 500));
  RecordProperty("release_cpu_us_per_second", static_cast<int>(cpu));
  RecordProperty("bare_poll_cpu_us_per_second", static_cast<int>(bare));
  // Spinning, or anything done per release beyond the wait, would show far above this.
  EXPECT_LT(cpu, 2 * bare + 1000) << "bare poll " << bare << " us";
}

TEST_F(MultitaskerTest, KeyEndsTheReleaseAtOnce) {
  plat::UseRealClock();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  plat::SetIdleFd(plat::kIdleKeyboard, fds[0]);
  ASSERT_EQ(write(fds[1], "k", 1), 1);
  const auto start = std::chrono::steady_clock::now();
  ReleaseTimeSlice();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));

  // A hang-up of the line ends it too.
  char c;
  ASSERT_EQ(read(fds[0], &c, 1), 1);
  close(fds[1]);
  const auto start2 = std::chrono::steady_clock::now();
  ReleaseTimeSlice();
  EXPECT_LT(std::chrono::steady_clock::now() - start2, std::chrono::milliseconds(20));
  plat::SetIdleFd(plat::kIdleKeyboard, -1);
  close(fds[0]);
}

}  // namespace

namespace {

// ResetAll puts the idle slices back: a test after twenty empty releases starts with short ones.
TEST(MultitaskerReset, ResetAllBringsTheShortSlicesBack) {
  ResetAll();
  for (unsigned i = 0; i < kShortSlices; ++i) ReleaseTimeSlice();
  ResetAll();  // the manual clock starts again at 0
  ReleaseTimeSlice();
  EXPECT_EQ(plat::MonotonicMs(), kTimeSliceMs);
  ResetAll();
}

}  // namespace
