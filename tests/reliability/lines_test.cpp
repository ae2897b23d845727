// The caller's line going away: at every prompt, in chat, in the middle of a long screen, and
// while the door's output is backed up because the caller stopped reading. The door notices
// within a second and ends with exit code 10.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "door_process.h"
#include "node.h"
#include "screening_node.h"

namespace rel {
namespace {

enum class Scene {
  kPrivatePause,     // the pause after PRIVATE.ANS
  kNoCallerIdPause,  // the pause after NOCID.ANS
  kQuestion,         // the yes/no question about a new number
  kBadNamePause,     // the pause after BADNAME.ANS
  kUserInfoPause,    // the pause of the user-information screen
  kChat,             // a chat the sysop opened at the last pause
  kLongScreen,       // a 4 MB screen, the caller reading it
  kStalledScreen,    // the same screen, the caller having stopped reading
};

struct Hangup {
  const char* name;
  Scene scene;
  Line line;
};

const Hangup kHangups[] = {
    {"private pause, socket", Scene::kPrivatePause, Line::kSocket},
    {"no caller ID pause, socket", Scene::kNoCallerIdPause, Line::kSocket},
    {"question, socket", Scene::kQuestion, Line::kSocket},
    {"question, stdio", Scene::kQuestion, Line::kStdio},
    {"question, pseudo-terminal", Scene::kQuestion, Line::kPty},
    {"bad name pause, socket", Scene::kBadNamePause, Line::kSocket},
    {"user information pause, socket", Scene::kUserInfoPause, Line::kSocket},
    {"user information pause, stdio", Scene::kUserInfoPause, Line::kStdio},
    {"user information pause, pseudo-terminal", Scene::kUserInfoPause, Line::kPty},
    {"chat, socket", Scene::kChat, Line::kSocket},
    {"chat, pseudo-terminal", Scene::kChat, Line::kPty},
    {"long screen, socket", Scene::kLongScreen, Line::kSocket},
    {"long screen, stdio", Scene::kLongScreen, Line::kStdio},
    {"long screen, pseudo-terminal", Scene::kLongScreen, Line::kPty},
    {"stalled screen, socket", Scene::kStalledScreen, Line::kSocket},
    {"stalled screen, stdio", Scene::kStalledScreen, Line::kStdio},
    {"stalled screen, pseudo-terminal", Scene::kStalledScreen, Line::kPty},
};

NodeSetup SetupFor(Scene scene) {
  NodeSetup s;
  switch (scene) {
    case Scene::kPrivatePause:
    case Scene::kLongScreen:
    case Scene::kStalledScreen:
      s.captureValue = "P";
      break;
    case Scene::kNoCallerIdPause:
      s.captureValue = "";
      break;
    case Scene::kQuestion:
      s.user.voicePhone = "222-555-0000";
      break;
    case Scene::kBadNamePause:
      s.badNames = {"John Doe"};
      break;
    case Scene::kUserInfoPause:
    case Scene::kChat:
      break;
  }
  return s;
}

// A long screen in colours, 4 MB of it, such as an ANSI animation; its last line says so.
constexpr std::string_view kScreenEnd = "<<the end of the long screen>>";
std::string LongScreen() {
  std::string screen;
  for (int i = 0; screen.size() < 4u << 20; ++i)
    screen += "|1" + std::to_string(i % 6) + "Line " + std::to_string(i) +
              " of a very long screen \x1B[1;33m in colours\x1B[0m\r\n";
  return screen + std::string(kScreenEnd) + "\r\n";
}

struct Outcome {
  std::string problem;  // empty when the scene was reached
  Exit exit;
  long long afterHangupMs = -1;
  std::string console;         // what the sysop saw, escape sequences taken out
  bool screenVisible = false;  // a long screen, in a view that shows the console's text
};

// Plays the scene up to its moment, hangs up there and times the door's end.
Outcome PlayHangup(const Hangup& h, const std::string& longScreen) {
  Outcome o;
  Node node(SetupFor(h.scene));
  if (h.scene == Scene::kLongScreen || h.scene == Scene::kStalledScreen)
    node.Write("PRIVATE.ANS", longScreen);
  Launch launch = node.LaunchOn(h.line);
  if (h.scene == Scene::kChat) launch.sysop = Sysop::kTerminal;
  Door door(launch);
  auto after = [&door](std::string_view first, std::string_view then) {
    return [&door, first, then] {
      const std::string& out = door.CallerOutput();
      std::size_t at = out.find(first);
      return at != std::string::npos && out.find(then, at) != std::string::npos;
    };
  };
  bool reached = false;
  switch (h.scene) {
    case Scene::kPrivatePause:
    case Scene::kNoCallerIdPause:
    case Scene::kUserInfoPause:
      reached = door.WaitForCaller("Press Any Key", Ms(10000));
      break;
    case Scene::kQuestion:
      reached = door.WaitForCaller("usually call from?", Ms(10000));
      break;
    case Scene::kBadNamePause:
      reached = door.PumpUntil(after(ScreenMarker("BADNAME.ANS"), "Press Any Key"), Ms(15000));
      break;
    case Scene::kChat:
      reached = door.WaitForCaller("Press Any Key", Ms(10000));
      door.Type("\033c");  // Alt-C on the sysop's terminal
      reached = reached && door.WaitForCaller("nitiated", Ms(5000));
      door.Send("hello from the caller\r");
      reached = reached && door.WaitForCaller("from the caller", Ms(5000));
      break;
    case Scene::kLongScreen:
      reached = door.PumpUntil([&door] { return door.CallerOutput().size() > 65536; }, Ms(10000));
      break;
    case Scene::kStalledScreen:
      reached = door.PumpUntil([&door] { return door.CallerOutput().size() > 1000; }, Ms(10000));
      door.StopReading();
      // Long enough for every buffer on the way to fill up.
      door.PumpUntil([] { return false; }, Ms(1500));
      break;
  }
  if (!reached) {
    o.problem = "the scene was not reached";
    return o;
  }
  const auto hungUp = Clock::now();
  door.HangUp();
  o.exit = door.WaitExit(Ms(5000));
  if (o.exit.exited)
    o.afterHangupMs = std::chrono::duration_cast<Ms>(door.Ended() - hungUp).count();
  // The transcript wraps at 80 columns; with the caller on stdio the console goes to stderr.
  o.console = StripAnsi(launch.sysop == Sysop::kTerminal ? door.TerminalOutput()
                                                         : door.Stdout() + door.Stderr());
  o.screenVisible =
      h.line != Line::kStdio && (h.scene == Scene::kLongScreen || h.scene == Scene::kStalledScreen);
  std::erase(o.console, '\n');
  std::erase(o.console, '\r');
  return o;
}

TEST(CallerHangsUp, EveryPromptChatAndLongScreenEndWithinASecond) {
  const std::string longScreen = LongScreen();
  std::vector<Outcome> outcomes(std::size(kHangups));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::size(kHangups); ++i)
    threads.emplace_back([&, i] { outcomes[i] = PlayHangup(kHangups[i], longScreen); });
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < std::size(kHangups); ++i) {
    const Outcome& o = outcomes[i];
    SCOPED_TRACE(kHangups[i].name);
    ASSERT_EQ(o.problem, "");
    ASSERT_TRUE(o.exit.exited) << "the door hung after the hang-up";
    EXPECT_EQ(o.exit.code, 10);
    EXPECT_LT(o.afterHangupMs, 1000);
    RecordProperty(std::string("ms_") + kHangups[i].name, static_cast<int>(o.afterHangupMs));
    EXPECT_NE(o.console.find("carrier dropped, returning to bbs"), std::string::npos) << o.console;
    // The sysop's console shows a screen whose caller has gone to its end, as it shows every
    // screen; only the dead line gets nothing more.
    if (o.screenVisible) {
      EXPECT_NE(o.console.find(kScreenEnd), std::string::npos)
          << "the console lost the rest of the screen";
    }
  }
}

// A caller who hangs up during the screen that tells him why he is stopped: the rest of the
// screen is not sent to him, but the run's own steps still happen. The bad name is restricted and
// logged, and the door ends with the lost-carrier code at its next wait for a key, after the
// run's 5 s pause. A bad number's line is dropped by the run itself, which waits for no key: it
// is logged and the run ends as it always does, after its 2 s and 2.5 s pauses.
TEST(CallerHangsUp, DuringTheBadNameOrBadNumberScreenTheRunStillTakesItsSteps) {
  const std::string longScreen = LongScreen();
  const std::vector<std::string> start = {"Processing Caller ID for JOHN DOE",
                                          "Users Security Level : 20", "User has Normal Access"};
  struct Case {
    const char* name;
    bool badName;
    Line line;
    int code;
    std::uint16_t level;
    std::vector<std::string> activity;  // after the start
    long long minMs, maxMs;             // from the hang-up to the end
  };
  const std::vector<std::string> badName = {
      "User Name in BAD Names List", "Security Level Set to : 5", "User Has Restricted Access."};
  const std::vector<std::string> badNumber = {"Phone Number is in BAD Numbers List.",
                                              "Carrier Dropped on User",
                                              "Normal Program Termination"};
  const Case cases[] = {
      {"bad name, socket", true, Line::kSocket, 10, 5, badName, 4500, 6000},
      {"bad name, pseudo-terminal", true, Line::kPty, 10, 5, badName, 4500, 6000},
      {"bad number, socket", false, Line::kSocket, 0, 20, badNumber, 4000, 5500},
      {"bad number, stdio", false, Line::kStdio, 0, 20, badNumber, 4000, 5500},
  };
  struct Result {
    std::string problem;
    Exit exit;
    long long afterHangupMs = -1;
    std::string activity, callers, record, caller;
  };
  std::vector<Result> results(std::size(cases));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    threads.emplace_back([&, i] {
      const Case& c = cases[i];
      Result& r = results[i];
      NodeSetup s;
      if (c.badName) {
        s.badNames = {"John Doe"};
      } else {
        s.badNumbers = {"5551234"};
      }
      Node node(s);
      node.Write(c.badName ? "BADNAME.ANS" : "BADNUMB.ANS", longScreen);
      Door door(node.LaunchOn(c.line));
      if (!door.PumpUntil([&door] { return door.CallerOutput().size() > 200000; }, Ms(15000))) {
        r.problem = "the screen was not reached";
        return;
      }
      const auto hungUp = Clock::now();
      door.HangUp();
      r.exit = door.WaitExit(Ms(10000));
      if (r.exit.exited)
        r.afterHangupMs = std::chrono::duration_cast<Ms>(door.Ended() - hungUp).count();
      r.activity = node.ActivityLog();
      r.callers = node.CallersLog();
      r.record = node.Record();
      r.caller = door.CallerOutput();
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Result& r = results[i];
    SCOPED_TRACE(c.name);
    ASSERT_EQ(r.problem, "");
    ASSERT_TRUE(r.exit.exited) << "the door hung after the hang-up";
    EXPECT_EQ(r.exit.code, c.code);
    EXPECT_GE(r.afterHangupMs, c.minMs) << "the run's own steps were skipped";
    EXPECT_LE(r.afterHangupMs, c.maxMs);
    std::vector<std::string> activity = start;
    activity.insert(activity.end(), c.activity.begin(), c.activity.end());
    EXPECT_EQ(LogMessages(r.activity), activity);
    EXPECT_EQ(LogMessages(r.callers), std::vector<std::string>{"222-555-1234    JOHN DOE"});
    EXPECT_EQ(RecordWord(r.record, rec::kLevel), c.level);
    EXPECT_EQ(r.caller.find(kScreenEnd), std::string::npos) << "the screen ran on";
  }
}

}  // namespace
}  // namespace rel

namespace rel {
namespace {

// A BBS that runs the door on the caller's pseudo-terminal with standard error on it too (a
// shell's 2>&1): a dropped line lets go of all three, so the BBS sees the terminal hang up at
// the drop, not only when the door ends 2.5 s later.
TEST(DroppedLine, TheTerminalHangsUpThoughStandardErrorIsOnItToo) {
  NodeSetup s;
  s.captureValue = "P";
  Node node(s);
  Launch launch = node.LaunchOn(Line::kTerminal);
  launch.device = "stdio";
  launch.program = "/bin/sh";
  launch.args = {"-c", "exec \"$0\" /N1 2>&1", std::string(DoorBinary())};
  Door door(launch);
  door.SetAnswers({{"Press Any Key", " "}});
  const Exit exit = door.WaitExit(Ms(20000));
  ASSERT_TRUE(exit.exited && exit.code == 0) << door.CallerOutput();
  ASSERT_NE(door.LineEnded(), Clock::time_point{}) << "the terminal never hung up";
  EXPECT_GE(std::chrono::duration_cast<Ms>(door.Ended() - door.LineEnded()).count(), 2000)
      << "the terminal hung up only as the door ended";
  EXPECT_NE(node.ActivityLog().find("Carrier Dropped on User"), std::string::npos);
}

}  // namespace
}  // namespace rel
