// The door's decision reaches the BBS: a caller whose line is dropped is cut off on every kind
// of line within a second of the door's decision, the result file says what happened and how,
// hangup.now is left for Synchronet when asked, and the exit code is the sysop's when he set
// one. An idle caller is hung up as the inactivity text says.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "door_run.h"
#include "door_texts.h"
#include "node_dir.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The result file's lines as NAME -> value.
std::map<std::string, std::string> ResultValues(const std::string& text) {
  std::map<std::string, std::string> values;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    at = end + 1;
  }
  return values;
}

// The kinds of line a caller reaches the door on, and how the door cuts each, as the result
// file names it.
struct LineCase {
  const char* name;
  LineKind line;
  BbsHandover bbs;  // LineKind::kBbs
  const char* cut;
  bool synchronet;  // the drop file names Synchronet: hangup.now is left unasked
};

BbsHandover Connecting() {
  BbsHandover b;
  b.way = BbsHandover::Way::kConnect;  // ENiGMA's socket doors
  b.software = "ENiGMA 0.5.0";
  return b;
}

BbsHandover SynchronetStdio() {
  BbsHandover b;
  b.way = BbsHandover::Way::kStdioPty;
  b.software = "Synchronet BBS 3.20";
  b.door32Kind = 0;
  b.door32Handle = "-1";
  return b;
}

const LineCase kLines[] = {
    // A pseudo-terminal has no DTR: speed 0 and the device closed.
    {"SerialPty", LineKind::kSerialPty, {}, "hangup", false},
    {"Socket", LineKind::kSocket, {}, "shutdown", false},
    // The caller on the door's stdio, a pseudo-terminal the stand-in BBS holds.
    {"Stdio", LineKind::kStdio, {}, "closed", false},
    {"Door32Tcp", LineKind::kDoor32Tcp, {}, "shutdown", false},
    {"Connected", LineKind::kBbs, Connecting(), "shutdown", false},
    {"SynchronetStdio", LineKind::kBbs, SynchronetStdio(), "closed", true},
};

enum class Drop { kPrivate, kBadNumber };

struct DropCase {
  const char* name;
  Drop drop;
  bool settings;  // EXITCODES and HANGUPNOW set
};

const DropCase kDropCases[] = {
    {"Private", Drop::kPrivate, false},
    {"PrivateWithSettings", Drop::kPrivate, true},
    {"BadNumber", Drop::kBadNumber, false},
    {"BadNumberWithSettings", Drop::kBadNumber, true},
};

class DropReachesTheBbs : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {
 protected:
  NodeDir node;
  std::unique_ptr<DoorRun> run;
};

TEST_P(DropReachesTheBbs, CutWithinASecondAndToldInTheResultFile) {
  const LineCase& line = kLines[std::get<0>(GetParam())];
  const DropCase& c = kDropCases[std::get<1>(GetParam())];
  if (c.drop == Drop::kPrivate) {
    node.captureValue = "P";
  } else {
    node.badNumbers = {"5551234"};
  }
  if (c.settings) node.options = {"EXITCODES=private:3, badnumber:4", "HANGUPNOW=yes"};
  node.WriteFiles();
  const std::string recordBefore = node.RecordBytes();
  DoorLaunch launch;
  launch.line = line.line;
  launch.bbs = line.bbs;
  run = std::make_unique<DoorRun>(node, launch);
  ASSERT_EQ(run->StartError(), "");
  if (c.drop == Drop::kPrivate) {
    ASSERT_TRUE(run->WaitForText(Side::kCaller, kPause)) << run->Diagnostics();
    run->CallerTypes(" ");
  }
  // The decision is in the log the moment it is taken; the caller's side sees the end of the
  // line within a second of it, long before the door ends.
  ASSERT_TRUE(run->WaitUntil(
      [&] { return node.ActivityLog().find("Carrier Dropped on User") != std::string::npos; }, 10s))
      << run->Diagnostics();
  const auto decided = std::chrono::steady_clock::now();
  ASSERT_TRUE(run->WaitUntil([&] { return run->LineDropped(); }, 1s))
      << "the caller's side still had the line a second after the drop\n"
      << run->Diagnostics();
  EXPECT_LT(std::chrono::steady_clock::now() - decided, 1s);
  const int code = c.settings ? (c.drop == Drop::kPrivate ? 3 : 4) : 0;
  auto status = run->WaitExit(20s);
  ASSERT_TRUE(status) << run->Diagnostics();
  EXPECT_TRUE(status->exited && status->code == code) << status->Describe();
  EXPECT_TRUE(run->DroppedWhileRunning());

  EXPECT_EQ(node.Exists("hangup.now"), c.settings || line.synchronet)
      << "hangup.now where the node asks for it or is Synchronet's";
  auto values = ResultValues(node.Read("KORVA1.RES"));
  EXPECT_EQ(values["KORVANE_NODE"], "1");
  EXPECT_EQ(values["KORVANE_CALLER"], "'John Doe'");
  EXPECT_EQ(values["KORVANE_OUTCOME"], c.drop == Drop::kPrivate ? "private" : "badnumber");
  EXPECT_EQ(values["KORVANE_CLASS"], c.drop == Drop::kPrivate ? "private" : "number");
  EXPECT_EQ(values["KORVANE_NUMBER"], c.drop == Drop::kPrivate ? "''" : "'222-555-1234'");
  EXPECT_EQ(values["KORVANE_LEVEL_BEFORE"], "20");
  EXPECT_EQ(values["KORVANE_LEVEL_AFTER"], "20");
  EXPECT_EQ(values["KORVANE_DROPPED"], "yes");
  EXPECT_EQ(
      values["KORVANE_DROPPED_BY"],
      "'" + std::string(line.cut) + (c.settings || line.synchronet ? " hangup.now" : "") + "'");
  EXPECT_EQ(values["KORVANE_EXIT_CODE"], std::to_string(code));
  EXPECT_EQ(node.RecordBytes(), recordBefore);
}

std::string DropName(const ::testing::TestParamInfo<std::tuple<std::size_t, std::size_t>>& p) {
  return std::string(kDropCases[std::get<1>(p.param)].name) + "_" +
         kLines[std::get<0>(p.param)].name;
}

INSTANTIATE_TEST_SUITE_P(Lines, DropReachesTheBbs,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(kLines)),
                                            ::testing::Range<std::size_t>(0, 4)),
                         DropName);

// A caller who never answers the number question: five minutes on, the inactivity text, then
// the line is dropped; the record stays as it was and the exit code is 0.
class IdleCaller : public ::testing::TestWithParam<std::size_t> {
 protected:
  NodeDir node;
  std::unique_ptr<DoorRun> run;
};

TEST_P(IdleCaller, IsHungUpAfterTheInactivityText) {
  node.record.voicePhone = "222-555-0000";
  node.WriteFiles();
  const std::string recordBefore = node.RecordBytes();
  const LineCase& line = kLines[GetParam()];
  DoorLaunch launch;
  launch.line = line.line;
  launch.bbs = line.bbs;
  launch.movableClock = true;
  run = std::make_unique<DoorRun>(node, launch);
  ASSERT_EQ(run->StartError(), "");
  ASSERT_TRUE(run->WaitForText(Side::kCaller, kQuestionEnd)) << run->Diagnostics();
  run->Settle();
  run->AdvanceClock(301s);
  ASSERT_TRUE(run->WaitForText(Side::kCaller, "inactivity timeout, hanging up ..."))
      << run->Diagnostics();
  auto status = run->WaitExit(10s);
  ASSERT_TRUE(status) << run->Diagnostics();
  EXPECT_TRUE(status->exited && status->code == 0) << status->Describe();
  // On a socket the BBS keeps its own copy: only the door's drop ends the caller's side.
  EXPECT_TRUE(run->LineDropped()) << run->Diagnostics();
  EXPECT_EQ(node.RecordBytes(), recordBefore);
  auto values = ResultValues(node.Read("KORVA1.RES"));
  EXPECT_EQ(values["KORVANE_OUTCOME"], "idle");
  EXPECT_EQ(values["KORVANE_DROPPED"], "yes");
  EXPECT_EQ(values["KORVANE_DROPPED_BY"],
            "'" + std::string(line.cut) + (line.synchronet ? " hangup.now" : "") + "'");
  EXPECT_EQ(values["KORVANE_EXIT_CODE"], "0");
  EXPECT_EQ(node.Exists("hangup.now"), line.synchronet);
}

INSTANTIATE_TEST_SUITE_P(Lines, IdleCaller, ::testing::Range<std::size_t>(0, std::size(kLines)),
                         [](const ::testing::TestParamInfo<std::size_t>& p) {
                           return std::string(kLines[p.param].name);
                         });

}  // namespace
}  // namespace e2e
