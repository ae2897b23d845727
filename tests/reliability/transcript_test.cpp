// The console as a BBS's log keeps it: the real door with its standard output on a file, the
// transcript view. Positioned screens read there row by row, as the console showed them.
#include <gtest/gtest.h>

#include <string>

#include "door_process.h"
#include "node.h"

namespace rel {
namespace {

TEST(Transcript, TheUserInformationScreenReadsRowByRow) {
  NodeSetup s;
  s.user.name = "John Doe";
  s.user.handle = "Johnny D";
  s.vip = {"John Doe"};  // no question: straight to the user-information screen
  Node node(s);
  RunResult r = RunDoor(node.LaunchOn(Line::kSocket), CallerAnswers(), Ms(15000));
  ASSERT_TRUE(r.exit.exited);
  ASSERT_EQ(r.exit.code, 0);
  // Each row of the screen is a line of its own, in the order drawn.
  const std::string rows =
      "\xE2\x94\x82 User Information Screen \xE2\x94\x82\n"
      "\xE2\x94\x94" +
      [] {
        std::string rule;
        for (int i = 0; i < 25; ++i) rule += "\xE2\x94\x80";
        return rule;
      }() +
      "\xE2\x94\x98\n"
      "Real Name............ John Doe\n"
      "Handle (Alias)....... Johnny D\n"
      "Voice Phone Number... 222-555-1234\n"
      "Data Phone Number.... 222-555-9876\n"
      "Calling From......... Springfield\n"
      "Security Level....... 20\n"
      "Number Of Calls...... 42\n"
      "Access Status........ VIP Access\n";
  EXPECT_NE(r.out.find(rows), std::string::npos) << r.out;
}

}  // namespace
}  // namespace rel
