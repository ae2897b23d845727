// korvane --report as a sysop runs it after real calls: from the logs while the node has no
// database, from the database once the nodes keep one; its counts are the calls made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door_process.h"
#include "harness/node.h"
#include "node.h"

namespace rel {
namespace {

// One call of the real door with this capture and these bad numbers, answered as a caller does.
void Call(const Node& node, const std::string& capture, const std::vector<std::string>& bad) {
  node.WriteLines("CALLERID.TXT", {harness::CaptureLine(capture)});
  node.WriteLines("NUMBERS.BAD", bad);
  const RunResult r = RunDoor(node.LaunchOn(Line::kSocket), CallerAnswers("Y"), Ms(20000));
  ASSERT_TRUE(r.exit.exited && r.exit.code == 0) << r.out << r.err;
}

RunResult Report(const Node& node) {
  Launch launch;
  launch.dir = node.Path();
  launch.line = Line::kNone;
  launch.args = {"--report", "--days", "2"};
  return RunDoor(launch, {}, Ms(10000));
}

TEST(Report, CountsTheRealCallsFromTheLogsThenFromTheDatabase) {
  Node node;
  ASSERT_NO_FATAL_FAILURE(Call(node, "5551234", {"9990000"}));
  ASSERT_NO_FATAL_FAILURE(Call(node, "P", {"9990000"}));
  ASSERT_NO_FATAL_FAILURE(Call(node, "5551234", {"5551234"}));

  RunResult r = Report(node);
  ASSERT_TRUE(r.exit.exited && r.exit.code == 0) << r.out << r.err;
  EXPECT_NE(r.out.find("KORVANE report: 3 calls in 2 days"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("from the logs (ACTIVITY.LOG, CALLERS.LOG)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  passed           1  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  private          1  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  badnumber        1  "), std::string::npos) << r.out;
  // The node's row, and a bar of blocks as the sysop's terminal shows them.
  EXPECT_NE(r.out.find("\n1              3 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\u2588\u2588\u2588"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" badnumber   222-555-1234    JOHN DOE\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" private     -               JOHN DOE\n"), std::string::npos) << r.out;
  EXPECT_FALSE(node.Exists("KORVANE.DB")) << "the report made a database";

  // The nodes keep the database from now on: the report reads it, and only its calls.
  std::vector<std::string> config = ConfigLines(node.Setup());
  config.push_back("MEMORY=yes");
  node.WriteLines("KORVA1.CFG", config);
  ASSERT_NO_FATAL_FAILURE(Call(node, "5551234", {"9990000"}));
  ASSERT_NO_FATAL_FAILURE(Call(node, "", {"9990000"}));
  ASSERT_TRUE(node.Exists("KORVANE.DB"));
  r = Report(node);
  ASSERT_TRUE(r.exit.exited && r.exit.code == 0) << r.out << r.err;
  EXPECT_NE(r.out.find("KORVANE report: 2 calls in 2 days"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("from the database KORVANE.DB"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  passed           1  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  nocid            1  "), std::string::npos) << r.out;
}

TEST(Report, ABadNumberOfDaysIsRefused) {
  Node node;
  Launch launch;
  launch.dir = node.Path();
  launch.line = Line::kNone;
  launch.args = {"--report", "--days", "0"};
  const RunResult r = RunDoor(launch, {}, Ms(10000));
  ASSERT_TRUE(r.exit.exited);
  EXPECT_EQ(r.exit.code, 1);
  EXPECT_NE(r.out.find("--days takes a number of days from 1 to 3660"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace rel
