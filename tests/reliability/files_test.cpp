// The door's files on unusual machines and at the edges of their limits: directories of the
// full line width, a configuration line that is no number, a machine without /proc, records
// far larger than the door's memory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "door_process.h"
#include "log_check.h"
#include "node.h"
#include "users.h"

namespace rel {
namespace {

// A node whose caller has a new number: confirming it rewrites the record.
NodeSetup NewNumberSetup() {
  NodeSetup s;
  s.user.voicePhone = "222-555-0000";
  return s;
}

std::string Confirmed(const NodeSetup& s) {
  return PutRecordText(RecordImage(s.user), rec::kVoicePhone, "222-555-1234");
}

const std::vector<std::string> kConfirmedRun = {
    "Processing Caller ID for JOHN DOE", "Users Security Level : 20",
    "User Updated their Voice Number",   "User has Normal Access",
    "Normal Program Termination",
};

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
  EXPECT_EQ(Visible(node.Path()), before) << "files beside the directories";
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

}  // namespace
}  // namespace rel
