#include "screening/report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/time_source.h"
#include "recording_driver.h"
#include "reset.h"
#include "screening/memory.h"
#include "screening_node.h"

namespace {

// An activity log entry of a day in January 2027.
std::string Entry(int day, const std::string& time, const std::string& message) {
  return "> 01-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "-27 " + time +
         " KORVAN  " + message;
}

struct LogCase {
  const char* name;
  std::vector<std::string> messages;  // one run's activity messages after its start
  std::string outcome;
  std::string number;  // from the callers log
};

// Each kind of run as the screening logs it; the callers log has an entry for the screened.
TEST(ReportFromLogs, EachRunGetsTheOutcomeItsMessagesTell) {
  const LogCase cases[] = {
      {"private",
       {"Phone Number is Private or Blocked.", "Carrier Dropped on User",
        "Normal Program Termination"},
       "private",
       ""},
      {"no caller id",
       {"No CID Number received.", "Carrier Dropped on User", "Normal Program Termination"},
       "nocid",
       ""},
      {"passed",
       {"Users Security Level : 20", "User has Normal Access", "Normal Program Termination"},
       "passed",
       "222-555-1234"},
      {"vip",
       {"Users Security Level : 20", "User has VIP Access", "Normal Program Termination"},
       "vip",
       "222-555-1234"},
      {"declined",
       {"Users Security Level : 20", "User Did Not Update their Phone Number",
        "Security Level Set to : 5", "User has Access Restricted", "Normal Program Termination"},
       "restricted",
       "222-555-1234"},
      {"bad name",
       {"Users Security Level : 20", "User has Normal Access", "User Name in BAD Names List",
        "Security Level Set to : 5", "User Has Restricted Access.", "Normal Program Termination"},
       "restricted",
       "222-555-1234"},
      {"bad number after a decline",
       {"Users Security Level : 20", "User has Access Restricted",
        "Phone Number is in BAD Numbers List.", "Carrier Dropped on User",
        "Normal Program Termination"},
       "badnumber",
       "222-555-1234"},
      // Inactivity, time up or a lost carrier: the log has no end for the run.
      {"ended at the question", {"Users Security Level : 20"}, "ended", ""},
      {"ended at the user information",
       {"Users Security Level : 20", "User has Normal Access"},
       "ended",
       "222-555-1234"},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> activity = {"\xF9-\xC4\xC4-\xF9",
                                         "  KORVANE Activity Log Created on 01-03-27", ""};
    activity.push_back(Entry(3, "10:00:00", "Processing Caller ID for JOHN DOE"));
    for (const std::string& m : c.messages) activity.push_back(Entry(3, "10:00:05", m));
    if (c.messages.back() == "Normal Program Termination") activity.push_back("");
    // The next run: it ends the one before, and its own number is not the one before's.
    activity.push_back(Entry(3, "11:00:00", "Processing Caller ID for JOHN DOE"));
    activity.push_back(Entry(3, "11:00:01", "Phone Number is Private or Blocked."));
    activity.push_back(Entry(3, "11:00:02", "Normal Program Termination"));
    std::vector<std::string> callers;
    if (!c.number.empty()) callers.push_back(Entry(3, "10:00:05", c.number + "    JOHN DOE"));
    callers.push_back(Entry(3, "11:00:01", "222-555-9999    JOHN DOE"));
    const std::vector<ReportCall> calls = CallsFromLogs(activity, callers, "2");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].outcome, c.outcome);
    EXPECT_EQ(calls[0].number, c.number);
    EXPECT_EQ(calls[0].node, "2");
    EXPECT_EQ(calls[0].time, "10:00:00");
    EXPECT_EQ(calls[0].name, "JOHN DOE");
    EXPECT_EQ(calls[1].outcome, "private");
    EXPECT_EQ(calls[1].number, "");
  }
}

// The kinds of call the many-call test makes, each as the caller and the lists make it.
struct CallKind {
  const char* outcome;
  void (*arrange)(ScreeningNode&);
  std::vector<std::string> keys;
};

const CallKind kKinds[] = {
    {"private", [](ScreeningNode& n) { n.captureValue = "P"; }, {" "}},
    {"nocid", [](ScreeningNode& n) { n.captureValue = ""; }, {" "}},
    {"passed", [](ScreeningNode&) {}, {" "}},
    {"restricted", [](ScreeningNode& n) { n.user.voicePhone = "222-555-0000"; }, {"N", " "}},
    {"badnumber", [](ScreeningNode& n) { n.badNumbers = {"5551234"}; }, {}},
    {"restricted", [](ScreeningNode& n) { n.badNames = {"John Doe"}; }, {" ", " "}},
    {"passed", [](ScreeningNode&) {}, {" "}},
};

using Tally = std::map<std::string, std::map<std::string, int>>;  // node -> outcome -> calls

Tally TallyOf(const std::vector<ReportCall>& calls) {
  Tally t;
  for (const ReportCall& c : calls) ++t[c.node][c.outcome];
  return t;
}

// A few hundred calls over four days on three nodes, each node with its logs of its own and
// all of them sharing the database: the report's counts are the calls made, from either source.
TEST(ReportOfManyCalls, CountsTheCallsMadeFromTheLogsAndFromTheDatabase) {
  ResetAll();
  ScreeningNode n;
  // Each call starts from the node's values as made.
  const std::string capture0 = n.captureValue;
  const UserRecordValues user0 = n.user;
  const std::vector<std::string> badNumbers0 = n.badNumbers, badNames0 = n.badNames;
  Tally made;
  std::map<std::string, int> perDay;
  int made1 = 0;
  constexpr int kDays = 4, kPerDay = 80;
  for (int day = 1; day <= kDays; ++day) {
    for (int k = 0; k < kPerDay; ++k) {
      const int node = (k * 7 + day) % 3 + 1;
      const CallKind& kind = kKinds[static_cast<std::size_t>(k + day) % std::size(kKinds)];
      ResetAll();
      InstallRecordingDriver();
      plat::UseManualClock(plat::Date{2027, 1, static_cast<std::uint16_t>(day)},
                           plat::TimeOfDay{static_cast<std::uint8_t>(8 + k / 30),
                                           static_cast<std::uint8_t>(k % 30 * 2), 0, 0});
      n.captureValue = capture0;
      n.user = user0;
      n.badNumbers = badNumbers0;
      n.badNames = badNames0;
      kind.arrange(n);
      n.drop.nodeNumber = std::to_string(node);
      n.WriteAll();
      ScreeningLines lines = n.lines;
      lines.logDir = "LOGS" + std::to_string(node) + "\\";
      lines.options = {"MEMORY=yes"};
      ConfigLines config = n.config;
      config.more = lines.Lines();
      n.node.WriteLines("KORVA" + std::to_string(node) + ".CFG", config.Lines());
      std::filesystem::create_directories(n.node.File("LOGS" + std::to_string(node)));
      ScheduleCallerKeys(kind.keys);
      ASSERT_EQ(RunScreeningDoor({"korvane", "/N" + std::to_string(node)}), 0)
          << kind.outcome << " on node " << node;
      ++made[std::to_string(node)][kind.outcome];
      ++perDay[std::to_string(day)];
      ++made1;
    }
  }
  ASSERT_EQ(made1, kDays * kPerDay);

  std::vector<ReportCall> fromLogs;
  for (int node = 1; node <= 3; ++node) {
    const std::string dir = "LOGS" + std::to_string(node) + "/";
    const auto found =
        CallsFromLogs(LogLines(n.node.Read(dir + "ACTIVITY.LOG")),
                      LogLines(n.node.Read(dir + "CALLERS.LOG")), std::to_string(node));
    fromLogs.insert(fromLogs.end(), found.begin(), found.end());
  }
  EXPECT_EQ(TallyOf(fromLogs), made);

  ResetAll();
  ASSERT_EQ(OpenMemory("KORVANE.DB"), "");
  const std::vector<ReportCall> fromDb = CallsFromDatabase(CallsOfLastDays("2027-01-04", kDays));
  CloseMemory();
  EXPECT_EQ(TallyOf(fromDb), made);

  // The report's tables hold the same counts: each node's and each day's row starts with its
  // total, and the days before the report's range are left out.
  const std::string report = ReportText(fromDb, plat::Date{2027, 1, 4}, 2, "the database");
  EXPECT_NE(report.find("KORVANE report: " + std::to_string(2 * kPerDay) + " calls in 2 days"),
            std::string::npos)
      << report;
  for (int day : {3, 4}) {
    // The day in a column of ten, the calls right-aligned in six.
    const std::string calls = std::to_string(perDay[std::to_string(day)]);
    const std::string row =
        "01-0" + std::to_string(day) + "-27  " + std::string(6 - calls.size(), ' ') + calls;
    EXPECT_NE(report.find("\n" + row + " "), std::string::npos) << row << "\n" << report;
  }
  EXPECT_EQ(report.find("01-02-27"), std::string::npos) << report;
  // The callers restricted or dropped are listed with their numbers; bars are CP437 blocks.
  EXPECT_NE(report.find(" badnumber   222-555-1234    JOHN DOE\n"), std::string::npos) << report;
  EXPECT_NE(report.find(" private     -               JOHN DOE\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\xDB\xDB\xDB"), std::string::npos);
}

}  // namespace
