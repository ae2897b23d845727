// A hang-up or SIGTERM between the splash and the last list: the door notices the lost line only
// when it next waits for a key, and a Ctrl-Break only at its next console output or key read, so
// the run goes on as far as that, whatever the kind of line and whether a SIGHUP came with it.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "door_process.h"
#include "node.h"
#include "screening_node.h"

namespace rel {
namespace {

// Where the run stands when the caller goes: in the splash's wait, or retrying a file another
// node holds (the holder lets go soon after the signal).
enum class Moment { kSplash, kVipHeld, kCallersLogHeld, kNumbersHeld, kBadNamesHeld };

const char* HeldFile(Moment m) {
  switch (m) {
    case Moment::kVipHeld:
      return "VIPUSER.LST";
    case Moment::kCallersLogHeld:
      return "LOGS/CALLERS.LOG";
    case Moment::kNumbersHeld:
      return "NUMBERS.BAD";
    case Moment::kBadNamesHeld:
      return "BADNAMES.LST";
    case Moment::kSplash:
      break;
  }
  return nullptr;
}

// How the caller goes.
enum class Going {
  kPtyWithSighup,  // the pseudo-terminal closed and SIGHUP sent, as a BBS's session leader gets
  kPtyNoSighup,    // the pseudo-terminal closed, no signal: the door finds the line gone itself
  kSighupOnly,     // SIGHUP alone, the pseudo-terminal still open: the signal says the line is gone
  kSocketSighup,   // the socket closed and SIGHUP sent
  kSigterm,        // SIGTERM on a socket line that stays up: Ctrl-Break
};

const std::vector<std::string> kUpToAccess = {
    "Processing Caller ID for JOHN DOE", "Users Security Level : 20", "User has Normal Access"};

std::vector<std::string> With(std::vector<std::string> lines,
                              const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

struct Case {
  const char* what;
  bool badNumber;  // else the caller's name is in BADNAMES.LST
  Moment moment;
  Going going;
  int code;
  std::vector<std::string> messages;
  std::uint16_t level;  // in the record afterwards
  // Filled by the run.
  std::unique_ptr<Node> node;
  Exit exit;
  std::string console;
};

std::vector<Case> Cases() {
  const std::vector<std::string> badNumberEnd =
      With(kUpToAccess, {"Phone Number is in BAD Numbers List.", "Carrier Dropped on User",
                         "Normal Program Termination"});
  const std::vector<std::string> badNameEnd = With(
      kUpToAccess,
      {"User Name in BAD Names List", "Security Level Set to : 5", "User Has Restricted Access."});
  std::vector<Case> cases;
  struct Row {
    const char* what;
    bool badNumber;
    Moment moment;
  };
  const Row rows[] = {
      {"bad number, in the splash", true, Moment::kSplash},
      {"bad number, VIPUSER.LST held", true, Moment::kVipHeld},
      {"bad number, CALLERS.LOG held", true, Moment::kCallersLogHeld},
      {"bad number, NUMBERS.BAD held", true, Moment::kNumbersHeld},
      {"bad name, in the splash", false, Moment::kSplash},
      {"bad name, BADNAMES.LST held", false, Moment::kBadNamesHeld},
  };
  for (const Row& r : rows) {
    for (Going g : {Going::kPtyWithSighup, Going::kPtyNoSighup, Going::kSighupOnly,
                    Going::kSocketSighup, Going::kSigterm}) {
      Case c{r.what, r.badNumber, r.moment, g, 0, {}, 20, nullptr, {}, {}};
      if (g == Going::kSigterm) {
        // Acted on at the next screen the console gets: BADNUMB.ANS or BADNAME.ANS.
        c.code = 255;
        c.messages = kUpToAccess;
      } else if (r.badNumber) {
        // That path never waits for a key: the run ends as if the caller were still there.
        c.code = 0;
        c.messages = badNumberEnd;
      } else {
        // The bad name is restricted, then the pause's wait for a key finds the line gone.
        c.code = 10;
        c.messages = badNameEnd;
        c.level = 5;
      }
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

std::string Named(const Case& c) {
  const char* going[] = {"pty closed with SIGHUP", "pty closed without SIGHUP",
                         "SIGHUP on an open pty", "socket closed with SIGHUP", "SIGTERM"};
  return std::string(c.what) + ", " + going[static_cast<int>(c.going)];
}

void RunCase(Case& c) {
  NodeSetup s;
  if (c.badNumber) {
    s.badNumbers = {"5551234"};
  } else {
    s.badNames = {"john doe"};
  }
  c.node = std::make_unique<Node>(s);
  const Node& node = *c.node;
  std::unique_ptr<LockHolder> holder;
  if (const char* held = HeldFile(c.moment)) {
    if (c.moment == Moment::kCallersLogHeld) node.Write(held, "");
    holder = std::make_unique<LockHolder>(node.File(held), true, -1);
  }
  const bool pty = c.going == Going::kPtyWithSighup || c.going == Going::kPtyNoSighup ||
                   c.going == Going::kSighupOnly;
  Door door(node.LaunchOn(pty ? Line::kPty : Line::kSocket));
  door.SetAnswers(CallerAnswers());
  if (!door.PumpUntil(
          [&] { return StripAnsi(door.CallerOutput()).find("Please Wait") != std::string::npos; },
          Ms(10000)))
    return;
  // Half a second into the splash's 2 s; a held file is reached after it.
  door.PumpUntil([] { return false; }, Ms(holder ? 2600 : 500));
  if (c.going != Going::kSigterm && c.going != Going::kSighupOnly) door.HangUp();
  if (c.going == Going::kPtyWithSighup || c.going == Going::kSighupOnly ||
      c.going == Going::kSocketSighup)
    kill(door.pid(), SIGHUP);
  if (c.going == Going::kSigterm) kill(door.pid(), SIGTERM);
  if (holder) {
    door.PumpUntil([] { return false; }, Ms(400));
    holder->Release();
  }
  c.exit = door.WaitExit(Ms(20000));
  c.console = StripAnsi(door.Stdout());
}

TEST(HangupMoments, TheRunGoesOnToItsNextKeyOrConsoleOutputOnEveryKindOfLine) {
  std::vector<Case> cases = Cases();
  std::vector<std::thread> threads;
  for (Case& c : cases) threads.emplace_back([&c] { RunCase(c); });
  for (std::thread& t : threads) t.join();
  for (const Case& c : cases) {
    SCOPED_TRACE(Named(c));
    ASSERT_TRUE(c.exit.exited) << "the door did not end";
    EXPECT_EQ(c.exit.code, c.code) << c.console;
    EXPECT_EQ(LogMessages(c.node->ActivityLog()), c.messages);
    // The callers log has its one line for the caller in every case.
    EXPECT_EQ(LogMessages(c.node->CallersLog()).size(), 1u);
    EXPECT_EQ(RecordWord(c.node->Record(), rec::kLevel), c.level);
    if (c.code == 255) {
      EXPECT_NE(c.console.find("^C"), std::string::npos) << c.console;
    } else {
      // The console shows the screen that tells why, although the caller has gone.
      const std::string screen = ScreenMarker(c.badNumber ? "BADNUMB.ANS" : "BADNAME.ANS");
      EXPECT_NE(c.console.find(screen), std::string::npos) << c.console;
    }
  }
}

}  // namespace
}  // namespace rel
