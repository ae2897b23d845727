// The door's files on unusual machines and at the edges of their limits: directories of the
// full line width, a configuration line that is no number, a machine without /proc, records
// far larger than the door's memory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "door_process.h"
#include "log_check.h"
#include "node.h"
#include "users.h"

namespace rel {
namespace {

const std::vector<std::string> kConfirmedRun = {
    "Processing Caller ID for JOHN DOE", "Users Security Level : 20",
    "User Updated their Voice Number",   "User has Normal Access",
    "Normal Program Termination",
};

// AddressSanitizer reserves terabytes of address space and reads /proc/self/maps at start, so a
// door built with it can run neither under an address-space limit nor without /proc.
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kSanitizerInTheWay = "the door is built with AddressSanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr const char* kSanitizerInTheWay = "the door is built with AddressSanitizer";
#else
constexpr const char* kSanitizerInTheWay = "";
#endif
#else
constexpr const char* kSanitizerInTheWay = "";
#endif

// A directory's entries without the harness's own (dot-names).
std::vector<std::string> Visible(const std::string& dir) {
  std::vector<std::string> names = DirectoryEntries(dir);
  std::erase_if(names, [](const std::string& n) { return n[0] == '.'; });
  return names;
}

// Log and record directories named by lines of the full 60 characters, without a closing
// separator: the logs and the record are written in them, and nothing beside them.
TEST(FullWidthDirectories, LogsAndRecordAreWrittenInTheDirectoriesNamed) {
  NodeSetup s = NewNumberSetup();
  s.logDir = std::string(60, 'L');
  s.exitInfoDir = std::string(60, 'R');
  Node node(s);
  std::filesystem::create_directories(node.File(s.logDir));
  std::filesystem::create_directories(node.File(s.exitInfoDir));
  std::filesystem::rename(node.RecordPath(), node.File(s.exitInfoDir + "/EXITINFO.BBS"));
  const std::vector<std::string> before = Visible(node.Path());

  RunResult r = RunDoor(node.LaunchOn(Line::kSocket), CallerAnswers("Y"), Ms(20000));
  ASSERT_TRUE(r.exit.exited);
  EXPECT_EQ(r.exit.code, 0) << r.out;
  EXPECT_EQ(LogMessages(node.Read(s.logDir + "/ACTIVITY.LOG")), kConfirmedRun);
  EXPECT_EQ(LogMessages(node.Read(s.logDir + "/CALLERS.LOG")),
            std::vector<std::string>{"222-555-1234    JOHN DOE"});
  EXPECT_EQ(node.Read(s.exitInfoDir + "/EXITINFO.BBS"), Confirmed(s));
  // Beside them only the call's result file, which goes beside the drop file.
  std::vector<std::string> expected = before;
  expected.push_back("KORVA1.RES");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Visible(node.Path()), expected) << "files beside the directories";
}

// Line 12 with a trailing blank restricts to level 0 as the configuration says, and the sysop
// learns why at the start, on standard error with the caller on standard input/output.
TEST(RestrictedLevel, NoNumberIsToldToTheSysopAndNotToTheCaller) {
  NodeSetup s;
  s.restrictedLevel = "5 ";
  s.badNames = {"John Doe"};
  Node node(s);
  RunResult r = RunDoor(node.LaunchOn(Line::kStdio), CallerAnswers("Y"), Ms(20000));
  ASSERT_TRUE(r.exit.exited);
  EXPECT_EQ(r.exit.code, 0);
  const std::string warning =
      "KORVA1.CFG line 12: \"5 \" is not a number; restricted callers get level 0";
  EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
  EXPECT_EQ(r.caller.find("restricted level"), std::string::npos);
  EXPECT_EQ(RecordWord(node.Record(), rec::kLevel), 0);
  EXPECT_EQ(RecordText(node.Record(), rec::kComment),
            "TANVEX Changed Users Security From 20 to 5 ");
}

// A machine without /proc (a chroot, a minimal container): the unnamed file that becomes the
// new record or a new log cannot be linked through /proc/self/fd, so another way is taken; the
// caller's Yes is kept in the record and the logs are made. As root, and as a user who may not
// link by descriptor either.
TEST(NoProc, RecordAndLogsAreWrittenWithoutProc) {
  if (*kSanitizerInTheWay) GTEST_SKIP() << kSanitizerInTheWay;
  const std::string why = EmptyProcUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  for (bool stranger : {false, true}) {
    SCOPED_TRACE(stranger ? "as a user of no account" : "as root");
    NodeSetup s = NewNumberSetup();
    Node node(s);
    Launch l = node.LaunchOn(Line::kSocket);
    l.emptyProc = true;
    if (stranger) {
      l.uid = UnusedUid();
      GiveTree(node.Path(), l.uid);
    }
    RunResult r = RunDoor(l, CallerAnswers("Y"), Ms(20000));
    ASSERT_TRUE(r.exit.exited);
    ASSERT_NE(r.exit.code, 125) << "the namespace could not be entered";
    EXPECT_EQ(r.exit.code, 0) << r.out;
    EXPECT_EQ(node.Record(), Confirmed(s));
    EXPECT_EQ(LogMessages(node.ActivityLog()), kConfirmedRun);
    EXPECT_TRUE(IsHeaderAt(SplitLines(node.ActivityLog()), 0, "Activity"));
    EXPECT_TRUE(IsHeaderAt(SplitLines(node.CallersLog()), 0, "Callers"));
    EXPECT_EQ(Visible(node.File("REC")), std::vector<std::string>{"EXITINFO.BBS"});
    EXPECT_EQ(Visible(node.File("LOGS")),
              (std::vector<std::string>{"ACTIVITY.LOG", "CALLERS.LOG"}));
  }
}

// A record file far larger than the door may take in memory (what a BBS keeps after the 2363
// bytes is its own): the door reads the record, copies the rest from the old file to the new
// one as it writes, and never holds it.
TEST(LargeRecordFile, RestIsCopiedAtTheWriteUnderAnAddressSpaceLimit) {
  if (*kSanitizerInTheWay) GTEST_SKIP() << kSanitizerInTheWay;
  constexpr off_t kTail = off_t{1} << 30;  // 1 GiB after the record, mostly a hole
  NodeSetup s = NewNumberSetup();
  Node node(s);
  {
    std::fstream f(node.RecordPath(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(rec::kSize);
    f << "start of the rest";
    f.seekp(rec::kSize + kTail - 15);
    f << "end of the rest";
  }
  Launch l = node.LaunchOn(Line::kSocket);
  l.addressSpaceLimit = rlim_t{512} << 20;
  RunResult r = RunDoor(l, CallerAnswers("Y"), Ms(30000));
  ASSERT_TRUE(r.exit.exited);
  EXPECT_EQ(r.exit.code, 0) << r.out;
  EXPECT_EQ(LogMessages(node.ActivityLog()), kConfirmedRun);
  struct stat st {};
  ASSERT_EQ(stat(node.RecordPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(rec::kSize) + kTail);
  // The hole stays a hole: the copy takes no more disk than the old file did.
  EXPECT_LT(st.st_blocks * 512, off_t{1} << 20);
  std::ifstream in(node.RecordPath(), std::ios::binary);
  std::string head(rec::kSize + 17, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  EXPECT_EQ(head.substr(0, rec::kSize), Confirmed(s));
  EXPECT_EQ(head.substr(rec::kSize), "start of the rest");
  std::string end(15, '\0');
  in.seekg(static_cast<std::streamoff>(rec::kSize + kTail - 15));
  in.read(end.data(), 15);
  EXPECT_EQ(end, "end of the rest");
  EXPECT_EQ(Visible(node.File("REC")), std::vector<std::string>{"EXITINFO.BBS"});
}

}  // namespace
}  // namespace rel
