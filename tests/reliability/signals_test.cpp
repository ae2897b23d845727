// SIGHUP, SIGTERM and SIGINT at any moment of a run: the door ends through its exit procedure,
// and both terminals, the sysop's and the caller's, are left in the modes they had.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <random>
#include <thread>

#include "door_process.h"
#include "node.h"
#include "screening_node.h"

namespace rel {
namespace {

struct Modes {
  tcflag_t lflag, iflag, oflag;
  friend bool operator==(const Modes&, const Modes&) = default;
};

// The modes that raw mode changes.
Modes ModesOf(const termios& t) {
  return {t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), t.c_iflag & (ICRNL | IXON),
          t.c_oflag & OPOST};
}
// As a terminal has them now.
Modes ModesOf(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  return ModesOf(t);
}

// The last of the sequences that start with `prefix` and end in `final`, or "".
std::string LastSequence(const std::string& out, std::string_view prefix, char final) {
  std::string last;
  for (std::size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1)) {
    std::size_t end = at + prefix.size();
    while (end < out.size() && ((out[end] >= '0' && out[end] <= '9') || out[end] == ';')) ++end;
    if (end < out.size() && out[end] == final) last = out.substr(at, end - at + 1);
  }
  return last;
}

struct Shot {
  int signal;
  int atMs;
  // Filled by the run.
  Exit exit;
  long long afterSignalMs = -1;
  bool rawWhileRunning = false, sysopRestored = false, callerRestored = false, endedPlain = false;
  std::string console;
};

TEST(Signals, AnyMomentEndsThroughTheExitProcedureAndRestoresTheTerminals) {
  std::mt19937 random(7);
  std::vector<Shot> shots;
  for (int sig : {SIGHUP, SIGTERM, SIGINT})
    for (int i = 0; i < 6; ++i) shots.push_back(Shot{sig, static_cast<int>(random() % 3500)});
  std::vector<std::thread> threads;
  for (Shot& shot : shots) {
    threads.emplace_back([&shot] {
      Node node;
      Launch launch = node.LaunchOn(Line::kPty);
      launch.sysop = Sysop::kTerminal;
      Door door(launch);
      // The modes both terminals had before the door started.
      const Modes sysop = ModesOf(door.TerminalModesAtStart()),
                  caller = ModesOf(door.CallerModesAtStart());
      // The caller takes every question, never the last pause: the door always has a wait.
      door.SetAnswers({{"usually call from?", "Y"}});
      door.PumpUntil([] { return false; }, Ms(shot.atMs));
      shot.rawWhileRunning =
          ModesOf(door.TerminalFd()) != sysop && ModesOf(door.CallerFd()) != caller;
      const auto sent = Clock::now();
      kill(door.pid(), shot.signal);
      shot.exit = door.WaitExit(Ms(10000));
      if (shot.exit.exited)
        shot.afterSignalMs = std::chrono::duration_cast<Ms>(door.Ended() - sent).count();
      shot.sysopRestored = ModesOf(door.TerminalFd()) == sysop;
      shot.callerRestored = ModesOf(door.CallerFd()) == caller;
      const std::string& out = door.TerminalOutput();
      shot.endedPlain = LastSequence(out, "\x1B[", 'm') == "\x1B[0m" &&
                        (out.rfind("\x1B[?25l") == std::string::npos ||
                         out.rfind("\x1B[?25h") > out.rfind("\x1B[?25l"));
      shot.console = StripAnsi(out);
    });
  }
  for (std::thread& t : threads) t.join();
  for (const Shot& shot : shots) {
    SCOPED_TRACE(std::string(strsignal(shot.signal)) + " at " + std::to_string(shot.atMs) + " ms");
    ASSERT_TRUE(shot.exit.exited) << "the door did not end";
    EXPECT_LT(shot.afterSignalMs, 6000);
    // Once started, the door has both terminals in raw mode: the check below means something.
    if (shot.atMs >= 1500) {
      EXPECT_TRUE(shot.rawWhileRunning);
    }
    EXPECT_TRUE(shot.sysopRestored) << "the sysop's terminal was left in raw mode";
    EXPECT_TRUE(shot.callerRestored) << "the caller's terminal was left in raw mode";
    if (shot.exit.signal != 0) {
      // Only before the door has its handlers; nothing had been changed by then.
      EXPECT_EQ(shot.exit.signal, shot.signal);
      EXPECT_LT(shot.atMs, 20);
      continue;
    }
    EXPECT_TRUE(shot.endedPlain) << "plain rendition and a visible cursor at the end";
    if (shot.signal == SIGHUP) {
      EXPECT_EQ(shot.exit.code, 10);
      EXPECT_NE(shot.console.find("dropped"), std::string::npos);
    } else {
      EXPECT_EQ(shot.exit.code, 255);
      EXPECT_NE(shot.console.find("^C"), std::string::npos);
    }
  }
}

struct NamedLine {
  Line line;
  const char* name;
};

// SIGHUP means the caller's line is gone on every kind of line: the door ends with its
// lost-carrier code within a second, also while the socket it runs on stays open.
TEST(Signals, HangupEndsTheDoorOnEveryLineWithinASecond) {
  for (const NamedLine& l :
       {NamedLine{Line::kSocket, "socket as fd:N"}, NamedLine{Line::kStdio, "stdio"},
        NamedLine{Line::kPty, "pseudo-terminal"}}) {
    SCOPED_TRACE(l.name);
    const Line line = l.line;
    NodeSetup s;
    s.user.voicePhone = "222-555-0000";
    Node node(s);
    Door door(node.LaunchOn(line));
    ASSERT_TRUE(door.WaitForCaller("usually call from?", Ms(10000)));
    const auto sent = Clock::now();
    kill(door.pid(), SIGHUP);
    const Exit exit = door.WaitExit(Ms(5000));
    ASSERT_TRUE(exit.exited) << "the door went on after SIGHUP";
    EXPECT_EQ(exit.code, 10);
    EXPECT_LT(std::chrono::duration_cast<Ms>(door.Ended() - sent).count(), 1000);
    std::string console = StripAnsi(door.Stdout() + door.Stderr());
    std::erase(console, '\n');  // the transcript wraps at 80 columns
    std::erase(console, '\r');
    EXPECT_NE(console.find("carrier dropped, returning to bbs"), std::string::npos) << console;
  }
}

// The BBS's own descriptors of the line (its socket, the door's standard input and output)
// have the file status flags they had before the door, while it runs and after it is killed:
// a BBS that reads its socket again after the door finds it as it left it.
TEST(Signals, KilledDoorLeavesTheBbsDescriptorsAsTheyWere) {
  for (const NamedLine& l :
       {NamedLine{Line::kSocket, "socket as fd:N"}, NamedLine{Line::kStdio, "stdio"}}) {
    SCOPED_TRACE(l.name);
    const Line line = l.line;
    NodeSetup s;
    s.user.voicePhone = "222-555-0000";
    Node node(s);
    Launch launch = node.LaunchOn(line);
    launch.keepDoorEnds = true;
    Door door(launch);
    ASSERT_FALSE(door.DoorEnds().empty());
    std::vector<int> before;
    for (int end : door.DoorEnds()) before.push_back(fcntl(end, F_GETFL));
    ASSERT_TRUE(door.WaitForCaller("usually call from?", Ms(10000)));
    std::vector<int> running, after;
    for (int end : door.DoorEnds()) running.push_back(fcntl(end, F_GETFL));
    kill(door.pid(), SIGKILL);
    const Exit exit = door.WaitExit(Ms(5000));
    ASSERT_TRUE(exit.exited);
    EXPECT_EQ(exit.signal, SIGKILL);
    for (int end : door.DoorEnds()) after.push_back(fcntl(end, F_GETFL));
    EXPECT_EQ(running, before) << "the door changed the flags of a shared open file";
    EXPECT_EQ(after, before) << "a killed door left them changed";
  }
}

}  // namespace
}  // namespace rel
