// With the caller on standard input/output the door has no screen of its own: every message
// that ends the door or that the sysop must act on reaches standard error too, so that the
// BBS's log says why, while the caller still sees it on the line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "door_process.h"
#include "node.h"
#include "screening_node.h"

namespace rel {
namespace {

struct MessageCase {
  const char* name;
  void (*setUp)(NodeSetup& s);
  const char* removed;  // a file taken away from the node, or nullptr
  int code;
  const char* message;  // as the sysop reads it
};

const MessageCase kCases[] = {
    {"capture file missing", [](NodeSetup& s) { s.captureFile = "NOWHERE.TXT"; }, nullptr, 0,
     "unable to find NOWHERE.TXT!"},
    {"VIP list missing", [](NodeSetup&) {}, "VIPUSER.LST", 0, "unable to find VIPUSER.LST!"},
    {"bad numbers missing", [](NodeSetup&) {}, "NUMBERS.BAD", 2, "unable to find NUMBERS.BAD"},
    {"bad names missing", [](NodeSetup&) {}, "BADNAMES.LST", 1, "unable to find BADNAMES.LST"},
    {"screen missing", [](NodeSetup& s) { s.captureValue = "P"; }, "PRIVATE.ANS", 0,
     "Unable to find \"PRIVATE.ANS\"!  Please inform SysOp."},
};

TEST(SysopMessages, ReachStandardErrorWithTheCallerOnStdio) {
  for (const MessageCase& c : kCases) {
    SCOPED_TRACE(c.name);
    NodeSetup s;
    c.setUp(s);
    Node node(s);
    if (c.removed) unlink(node.File(c.removed).c_str());
    const RunResult r = RunDoor(node.LaunchOn(Line::kStdio), CallerAnswers(), Ms(20000));
    ASSERT_TRUE(r.exit.exited);
    EXPECT_EQ(r.exit.code, c.code);
    // Standard error reads as the console does, with its lines wrapped at 80 columns.
    std::string err = r.err;
    std::erase(err, '\n');
    EXPECT_NE(err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(StripAnsi(r.caller).find(c.message), std::string::npos) << "the caller sees it too";
  }
}

}  // namespace
}  // namespace rel
