// The door's waits on real lines, timed on the real clock: a lone ESC from the caller, and a
// sysop terminal that nobody reads while the caller goes on typing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "door_process.h"
#include "node.h"

namespace rel {
namespace {

long long MsSince(Clock::time_point since) {
  return std::chrono::duration_cast<Ms>(Clock::now() - since).count();
}

// A caller who presses ESC alone at the last pause: the ESC window waits its 240 ms for the
// rest of a cursor key, no more, and then the door goes on (the screen is cleared at its end).
TEST(Waits, LoneEscFromTheCallerIsAnsweredWithin240Ms) {
  std::vector<long long> answers;
  for (int run = 0; run < 3; ++run) {
    Node node;
    Door door(node.LaunchOn(Line::kPty));
    ASSERT_TRUE(door.WaitForCaller("Press Any Key", Ms(10000)));
    const std::size_t pause = door.CallerOutput().rfind("Press Any Key");
    // The pause is drawn whole before the door waits for its key.
    door.PumpUntil([] { return false; }, Ms(100));
    const auto sent = Clock::now();
    door.Send("\x1B");
    ASSERT_TRUE(door.PumpUntil(
        [&] { return door.CallerOutput().find("\x1B[2J", pause) != std::string::npos; }, Ms(3000)))
        << "the door did not go on after the ESC";
    answers.push_back(MsSince(sent));
    EXPECT_EQ(door.WaitExit(Ms(5000)).code, 0);
  }
  std::sort(answers.begin(), answers.end());
  RecordProperty("lone_esc_ms_median", static_cast<int>(answers[1]));
  // 240 ms of window, and a few for the log line and the line itself.
  EXPECT_LE(answers[1], 255) << "median of three";
  EXPECT_LT(answers.back(), 300);
}

// Counts the bar's redraws (each starts by restoring the saved cursor) from `from` on.
std::size_t Redraws(const std::string& out, std::size_t from) {
  std::size_t n = 0;
  for (std::size_t at = out.find("\x1B[u", from); at != std::string::npos;
       at = out.find("\x1B[u", at + 1))
    ++n;
  return n;
}

// A sysop terminal that nobody reads fills up after some kilobytes of screen updates. The
// caller, toggling the yes/no bar for 10 s, gets every redraw in its usual time, and a
// hang-up at the end is noticed within a second.
TEST(Waits, StalledSysopTerminalHoldsUpNeitherTheCallerNorTheHangUp) {
  NodeSetup s;
  s.user.voicePhone = "222-555-0000";
  Node node(s);
  Launch launch = node.LaunchOn(Line::kSocket);
  launch.sysop = Sysop::kTerminal;
  Door door(launch);
  ASSERT_TRUE(door.WaitForCaller("usually call from?", Ms(10000)));
  const std::size_t question = door.CallerOutput().rfind("usually call from?");
  ASSERT_TRUE(
      door.PumpUntil([&] { return Redraws(door.CallerOutput(), question) >= 1; }, Ms(2000)));
  door.StopReadingTerminal();

  std::size_t redraws = Redraws(door.CallerOutput(), question);
  long long slowest = 0;
  int keys = 0;
  bool unanswered = false;
  const auto until = Clock::now() + Ms(10000);
  while (Clock::now() < until) {
    const auto sent = Clock::now();
    door.Send(" ");
    ++keys;
    if (!door.PumpUntil([&] { return Redraws(door.CallerOutput(), question) > redraws; },
                        Ms(2000))) {
      unanswered = true;
      break;
    }
    redraws = Redraws(door.CallerOutput(), question);
    slowest = std::max(slowest, MsSince(sent));
    door.PumpUntil([] { return false; }, Ms(4));
  }
  EXPECT_FALSE(unanswered) << "key " << keys << " got no redraw";
  // Each key moves some 40 bytes of screen: far more than the terminal holds unread.
  EXPECT_GT(keys, 1000);
  EXPECT_LT(slowest, 250) << "the slowest redraw, in ms";

  const auto hungUp = Clock::now();
  door.HangUp();
  const Exit exit = door.WaitExit(Ms(5000));
  ASSERT_TRUE(exit.exited) << "the door did not notice the hang-up";
  EXPECT_EQ(exit.code, 10);
  EXPECT_LT(std::chrono::duration_cast<Ms>(door.Ended() - hungUp).count(), 1000);
}

}  // namespace
}  // namespace rel
