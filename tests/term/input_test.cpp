#include "term/input.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/dropfile.h"
#include "fixtures/reset.h"
#include "interact_fixture.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/time_source.h"
#include "platform/waits.h"
#include "term/chat.h"

namespace {

class GetKeyTest : public InteractTest {};

constexpr std::uint64_t kAnyPause = std::numeric_limits<std::uint64_t>::max();
constexpr int kNoNextKey = -1;

struct Arrival {
  std::uint64_t ms;  // 0: waiting before GetKey starts
  std::string bytes;
};

struct CallerCase {
  const char* name;
  std::vector<Arrival> arrivals;
  std::uint8_t key;
  const char* flags;       // SetKeyFlags() after the call
  std::uint64_t waitedMs;  // all the time GetKey took on the clock, or kAnyPause
  int nextKey;             // what the following GetKey returns, or kNoNextKey
};

// Failures name the case.
void PrintTo(const CallerCase& c, std::ostream* os) {
  *os << c.name;
}

class CallerStreamTest : public GetKeyTest, public ::testing::WithParamInterface<CallerCase> {};

TEST_P(CallerStreamTest, DecodesTheCallersBytes) {
  const CallerCase& c = GetParam();
  for (const Arrival& a : c.arrivals) Caller(a.ms, a.bytes);
  // Every wait counts, the pauses and any time slice given up between them: a lone ESC is
  // answered after 240 ms, not after the pauses and slices added up.
  const std::uint64_t before = plat::MonotonicMs();

  EXPECT_EQ(GetKey(), c.key);
  EXPECT_EQ(SetKeyFlags(), c.flags);
  EXPECT_FALSE(LastKeyLocal);
  const std::uint64_t waited = plat::MonotonicMs() - before;
  if (c.waitedMs == kAnyPause) {
    EXPECT_LE(waited, 480u) << "two windows of four 60 ms pauses at most";
  } else {
    EXPECT_EQ(waited, c.waitedMs);
  }
  if (c.nextKey != kNoNextKey) {
    EXPECT_EQ(GetKey(), c.nextKey);
    EXPECT_EQ(SetKeyFlags(), "") << "the flags are cleared by the next call";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, CallerStreamTest,
    ::testing::Values(
        CallerCase{"Up", {{0, "\x1B[A"}}, 0, "Up", 0, kNoNextKey},
        CallerCase{"Down", {{0, "\x1B[B"}}, 0, "Down", 0, kNoNextKey},
        CallerCase{"Right", {{0, "\x1B[C"}}, 0, "Right", 0, kNoNextKey},
        CallerCase{"Left", {{0, "\x1B[D"}}, 0, "Left", 0, kNoNextKey},
        CallerCase{"Home", {{0, "\x1B[H"}}, 0, "Home", 0, kNoNextKey},
        CallerCase{"End", {{0, "\x1B[K"}}, 0, "End", 0, kNoNextKey},
        CallerCase{"UpThenLetter", {{0, "\x1B[Ab"}}, 0, "Up", 0, 'b'},
        CallerCase{"LoneEsc", {{0, "\x1B"}}, 27, "", 240, kNoNextKey},
        CallerCase{"EscLetterDropsTheEsc", {{0, "\x1Bx"}}, 'x', "", 0, kNoNextKey},
        CallerCase{"EscUnknownFinal", {{0, "\x1B[Z"}}, 'Z', "", 0, kNoNextKey},
        CallerCase{"EscBracketAlone", {{0, "\x1B["}}, '[', "", 240, kNoNextKey},
        CallerCase{"Del", {{0, "\x7F"}}, 0, "Delete", 0, kNoNextKey},
        CallerCase{"Plain", {{0, "a"}}, 'a', "", 0, kNoNextKey},
        CallerCase{"CarriageReturn", {{0, "\r"}}, '\r', "", 0, kNoNextKey},
        // A sequence that trickles in within the pauses is still one cursor key.
        CallerCase{
            "SlowSequence", {{0, "\x1B"}, {100, "["}, {300, "A"}}, 0, "Up", kAnyPause, kNoNextKey},
        // Too late for the ESC: it is delivered alone, the rest comes as ordinary keys.
        CallerCase{"EscThenLateSequence", {{0, "\x1B"}, {1000, "[A"}}, 27, "", 240, '['},
        // Too late for the final letter: "[" is the key, the letter comes next.
        CallerCase{"LateFinal", {{0, "\x1B["}, {1000, "A"}}, '[', "", 240, 'A'}),
    [](const auto& param) { return std::string(param.param.name); });

struct LocalCase {
  const char* name;
  bool extended;
  std::uint8_t code;
  std::uint8_t key;
  const char* flags;
};

// Failures name the case.
void PrintTo(const LocalCase& c, std::ostream* os) {
  *os << c.name;
}

class LocalKeyTest : public GetKeyTest, public ::testing::WithParamInterface<LocalCase> {};

TEST_P(LocalKeyTest, MapsTheSysopsKeys) {
  const LocalCase& c = GetParam();
  if (c.extended) {
    LocalExt(0, c.code);
  } else {
    Local(0, c.code);
  }
  const std::uint64_t pausedBefore = plat::ManualDelayTotalMs();
  EXPECT_EQ(GetKey(), c.key);
  EXPECT_EQ(SetKeyFlags(), c.flags);
  EXPECT_TRUE(LastKeyLocal);
  EXPECT_EQ(plat::ManualDelayTotalMs(), pausedBefore) << "local keys never wait for more";
  EXPECT_FALSE(plat::KeyPressed()) << "the scan code was read with its 0";
}

INSTANTIATE_TEST_SUITE_P(Keys, LocalKeyTest,
                         ::testing::Values(LocalCase{"F1", true, plat::kScanF1, ';', ""},
                                           LocalCase{"PgUp", true, plat::kScanPgUp, 0x49, ""},
                                           LocalCase{"AltX", true, plat::kScanAltX, 0x2D, ""},
                                           LocalCase{"Home", true, plat::kScanHome, 0, "Home"},
                                           LocalCase{"End", true, plat::kScanEnd, 0, "End"},
                                           LocalCase{"Up", true, plat::kScanUp, 0, "Up"},
                                           LocalCase{"Down", true, plat::kScanDown, 0, "Down"},
                                           LocalCase{"Left", true, plat::kScanLeft, 0, "Left"},
                                           LocalCase{"Right", true, plat::kScanRight, 0, "Right"},
                                           LocalCase{"DeleteKey", true, plat::kScanDelete, 0,
                                                     "Delete"},
                                           LocalCase{"DelCharacter", false, 0x7F, 0, "Delete"},
                                           LocalCase{"EscIsJustEsc", false, 0x1B, 0x1B, ""},
                                           LocalCase{"Letter", false, 'q', 'q', ""}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(GetKeyTest, LocalKeyGoesBeforeTheCallersAndTheCallersWaits) {
  Caller(0, "c");
  Local(0, 'l');
  EXPECT_EQ(GetKey(), 'l');
  EXPECT_TRUE(LastKeyLocal);
  EXPECT_EQ(gRecorder.incoming.size(), 1u);
  EXPECT_EQ(GetKey(), 'c');
  EXPECT_FALSE(LastKeyLocal);
}

TEST_F(GetKeyTest, AltZAtAPromptTogglesTheBarAndKeepsWaiting) {
  LocalExt(0, plat::kScanAltZ);
  Caller(1000, "q");
  EXPECT_EQ(GetKey(), 'q');
  EXPECT_GE(Elapsed(), 1000u);
  EXPECT_TRUE(DoorState.HotKeyBarShown);
  EXPECT_NE(plat::RowText(25).find("alt-c / chat"), std::string::npos);

  LocalExt(0, plat::kScanAltZ);
  Caller(2000, "r");
  EXPECT_EQ(GetKey(), 'r');
  EXPECT_FALSE(DoorState.HotKeyBarShown);
  EXPECT_EQ(plat::RowText(25).find("alt-c / chat"), std::string::npos);
  EXPECT_NE(plat::RowText(25).find("user"), std::string::npos);
}

TEST_F(GetKeyTest, NothingTheCallerSendsReachesTheHotKeys) {
  // The caller's NUL followed by the scan codes of Alt-C, Alt-H, Alt-K and Alt-Z.
  Caller(0, std::string("\0\x2E\0\x23\0\x25\0\x2C", 8));
  const std::uint8_t expected[] = {0, 0x2E, 0, 0x23, 0, 0x25, 0, 0x2C};
  for (std::uint8_t want : expected) {
    EXPECT_EQ(GetKey(), want);
    EXPECT_FALSE(LastKeyLocal);
  }
  EXPECT_FALSE(InChat);
  EXPECT_FALSE(DoorState.HotKeyBarShown);
  EXPECT_EQ(gRecorder.sent, "") << "no chat, no hang-up, no returning text";
  EXPECT_EQ(gRecorder.Count(0x06), 0) << "DTR untouched";
}

TEST_F(GetKeyTest, CarrierLostWhileWaitingEndsTheDoor) {
  gRecorder.carrierLostAtMs = t0 + 500;
  EXPECT_EQ(ExitCode([] { GetKey(); }), 10);
  EXPECT_GE(Elapsed(), 500u);
  EXPECT_LT(Elapsed(), 600u);
}

TEST_F(GetKeyTest, CarrierLostJustAfterTheWaitDeliversNoKey) {
  Caller(0, "a");
  // The first status call is the wait's carrier test; the carrier goes right after it, while
  // the byte is reported waiting.
  gKeyScript.beforeCall = [](std::uint8_t function) {
    if (function == 0x03 && ++gKeyScript.calls == 2) gRecorder.carrier = false;
  };
  EXPECT_EQ(ExitCode([] { GetKey(); }), 10);
  EXPECT_EQ(gRecorder.Count(0x02) + gRecorder.Count(0x18), 0) << "the caller's byte was never read";
}

// Keys typed ahead are taken off the line in blocks: they stay in order, cost far fewer reads
// than keys, and a purge of input drops those taken as well as those still in the
// driver.
TEST_F(GetKeyTest, KeysTypedAheadComeInBlocksThatAPurgeDrops) {
  std::string keys;
  for (int i = 0; i < 1000; ++i) keys.push_back(static_cast<char>('a' + i % 26));
  Caller(0, keys);
  std::string got;
  for (std::size_t i = 0; i < keys.size(); ++i) got += static_cast<char>(GetKey());
  EXPECT_EQ(got, keys);
  // The carrier is still asked for every key; the keys themselves come a block a call.
  EXPECT_LE(gRecorder.Count(0x02) + gRecorder.Count(0x18), keys.size() / 16)
      << "the keys were read a driver call each";
  EXPECT_GT(gRecorder.Count(0x18), 0);

  Caller(0, "typed ahead");
  EXPECT_EQ(GetKey(), 't');
  PurgeInputUnlessLocal();
  Caller(100, "k");
  EXPECT_EQ(GetKey(), 'k') << "a key taken off the line before the purge came back";
}

// The carrier goes while keys already taken off the line wait in the input loop: the next
// GetKey sees the loss before it hands out another key, as when they were still in the driver.
TEST_F(GetKeyTest, CarrierLostBehindKeysTypedAheadEndsTheDoorBeforeTheNextKey) {
  Caller(0, "abcd");
  EXPECT_EQ(GetKey(), 'a');
  gRecorder.carrier = false;
  std::string got;
  EXPECT_EQ(ExitCode([&got] {
              for (;;) got += static_cast<char>(GetKey());
            }),
            10);
  EXPECT_EQ(got, "") << "keys handed out after the carrier had gone";
  EXPECT_LT(Elapsed(), 1000u) << "no wait for a key before the loss was seen";
}

TEST_F(GetKeyTest, CarrierLostDuringAHotKeyInChatEndsTheDoorBeforeTheEcho) {
  LocalExt(0, plat::kScanAltC);
  LocalExt(0, plat::kScanAltZ);
  // The carrier goes as soon as Alt-Z has been handled.
  gKeyScript.beforeCall = [](std::uint8_t) {
    if (DoorState.HotKeyBarShown) gRecorder.carrier = false;
  };
  EXPECT_EQ(ExitCode([] { GetKey(); }), 10);
  EXPECT_TRUE(DoorState.HotKeyBarShown);
  EXPECT_EQ(gRecorder.sent.find('\0'), std::string::npos) << "no NUL echoed for the hot key";
}

TEST_F(GetKeyTest, TimeLimitEndsTheWait) {
  CallerInfo.TimeLeft = 1;
  EXPECT_EQ(ExitCode([] { GetKey(); }), 0);
  EXPECT_GE(Elapsed(), 60000u);
  EXPECT_LT(Elapsed(), 61000u);
  EXPECT_NE(gRecorder.sent.find("orry, time's up!"), std::string::npos);
}

TEST_F(GetKeyTest, EveryKeyRestartsTheInactivityCount) {
  Caller(4 * 60000, "k");
  EXPECT_EQ(GetKey(), 'k');
  EXPECT_EQ(DoorState.LastActivity.minute, 9);
  EXPECT_EQ(DoorState.LastActivity.second, 0);
  // Five idle minutes from that key, not from the start, end the door.
  EXPECT_EQ(ExitCode([] { GetKey(); }), 0);
  EXPECT_GE(Elapsed(), 9u * 60000);
  EXPECT_LT(Elapsed(), 9u * 60000 + 1000);
  EXPECT_NE(gRecorder.sent.find("imeout, hanging up"), std::string::npos);
}

// The wall clock of the manual time source, counted.
int gWallReadings = 0;
void (*gCountedWallClock)(plat::Date&, plat::TimeOfDay&) = nullptr;
void CountingWallClock(plat::Date& date, plat::TimeOfDay& time) {
  ++gWallReadings;
  gCountedWallClock(date, time);
}

TEST_F(GetKeyTest, KeysTypedAheadAreTakenOnFewReadingsOfTheClock) {
  const std::string keys(1000, 'a');
  Caller(0, keys);
  const plat::TimeSource saved = plat::gTimeSource;
  gCountedWallClock = saved.wallClock;
  plat::gTimeSource.wallClock = CountingWallClock;
  gWallReadings = 0;
  std::string got;
  for (std::size_t i = 0; i < keys.size(); ++i) got += static_cast<char>(GetKey());
  plat::gTimeSource = saved;
  EXPECT_EQ(got, keys);
  EXPECT_LE(gWallReadings, 20) << "one reading for a batch of keys, not one for each key";
  EXPECT_GE(gWallReadings, 10) << "a batch stays short";
}

// A key waiting behind the one just taken comes on the same reading of the clock only while the
// door has neither waited nor sent anything since, and only while no limit is due within a
// second: the jump of the manual clock stands for time spent on the first key.
TEST_F(GetKeyTest, ALimitBehindTypedAheadKeysIsSeenOnceTheDoorHasWaitedOrSent) {
  const struct {
    const char* name;
    std::uint64_t before;  // ms on the clock before the first key
    void (*between)();     // what the door does with the first key
    bool ended;            // the next GetKey ends the door with time's up
  } cases[] = {
      {"sent a byte", 0, [] { FossilTransmit('x'); }, true},
      {"waited", 0, [] { plat::Delay(1); }, true},
      {"the limit due within a second", 59500, [] {}, true},
      {"nothing but its own work", 0, [] {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    CallerInfo.TimeLeft = 1;
    plat::AdvanceManualClock(static_cast<unsigned>(c.before));
    Caller(0, "ab");
    EXPECT_EQ(GetKey(), 'a');
    plat::AdvanceManualClock(61000);
    c.between();
    if (c.ended) {
      EXPECT_EQ(ExitCode([] { GetKey(); }), 0);
      EXPECT_NE(gRecorder.sent.find("orry, time's up!"), std::string::npos);
    } else {
      EXPECT_EQ(GetKey(), 'b');
    }
  }
}

TEST_F(GetKeyTest, LocalModeNeverAsksTheSerialLink) {
  DoorState.LocalMode = true;
  gRecorder.carrier = false;
  Caller(0, "x");
  Local(0, 'a');
  EXPECT_FALSE(CarrierGone());
  EXPECT_EQ(GetKey(), 'a');
  EXPECT_FALSE(KeyWaiting()) << "the caller's byte does not count in local mode";
  EXPECT_TRUE(gRecorder.calls.empty());
}

TEST_F(GetKeyTest, KeyWaitingGivesUpTheSliceWhenIdleAndStampsAKey) {
  const plat::TimeOfDay before = DoorState.LastActivity;
  EXPECT_FALSE(KeyWaiting());
  EXPECT_GT(Elapsed(), 0u) << "the idle wait let time pass";
  EXPECT_EQ(DoorState.LastActivity.second, before.second);

  plat::AdvanceManualClock(7000);
  Caller(0, "z");
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(DoorState.LastActivity.second, plat::GetTime().second);
  EXPECT_EQ(gRecorder.incoming.size(), 1u) << "KeyWaiting only looks";
}

// --- when a waiting door wakes ---------------------------------------------------------------

// The moments, in ms from the test's start, up to which the door's idle waits were asked to
// sleep.
std::vector<std::uint64_t> gAskedEnds;
std::uint64_t gAskedFrom = 0;
void (*gManualIdle)(unsigned) = nullptr;
void RecordIdleWait(unsigned ms) {
  gAskedEnds.push_back(plat::MonotonicMs() + ms - gAskedFrom);
  gManualIdle(ms);
}

struct WakeCase {
  const char* name;
  plat::TimeOfDay start;  // the clock, the call's start and the last key
  std::uint16_t timeLeft;
  std::int16_t inactivityMinutes;
  bool statusBar, hotKeyBar;
  std::uint64_t callerKeyAtMs;  // 0: none
  std::vector<std::uint64_t> askedEnds;
  const char* lastText;  // what ends the door
};
void PrintTo(const WakeCase& c, std::ostream* os) {
  *os << c.name;
}

class WakeTest : public GetKeyTest, public ::testing::WithParamInterface<WakeCase> {};

// A door at a prompt sleeps from one change it watches to the next: each minute the status
// bar shows, the time limit, the inactivity limit, or a key. No wake-up in between.
TEST_P(WakeTest, AWaitingDoorAsksToWakeOnlyWhenSomethingItWatchesChanges) {
  const WakeCase& c = GetParam();
  plat::UseManualClock(plat::Date{1999, 3, 21}, c.start);
  DoorState.StartTime = DoorState.LastActivity = plat::GetTime();
  t0 = gAskedFrom = plat::MonotonicMs();
  CallerInfo.TimeLeft = c.timeLeft;
  DoorSettings.InactivityMinutes = c.inactivityMinutes;
  DoorSettings.StatusBarOn = c.statusBar;
  DoorState.HotKeyBarShown = c.hotKeyBar;
  if (c.callerKeyAtMs != 0) Caller(c.callerKeyAtMs, "k");
  gAskedEnds.clear();
  gManualIdle = plat::gTimeSource.idleWaitMs;
  plat::gTimeSource.idleWaitMs = RecordIdleWait;

  if (c.callerKeyAtMs != 0) {
    EXPECT_EQ(GetKey(), 'k');
    EXPECT_EQ(Elapsed(), c.callerKeyAtMs) << "the key ends the wait as it comes";
  }
  EXPECT_EQ(ExitCode([] { GetKey(); }), 0);
  plat::gTimeSource.idleWaitMs = gManualIdle;
  EXPECT_EQ(gAskedEnds, c.askedEnds);
  EXPECT_EQ(Elapsed(), c.askedEnds.back()) << "the door ends at the last moment";
  EXPECT_NE(gRecorder.sent.find(c.lastText), std::string::npos) << gRecorder.sent;
}

constexpr const char* kTimeUp = "orry, time's up!";
constexpr const char* kIdleOut = "imeout, hanging up";

INSTANTIATE_TEST_SUITE_P(
    Moments, WakeTest,
    ::testing::Values(
        WakeCase{"EveryMinuteOfTheBarThenTheLimit",
                 {14, 5, 0, 0},
                 3,
                 5,
                 true,
                 false,
                 0,
                 {60000, 120000, 180000},
                 kTimeUp},
        WakeCase{
            "WithoutTheBarOnlyTheLimit", {14, 5, 0, 0}, 3, 5, false, false, 0, {180000}, kTimeUp},
        // The minutes still follow the clock behind the hot-key bar, for when it goes.
        WakeCase{"BehindTheHotKeyBar",
                 {14, 5, 0, 0},
                 3,
                 5,
                 true,
                 true,
                 0,
                 {60000, 120000, 180000},
                 kTimeUp},
        WakeCase{
            "InactivityBeforeTheLimit", {14, 5, 0, 0}, 60, 2, false, false, 0, {120000}, kIdleOut},
        WakeCase{"InactivityWithTheBar",
                 {14, 5, 0, 0},
                 60,
                 2,
                 true,
                 false,
                 0,
                 {60000, 120000},
                 kIdleOut},
        // The hundredths count for nothing: the minute turns as the clock reaches 14:06:00.
        WakeCase{"StartedBetweenTwoSeconds",
                 {14, 5, 0, 37},
                 2,
                 5,
                 true,
                 false,
                 0,
                 {59630, 119630},
                 kTimeUp},
        WakeCase{"AcrossMidnight", {23, 59, 30, 0}, 2, 5, true, false, 0, {60000, 120000}, kTimeUp},
        // A key ends the first wait early and moves the inactivity limit on from there.
        WakeCase{"KeyMovesTheInactivityLimit",
                 {14, 5, 0, 0},
                 60,
                 2,
                 false,
                 false,
                 90000,
                 {120000, 210000},
                 kIdleOut}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(GetKeyTest, CarrierGoneFollowsTheDriver) {
  EXPECT_FALSE(CarrierGone());
  gRecorder.carrier = false;
  EXPECT_TRUE(CarrierGone());
}

TEST_F(GetKeyTest, HotKeyTakesOnlyItsOwnKeys) {
  HotKeyHandled = true;
  HotKey(plat::kScanF1);
  EXPECT_FALSE(HotKeyHandled) << "cleared first, then left clear";
  HotKey(plat::kScanAltZ);
  EXPECT_TRUE(HotKeyHandled);
  EXPECT_TRUE(DoorState.HotKeyBarShown);
}

// The input loop's flags go back with every other module's state: a key of one test must not
// look local, an arrow or a handled hot key to the next.
TEST(InputReset, ResetAllClearsTheKeyFlags) {
  KeyFlags.KeyUp = KeyFlags.KeyDelete = true;
  LastKeyLocal = true;
  HotKeyHandled = true;
  ResetAll();
  EXPECT_FALSE(KeyFlags.KeyUp);
  EXPECT_FALSE(KeyFlags.KeyDelete);
  EXPECT_FALSE(LastKeyLocal);
  EXPECT_FALSE(HotKeyHandled);
}

}  // namespace
