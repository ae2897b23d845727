// Files held by another node: a short hold is waited out with nothing lost, a hold for good
// ends the door after about five seconds with its message and exit code 0.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "door_process.h"
#include "log_check.h"
#include "node.h"

namespace rel {
namespace {

// What another node wrote before: a header and one entry.
const std::string kOldLog = "\xF9-" + std::string(70, '\xC4') +
                            "-\xF9\r\n  KORVANE Activity Log Created on 03-20-99\r\n" + "\xF9-" +
                            std::string(70, '\xC4') +
                            "-\xF9\r\n\r\n> 03-20-99 23:59:59 KORVAN  Entry of node 9\r\n";

const std::vector<std::string> kWholeRun = {"Processing Caller ID for JOHN DOE",
                                            "Users Security Level : 20", "User has Normal Access",
                                            "Normal Program Termination"};

struct HeldFile {
  const char* file;
  // When the door first needs the file, after its start: the 2 s splash comes before the
  // lists and the callers log.
  int reachedMs;
  // The activity entries of a run that finds the file held for good.
  std::vector<std::string> activityWhenStuck;
};

const HeldFile kHeld[] = {
    {"KORVA1.CFG", 0, {}},
    {"DOOR.SYS", 0, {}},
    {"LOGS/ACTIVITY.LOG", 0, {}},
    {"CALLERID.TXT", 0, {"Processing Caller ID for JOHN DOE"}},
    {"VIPUSER.LST", 2000, {"Processing Caller ID for JOHN DOE", "Users Security Level : 20"}},
    {"LOGS/CALLERS.LOG",
     2000,
     {"Processing Caller ID for JOHN DOE", "Users Security Level : 20", "User has Normal Access"}},
    {"NUMBERS.BAD",
     2000,
     {"Processing Caller ID for JOHN DOE", "Users Security Level : 20", "User has Normal Access"}},
    {"BADNAMES.LST",
     2000,
     {"Processing Caller ID for JOHN DOE", "Users Security Level : 20", "User has Normal Access"}},
};

struct Case {
  const HeldFile* held;
  bool forGood;
  std::unique_ptr<Node> node;
  std::unique_ptr<LockHolder> holder;
  RunResult result;
};

std::vector<std::string> Prefixed(std::vector<std::string> tail) {
  std::vector<std::string> all = {"Entry of node 9"};
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

// Every file held for 2 s past the moment the door needs it, and every file held for good, all
// cases at once.
TEST(HeldFiles, ShortHoldIsWaitedOutAndHoldForGoodEndsTheDoorAfterFiveSeconds) {
  std::vector<Case> cases;
  for (const HeldFile& h : kHeld)
    for (bool forGood : {false, true}) cases.push_back(Case{&h, forGood, nullptr, nullptr, {}});
  std::vector<std::thread> threads;
  for (Case& c : cases) {
    c.node = std::make_unique<Node>();
    c.node->Write("LOGS/ACTIVITY.LOG", kOldLog);
    std::string callers = kOldLog;
    callers.replace(callers.find("Activity"), 8, "Callers");
    c.node->Write("LOGS/CALLERS.LOG", callers);
    // A node appending or a sysop's editor writing: an exclusive lock.
    c.holder = std::make_unique<LockHolder>(c.node->File(c.held->file), true,
                                            c.forGood ? -1 : c.held->reachedMs + 2000);
    threads.emplace_back(
        [&c] { c.result = RunDoor(c.node->LaunchOn(Line::kSocket), CallerAnswers(), Ms(30000)); });
  }
  for (std::thread& t : threads) t.join();

  for (Case& c : cases) {
    SCOPED_TRACE(std::string(c.held->file) + (c.forGood ? " held for good" : " held 2 s"));
    const RunResult& r = c.result;
    ASSERT_TRUE(r.exit.exited) << "the door hung";
    EXPECT_EQ(r.exit.code, 0);
    EXPECT_EQ(RecordImage(c.node->Setup().user), c.node->Record());
    std::vector<std::string> activity = LogMessages(c.node->ActivityLog());
    const long long waited = r.elapsedMs - c.held->reachedMs;
    if (c.forGood) {
      EXPECT_NE(r.out.find("Error accessing file!"), std::string::npos) << r.out;
      EXPECT_EQ(r.caller.find("Error accessing file!"), std::string::npos);
      EXPECT_GE(waited, 4800);
      EXPECT_LE(waited, 8000);
      EXPECT_EQ(activity, Prefixed(c.held->activityWhenStuck));
    } else {
      EXPECT_EQ(r.out.find("Error accessing file!"), std::string::npos) << r.out;
      // A run takes 3 s of its own; the hold adds its 2 s.
      EXPECT_GE(r.elapsedMs, 4800);
      EXPECT_EQ(activity, Prefixed(kWholeRun));
      EXPECT_EQ(c.node->ActivityLog().substr(0, kOldLog.size()), kOldLog);
      CheckSharedLog(c.node->ActivityLog(), "Activity");
      EXPECT_EQ(LogMessages(c.node->CallersLog()),
                (std::vector<std::string>{"Entry of node 9", "222-555-1234    JOHN DOE"}));
    }
  }
}

// The record is opened sharing with everyone: another program holding it does not hold up the
// door, and the rewrite still lands.
TEST(HeldFiles, HeldRecordDoesNotHoldUpTheRewrite) {
  NodeSetup s;
  s.user.voicePhone = "222-555-0000";
  Node node(s);
  LockHolder holder(node.RecordPath(), true, -1);
  RunResult r = RunDoor(node.LaunchOn(Line::kSocket), CallerAnswers("Y"), Ms(20000));
  ASSERT_TRUE(r.exit.exited);
  EXPECT_EQ(r.exit.code, 0);
  EXPECT_LT(r.elapsedMs, 6000) << "the door waited for the record";
  EXPECT_EQ(RecordText(node.Record(), rec::kVoicePhone), "222-555-1234");
}

// A log held for good while the caller holds the line with XOFF: the retrying open still gives
// up after about five seconds, as when nothing is held. The XON comes at 6 s, when the door
// has given up and its deinit waits for the line; the held output then reaches the caller.
TEST(HeldFiles, HeldLineDoesNotSlowTheRetriesOfAHeldLog) {
  for (bool xoff : {false, true}) {
    SCOPED_TRACE(xoff ? "caller holds the line" : "nothing held");
    NodeSetup s;
    s.user.voicePhone = "222-555-0000";
    Node node(s);
    Door door(node.LaunchOn(Line::kPty));
    ASSERT_TRUE(door.WaitForCaller("usually call from?", Ms(10000)));
    // The answer's update is logged next, into a log another node now holds for good.
    LockHolder holder(node.File("LOGS/ACTIVITY.LOG"), true, -1);
    const auto answered = Clock::now();
    door.Send(xoff ? "\x13Y" : "Y");
    if (xoff) {
      door.PumpUntil([] { return false; }, Ms(6000));
      door.Send("\x11");
    }
    const Exit exit = door.WaitExit(Ms(20000));
    ASSERT_TRUE(exit.exited) << "the door was still retrying";
    EXPECT_EQ(exit.code, 0);
    const long long took = std::chrono::duration_cast<Ms>(door.Ended() - answered).count();
    EXPECT_GE(took, 4800);
    EXPECT_LE(took, xoff ? 7000 : 6500);
    EXPECT_NE(door.Stdout().find("Error accessing file!"), std::string::npos) << door.Stdout();
    EXPECT_NE(door.CallerOutput().find("Updating Your User Statistics"), std::string::npos)
        << "the output held by the XOFF was lost";
  }
}

}  // namespace
}  // namespace rel
