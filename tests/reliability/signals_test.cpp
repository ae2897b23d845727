// SIGHUP, SIGTERM and SIGINT at any moment of a run: the door ends through its exit procedure,
// and both terminals, the sysop's and the caller's, are left in the modes they had.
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

}  // namespace
}  // namespace rel
