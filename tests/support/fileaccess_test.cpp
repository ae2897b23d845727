#include "support/fileaccess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <ostream>
#include <string>

#include "platform/console.h"
#include "platform/halt.h"
#include "platform/time_source.h"
#include "platform/waits.h"
#include "tempdir.h"

namespace {

// On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the erase empties the
// string. Comparing a row with "" therefore says that nothing was reported there.
std::string Row(int y) {
  std::string r = plat::RowText(y);
  r.erase(r.find_last_not_of(' ') + 1);
  return r;
}

// Another node: a child process that locks a file and keeps the lock for holdMs, or until
// stopped when holdMs is 0.
struct LockHolder {
  // -1 while there is no child to end; Stop sets it again, so the destructor after an explicit
  // Stop does nothing.
  pid_t pid = -1;

  // Returns once the child has reported through the pipe that it holds the lock, so the test's own
  // open cannot come first. A failed ASSERT in here leaves this function, not the test that called
  // it.
  void Start(const std::string& path, int op, unsigned holdMs) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Opened after the fork: flock ties a lock to the open file description, so this one belongs
      // to the child alone and goes when the child ends.
      int fd = open(path.c_str(), O_RDWR);
      char ok = fd >= 0 && flock(fd, op) == 0 ? 'L' : 'E';
      if (write(ready[1], &ok, 1) != 1) _exit(2);
      if (holdMs == 0) {
        for (;;) pause();
      }
      usleep(holdMs * 1000);
      _exit(0);
    }
    // With the parent's copy of the write end closed, a child that dies before writing makes the
    // read return 0 and the ASSERT fail, where it would otherwise block.
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    ASSERT_EQ(c, 'L') << "the child could not lock " << path;
  }
  void Stop() {
    // kill with 0 or -1 addresses a whole set of processes, so the call below needs a real child's
    // pid.
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    // Besides reaping the child, this waits until it has ended and its lock is gone; a test that
    // opens the file right after Stop depends on that.
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~LockHolder() { Stop(); }
};

class FileAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::UseManualClock({1999, 3, 21}, {14, 5, 0, 0});
    plat::ResetProgramEnd();
    plat::ConsoleReset();
    ResetFileAccess();
  }
  // Puts the manual clock back after the tests that switch to the real one.
  void TearDown() override { plat::UseManualClock({1999, 3, 21}, {14, 5, 0, 0}); }

  // Runs an open that is expected to give up; answers the exit code.
  static int GiveUpCode(void (*open)(TextFile&), TextFile& f) {
    try {
      open(f);
    } catch (const plat::HaltRequest& h) {
      return h.code;
    }
    // The open returned normally. The tests expect 0, 5, 10 or 255, so an unexpected success shows
    // up as a mismatch.
    return -1;
  }
  TempDir dir_;
};

TEST_F(FileAccessTest, FileExistsForFilesOnly) {
  dir_.Write("PLAIN.TXT", "p");
  dir_.Write(".hidden", "h");
  dir_.Write("RDONLY.TXT", "r");
  ASSERT_EQ(chmod(dir_.File("RDONLY.TXT").c_str(), 0444), 0);
  dir_.Write("sub/dir/lower.txt", "l");
  dir_.Write("HELD.TXT", "x");
  plat::DosFile held;
  ASSERT_EQ(plat::DosOpen("HELD.TXT", plat::kOpenReadWrite, held), plat::kDosOk);
  struct Case {
    const char* name;
    bool exists;
  } cases[] = {
      {"PLAIN.TXT", true},
      {".HIDDEN", true},
      {"RDONLY.TXT", true},
      {"SUB\\DIR\\LOWER.TXT", true},
      {"HELD.TXT", true},  // open elsewhere still exists
      {"SUB", false},
      {"sub\\dir", false},
      {"MISSING.TXT", false},
      {"NODIR\\MISSING.TXT", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(FileExists(c.name), c.exists) << c.name;
  plat::DosClose(held);
}

TEST_F(FileAccessTest, ReadOpensAtTheFirstLineAndAgainFromTheStart) {
  dir_.Write("LIST.TXT", "L1\r\nL2\r\n");
  TextFile f;
  // The lower-case name has to find the upper-case file on disk.
  AssignText(f, "list.txt");
  OpenForReadRetry(f);
  EXPECT_EQ(TextReadLine(f).view(), "L1");
  OpenForReadRetry(f);  // still open: closed and opened again
  EXPECT_EQ(TextReadLine(f).view(), "L1");
  EXPECT_EQ(TextReadLine(f).view(), "L2");
  TextClose(f);
  EXPECT_EQ(plat::ManualDelayTotalMs(), 0u);  // an open that succeeds does not pause
  EXPECT_EQ(Row(1), "");
}

// The bytes of the file before the open, and those expected once the line "NEW" has been appended.
struct AppendCase {
  const char* name;
  std::string before;
  std::string after;
};
void PrintTo(const AppendCase& c, std::ostream* os) {
  *os << c.name;
}

class Appending : public FileAccessTest, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(Appending, CutsAtACtrlZInTheLast128Bytes) {
  const AppendCase& c = GetParam();
  dir_.Write("ACTIVITY.LOG", c.before);
  TextFile f;
  AssignText(f, "ACTIVITY.LOG");
  OpenForAppendRetry(f);
  TextWrite(f, "NEW", true);
  TextClose(f);
  EXPECT_EQ(dir_.Read("ACTIVITY.LOG"), c.after);
}

// Both boundary files are 200 bytes long, so their last 128 bytes start at offset 72. With k72 in
// front (72 + 1 + 127) the mark sits at offset 72 and cuts; with k71 (71 + 1 + 128) it sits at 71
// and stays as data.
const std::string k72(72, 'a'), k71(71, 'a'), k127(127, 'b'), k128(128, 'b');

INSTANTIATE_TEST_SUITE_P(
    Cases, Appending,
    ::testing::Values(
        AppendCase{"empty", "", "NEW\r\n"}, AppendCase{"atTheEnd", "OLD\r\n", "OLD\r\nNEW\r\n"},
        AppendCase{"overTheMark", "OLD\r\n\x1A", "OLD\r\nNEW\r\n"},
        AppendCase{"dropsWhatFollows", "OLD\r\n\x1Ajunk\x1Amore", "OLD\r\nNEW\r\n"},
        AppendCase{"onlyAMark", "\x1A", "NEW\r\n"},
        // The mark at the first of the last 128 bytes counts; one byte earlier it does not.
        AppendCase{"firstOfLast128", k72 + "\x1A" + k127, k72 + "NEW\r\n"},
        AppendCase{"beforeLast128", k71 + "\x1A" + k128, k71 + "\x1A" + k128 + "NEW\r\n"}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(FileAccessTest, RecordFileModeTurnsDenyNoneAtTheFirstRetryingOpen) {
  dir_.Write("CFG.TXT", "x");
  EXPECT_EQ(gRecordFileMode, 0x02);
  TextFile f;
  AssignText(f, "CFG.TXT");
  OpenForReadRetry(f);
  TextClose(f);
  EXPECT_EQ(gRecordFileMode, 0x42);
  // Without this the mode would still be 0x42, and the second check would pass whatever the
  // failing open did.
  ResetFileAccess();
  // Also when the open gives up.
  AssignText(f, "NONE.TXT");
  EXPECT_EQ(GiveUpCode(OpenForAppendRetry, f), 0);
  EXPECT_EQ(gRecordFileMode, 0x42);
}

TEST_F(FileAccessTest, AMissingFileGivesUpAfter5001Attempts) {
  TextFile f;
  AssignText(f, "NONE.LOG");
  EXPECT_EQ(GiveUpCode(OpenForAppendRetry, f), 0);
  EXPECT_EQ(Row(1), "Error accessing file!");
  EXPECT_EQ(plat::WhereX(), 1);  // and a line end
  EXPECT_EQ(plat::WhereY(), 2);
  // 5001 attempts, 1 ms apart.
  EXPECT_EQ(plat::ManualDelayTotalMs(), 5000u);
  EXPECT_FALSE(f.open);
  EXPECT_FALSE(dir_.Exists("NONE.LOG"));
}

// Makes the file appear in the pause whose flush sees the clock at createAtMs.
std::string gCreatePath;
// The largest value keeps the hook idle. The hook stays added after its test, so the value is put
// back at the end of that test.
std::uint64_t gCreateAtMs = std::numeric_limits<std::uint64_t>::max();
void CreateOnTime() {
  if (plat::ManualDelayTotalMs() != gCreateAtMs) return;
  int fd = open(gCreatePath.c_str(), O_CREAT | O_WRONLY, 0644);
  if (fd >= 0) close(fd);
}

// Attempt n runs with n - 1 ms on the clock, so the 5001st runs at 5000. A file made while the
// clock reads 4999 comes after attempt 5000 and is still found by the last one; at 5000 the
// attempts are used up.
TEST_F(FileAccessTest, TheLastAttemptMaySucceed) {
  plat::AddFlushHook(CreateOnTime);
  gCreatePath = dir_.File("LATE.TXT");
  TextFile f;
  AssignText(f, "LATE.TXT");
  // Before the 5001st attempt: opened.
  gCreateAtMs = 4999;
  OpenForReadRetry(f);
  EXPECT_TRUE(f.open);
  EXPECT_EQ(plat::ManualDelayTotalMs(), 5000u);  // 1 ms between the attempts
  EXPECT_EQ(Row(1), "");
  TextClose(f);
  unlink(gCreatePath.c_str());

  // After it: too late.
  plat::UseManualClock({1999, 3, 21}, {14, 5, 0, 0});
  gCreateAtMs = 5000;
  EXPECT_EQ(GiveUpCode(OpenForReadRetry, f), 0);
  EXPECT_EQ(Row(1), "Error accessing file!");
  gCreateAtMs = std::numeric_limits<std::uint64_t>::max();
}

// The reader shares the lock without a pause, so the 5000 ms at the end belong to the append
// alone.
TEST_F(FileAccessTest, ASharedLockElsewhereLetsReadersInButNotAppenders) {
  dir_.Write("LIST.TXT", "entry\r\n");
  LockHolder other;
  other.Start(dir_.File("LIST.TXT"), LOCK_SH, 0);
  TextFile f;
  AssignText(f, "LIST.TXT");
  OpenForReadRetry(f);
  EXPECT_EQ(plat::ManualDelayTotalMs(), 0u);
  EXPECT_EQ(TextReadLine(f).view(), "entry");
  TextClose(f);
  EXPECT_EQ(GiveUpCode(OpenForAppendRetry, f), 0);
  EXPECT_EQ(plat::ManualDelayTotalMs(), 5000u);  // 5001 attempts, 1 ms apart
}

TEST_F(FileAccessTest, AnExclusiveLockElsewhereKeepsReadersOut) {
  dir_.Write("LIST.TXT", "entry\r\n");
  LockHolder other;
  other.Start(dir_.File("LIST.TXT"), LOCK_EX, 0);
  TextFile f;
  AssignText(f, "LIST.TXT");
  EXPECT_EQ(GiveUpCode(OpenForReadRetry, f), 0);
  EXPECT_EQ(plat::ManualDelayTotalMs(), 5000u);
  other.Stop();
  OpenForReadRetry(f);
  EXPECT_EQ(TextReadLine(f).view(), "entry");
  TextClose(f);
}

TEST_F(FileAccessTest, ANodeThatLetsGoAfterTwoSecondsIsWaitedFor) {
  dir_.Write("CALLERS.LOG", "old\r\n");
  LockHolder other;
  other.Start(dir_.File("CALLERS.LOG"), LOCK_EX, 2000);
  // The child sleeps in real time; on the manual clock the 5001 attempts would be used up long
  // before its two seconds were over.
  plat::UseRealClock();
  std::uint64_t t0 = plat::MonotonicMs();
  TextFile f;
  AssignText(f, "CALLERS.LOG");
  OpenForAppendRetry(f);
  std::uint64_t took = plat::MonotonicMs() - t0;
  TextWrite(f, "new", true);
  TextClose(f);
  // The child's two seconds begin before t0 is taken, so the wait measured can be a little under
  // 2000 ms.
  EXPECT_GE(took, 1500u);
  EXPECT_LT(took, 4500u);
  EXPECT_EQ(Row(1), "");
  EXPECT_EQ(dir_.Read("CALLERS.LOG"), "old\r\nnew\r\n");
}

TEST_F(FileAccessTest, ANodeThatNeverLetsGoEndsTheDoorAfterAboutFiveSeconds) {
  dir_.Write("CALLERS.LOG", "old\r\n");
  LockHolder other;
  other.Start(dir_.File("CALLERS.LOG"), LOCK_EX, 0);
  plat::UseRealClock();
  std::uint64_t t0 = plat::MonotonicMs();
  TextFile f;
  AssignText(f, "CALLERS.LOG");
  EXPECT_EQ(GiveUpCode(OpenForAppendRetry, f), 0);
  std::uint64_t took = plat::MonotonicMs() - t0;
  // 5000 pauses of 1 ms set the lower bound. The upper one is loose because a real pause can last
  // longer than asked.
  EXPECT_GE(took, 5000u);
  EXPECT_LT(took, 15000u);
  EXPECT_EQ(Row(1), "Error accessing file!");
  EXPECT_EQ(dir_.Read("CALLERS.LOG"), "old\r\n");
}

// An ending signal during the retries is kept, not acted on there: the retries go their whole
// length, and the door acts on it where it next looks, a Ctrl-Break at the console message that
// ends them, a hang-up at the next key read.
int gSignalAtMs = -1;
void SignalOnTime() {
  if (gSignalAtMs >= 0 && plat::ManualDelayTotalMs() == static_cast<std::uint64_t>(gSignalAtMs)) {
    gSignalAtMs = -1;
    raise(SIGTERM);
  }
}

TEST_F(FileAccessTest, EndingSignalsDuringTheRetriesWaitForTheirEnd) {
  plat::InstallSignalHandlers();
  plat::AddFlushHook(SignalOnTime);
  dir_.Write("HELD.TXT", "x\r\n");
  LockHolder other;
  other.Start(dir_.File("HELD.TXT"), LOCK_EX, 0);
  TextFile f;
  AssignText(f, "HELD.TXT");

  gSignalAtMs = 3;
  EXPECT_EQ(GiveUpCode(OpenForReadRetry, f), 255);
  EXPECT_EQ(Row(1), "^C");
  EXPECT_EQ(plat::ManualDelayTotalMs(), 5000u);

  plat::ConsoleReset();
  plat::gHangupPending = 1;
  EXPECT_EQ(GiveUpCode(OpenForAppendRetry, f), 0);
  EXPECT_EQ(Row(1), "Error accessing file!");
  EXPECT_EQ(plat::ManualDelayTotalMs(), 10000u);
  EXPECT_EQ(plat::gHangupPending, 1) << "the hang-up is still there for the next key read";
  plat::ResetProgramEnd();
  signal(SIGTERM, SIG_DFL);
}

// A name that is refused for good (a link not followed, a FIFO) is, for reading, a file that
// cannot be opened: retried and given up with "Error accessing file!" and exit code 0. A log is
// never appended to through it: access denied at once, with the reason.
TEST_F(FileAccessTest, ARefusedNameIsRetriedForReadingAndEndsALogAtOnce) {
  ASSERT_EQ(mkfifo(dir_.File("FIFO.TXT").c_str(), 0644), 0);
  TextFile f;
  AssignText(f, "FIFO.TXT");
  EXPECT_EQ(GiveUpCode(OpenForReadRetry, f), 0);
  EXPECT_EQ(plat::ManualDelayTotalMs(), 5000u);
  EXPECT_EQ(Row(1), "Error accessing file!");

  plat::ConsoleReset();
  EXPECT_EQ(GiveUpCode(OpenForAppendRetry, f), 5);
  EXPECT_EQ(plat::ManualDelayTotalMs(), 5000u) << "a log was retried";
  std::string report;
  for (int y = 1; y <= 3; ++y) report += plat::RowText(y);
  EXPECT_EQ(report.rfind("Runtime error 5 (access denied) in opening FIFO.TXT: \"", 0), 0u)
      << report;
  EXPECT_NE(report.find("FIFO.TXT\" is a FIFO, not a regular file"), std::string::npos) << report;
}

}  // namespace
