/*
 * Tests the activity and callers logs, two files in the configured directory that get one stamped
 * line per call, after a header if the file has to be created. Expected stamps rely on the manual
 * clock standing at 03-21-99 14:05:00 after ResetAll; it moves only when a test advances it or the
 * code waits. Errors that end the door arrive as a HaltRequest, and the tests compare its code,
 * with -1 for none. The harder cases step in during a call, through a flush hook, a replaced write
 * function or a second process.
 */
#include "screening/logs.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "lock_holder.h"
#include "platform/dosfile.h"
#include "platform/halt.h"
#include "platform/time_source.h"
#include "platform/waits.h"
#include "recording_driver.h"
#include "reset.h"
#include "screening/config.h"
#include "screening_node.h"

namespace {

// A dot, a dash, 70 line characters, a dash and a dot in CP437: 74 bytes.
const std::string kRule = "\xF9-" + std::string(70, '\xC4') + "-\xF9";

class LogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    std::filesystem::create_directories(node.File("LOGS"));
    ScreeningConfig.logDir.assign("LOGS\\");
  }
  NodeDir node;
};

TEST_F(LogsTest, FirstEntryCreatesTheHeaderLaterOnesAppend) {
  LogActivity("Users Security Level : 20");
  // The clock counts milliseconds: 9000 turns 14:05:00 into 14:05:09.
  plat::AdvanceManualClock(9000);
  LogActivity("User has Normal Access");
  EXPECT_EQ(node.Read("LOGS/ACTIVITY.LOG"),
            kRule + "\r\n  KORVANE Activity Log Created on 03-21-99\r\n" + kRule + "\r\n\r\n" +
                "> 03-21-99 14:05:00 KORVAN  Users Security Level : 20\r\n" +
                "> 03-21-99 14:05:09 KORVAN  User has Normal Access\r\n");
}

TEST_F(LogsTest, CallersLogHasItsOwnFileAndTitle) {
  LogCaller("222-555-1234    JOHN DOE");
  EXPECT_FALSE(node.Exists("LOGS/ACTIVITY.LOG"));
  EXPECT_EQ(node.Read("LOGS/CALLERS.LOG"),
            kRule + "\r\n  KORVANE Callers Log Created on 03-21-99\r\n" + kRule + "\r\n\r\n" +
                "> 03-21-99 14:05:00 KORVAN  222-555-1234    JOHN DOE\r\n");
}

TEST_F(LogsTest, ExistingLogGetsNoHeader) {
  // The header depends on whether the file exists, not on what it holds, so this log without one
  // stays without one.
  node.WriteBytes("LOGS/ACTIVITY.LOG", "old line\r\n");
  LogActivity("next");
  EXPECT_EQ(node.Read("LOGS/ACTIVITY.LOG"), "old line\r\n> 03-21-99 14:05:00 KORVAN  next\r\n");
}

// Log rotation: another node holds the log, and while the door waits for it the log is moved
// away. The append then finds it gone and creates it once more, at once, instead of trying
// a missing file for five seconds and ending the door.
std::string gRotatedLog;
// Doubles as the hook's switch: while it is null the hook does nothing. It points to a local of
// the test, so it must be null again before that test returns.
LockHolder* gLogHolder = nullptr;
void RotateTheHeldLog() {
  // At 3 ms of counted waiting the door is already held up by the lock. The rename comes before
  // the release, so the name is gone by the time the lock is free. The wait has to pass through
  // exactly 3 for this to happen.
  if (!gLogHolder || plat::ManualDelayTotalMs() != 3) return;
  std::filesystem::rename(gRotatedLog, gRotatedLog + ".1");
  gLogHolder->Release();
  gLogHolder = nullptr;
}

TEST_F(LogsTest, LogRotatedAwayWhileHeldIsCreatedOnceMore) {
  // Header and entry carry the day before, so they cannot be mistaken for the ones written after
  // the rotation.
  const std::string old = kRule + "\r\n  KORVANE Activity Log Created on 03-20-99\r\n" + kRule +
                          "\r\n\r\n> 03-20-99 23:59:59 KORVAN  old entry\r\n";
  node.WriteBytes("LOGS/ACTIVITY.LOG", old);
  gRotatedLog = node.File("LOGS/ACTIVITY.LOG");
  LockHolder holder(gRotatedLog, true, -1);
  gLogHolder = &holder;
  plat::AddFlushHook(RotateTheHeldLog);

  int code = -1;
  try {
    LogActivity("after the rotation");
  } catch (const plat::HaltRequest& halt) {
    code = halt.code;
  }
  gLogHolder = nullptr;
  EXPECT_EQ(code, -1) << "the door ended";
  // Three milliseconds pass before the rotation, and the limit leaves room for little more.
  EXPECT_LT(plat::ManualDelayTotalMs(), 10u) << "a missing log was retried";
  EXPECT_EQ(node.Read("LOGS/ACTIVITY.LOG.1"), old);
  EXPECT_EQ(node.Read("LOGS/ACTIVITY.LOG"),
            kRule + "\r\n  KORVANE Activity Log Created on 03-21-99\r\n" + kRule + "\r\n\r\n" +
                "> 03-21-99 14:05:00 KORVAN  after the rotation\r\n");
}

// Takes the first ten bytes of a write, then finds the disk full.
ssize_t TenBytesThenDiskFull(int fd, const void* buf, std::size_t len) {
  // The flag turns back on the failing call, so the function is ready for another use. With an
  // entry handed over in one write, "> 03-21-99" is the part that gets to the disk.
  static bool took = false;
  if (!took) {
    took = true;
    return ::write(fd, buf, std::min<std::size_t>(len, 10));
  }
  took = false;
  errno = ENOSPC;
  return -1;
}

// A full disk in the middle of an entry: the log is cut back to its old end before the door
// ends with the write error, so the next entry starts a line of its own.
TEST_F(LogsTest, EntryCutShortByAFullDiskIsTakenBackWhole) {
  const std::string old = "old line\r\n";
  node.WriteBytes("LOGS/ACTIVITY.LOG", old);
  plat::gFileWrite = TenBytesThenDiskFull;
  int code = -1;
  try {
    LogActivity("lost to the full disk");
  } catch (const plat::HaltRequest& halt) {
    code = halt.code;
  }
  // LogsTest has no TearDown to put this back, and the entry written below needs the real write.
  plat::gFileWrite = ::write;
  EXPECT_EQ(code, 101);
  EXPECT_EQ(node.Read("LOGS/ACTIVITY.LOG"), old);
  LogActivity("next");
  EXPECT_EQ(node.Read("LOGS/ACTIVITY.LOG"), old + "> 03-21-99 14:05:00 KORVAN  next\r\n");
}

TEST_F(LogsTest, DateAndTimeHaveTwoDigitsEach) {
  // Month first, and only the last two digits of the year: 2000 gives 00.
  const struct {
    plat::Date date;
    const char* text;
  } dates[] = {{{1999, 3, 21}, "03-21-99"},
               {{2000, 1, 5}, "01-05-00"},
               {{2009, 12, 31}, "12-31-09"},
               {{1980, 10, 1}, "10-01-80"}};
  for (const auto& d : dates) EXPECT_EQ(LogDateText(d.date).str(), d.text);
  // The fourth value is dropped without rounding: 99 in the first row leaves the seconds at 09.
  const struct {
    plat::TimeOfDay time;
    const char* text;
  } times[] = {{{14, 5, 9, 99}, "14:05:09"},
               {{0, 0, 0, 0}, "00:00:00"},
               {{23, 59, 59, 0}, "23:59:59"},
               {{9, 10, 1, 50}, "09:10:01"}};
  for (const auto& t : times) EXPECT_EQ(LogTimeText(t.time).str(), t.text);
}

TEST_F(LogsTest, EntryIsCutAt255Characters) {
  // An empty file still counts as existing, so no header is written and the size below is that of
  // the entry alone.
  node.WriteBytes("LOGS/ACTIVITY.LOG", "");
  LogActivity(std::string(240, 'x'));
  std::string log = node.Read("LOGS/ACTIVITY.LOG");
  ASSERT_GE(log.size(), 2u);
  // The stamp and node name take 28 characters, so 227 of the 240 x's fit into 255. The line end
  // comes on top of the cut, which makes 257 bytes.
  EXPECT_EQ(log.size(), 255u + 2u);
  EXPECT_EQ(log.substr(0, 29), "> 03-21-99 14:05:00 KORVAN  x");
  EXPECT_EQ(log.substr(255), "\r\n");
}

TEST_F(LogsTest, MessageWithItsOwnLineEndLeavesAnEmptyLine) {
  node.WriteBytes("LOGS/ACTIVITY.LOG", "");
  // The message is written as it is and the log adds its own line end after it.
  LogActivity("Normal Program Termination\r\n");
  EXPECT_EQ(node.Read("LOGS/ACTIVITY.LOG"),
            "> 03-21-99 14:05:00 KORVAN  Normal Program Termination\r\n\r\n");
}

TEST_F(LogsTest, MissingLogDirectoryEndsWithPathNotFound) {
  // SetUp made only LOGS. Creating a log does not create its directory, so this one ends with DOS
  // error 3.
  ScreeningConfig.logDir.assign("NOWHERE\\");
  int code = -1;
  try {
    LogActivity("lost");
  } catch (const plat::HaltRequest& halt) {
    code = halt.code;
  }
  EXPECT_EQ(code, 3);
}

// Two nodes that both find the log missing: each creates it if it can and appends its lines.
// Run in child processes that start together, several times over on fresh logs.
TEST_F(LogsTest, TwoNodesCreatingTheSameLogKeepOneHeaderAndEveryLine) {
  constexpr int kRounds = 20, kLines = 25;
  for (int round = 0; round < kRounds; ++round) {
    std::filesystem::remove(node.File("LOGS/ACTIVITY.LOG"));
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    pid_t children[2];
    for (int n = 0; n < 2; ++n) {
      children[n] = fork();
      ASSERT_GE(children[n], 0);
      if (children[n] == 0) {
        // The read below sees the end of the pipe only when every copy of the write end is closed,
        // the child's own included.
        close(gate[1]);
        char c;
        (void)!read(gate[0], &c, 1);  // returns when the parent closes the gate
        plat::UseRealClock();         // the retrying open waits for real time
        for (int i = 0; i < kLines; ++i)
          LogActivity("node " + std::to_string(n + 1) + " line " + std::to_string(i));
        // Leaves at once, so the child neither goes on with the test nor runs the fixture's
        // destructors on the directory it shares with the parent.
        _exit(0);
      }
    }
    close(gate[0]);
    // Closing the parent's write end after both forks lets the two children go together.
    close(gate[1]);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    std::vector<std::string> lines = LogLines(node.Read("LOGS/ACTIVITY.LOG"));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], kRule) << "round " << round;
    // Compared only up to the date, which comes from the real clock here.
    EXPECT_EQ(lines[1].substr(0, 34), "  KORVANE Activity Log Created on ") << "round " << round;
    EXPECT_EQ(lines[2], kRule);
    EXPECT_EQ(lines[3], "");
    int headers = 0;
    for (const std::string& l : lines)
      if (l.find("Log Created on") != std::string::npos) ++headers;
    EXPECT_EQ(headers, 1) << "round " << round;
    std::vector<std::string> messages = LogMessages(node.Read("LOGS/ACTIVITY.LOG"));
    // Two nodes with 25 lines each give 50 messages; with the four lines of the header the file
    // has 54.
    EXPECT_EQ(messages.size(), 2u * kLines) << "round " << round;
    EXPECT_EQ(lines.size(), 4u + 2u * kLines) << "round " << round;
    for (int n = 1; n <= 2; ++n)
      for (int i = 0; i < kLines; ++i) {
        std::string want = "node " + std::to_string(n) + " line " + std::to_string(i);
        EXPECT_EQ(std::count(messages.begin(), messages.end(), want), 1) << want;
      }
  }
}

}  // namespace
