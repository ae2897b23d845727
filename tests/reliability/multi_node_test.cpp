// Sixteen nodes running the door at the same moment on shared files.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "door_process.h"
#include "log_check.h"
#include "node.h"

namespace rel {
namespace {

constexpr int kNodes = 16;
constexpr Ms kRunLimit{30000};

std::string Two(int n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}

// Starts every launch at once and waits for all of them.
std::vector<RunResult> RunAll(const std::vector<Launch>& launches) {
  std::vector<RunResult> results(launches.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < launches.size(); ++i)
    threads.emplace_back(
        [&, i] { results[i] = RunDoor(launches[i], CallerAnswers("Y"), kRunLimit); });
  for (std::thread& t : threads) t.join();
  return results;
}

// First runs of sixteen nodes into one log directory that has no logs yet: each log gets its
// header once, every line is whole, and every entry of every run is there.
TEST(ManyNodes, FirstRunsOfSixteenNodesShareOneLogDirectory) {
  TempDir logs(false);
  std::vector<std::unique_ptr<Node>> nodes;
  std::vector<Launch> launches;
  for (int n = 1; n <= kNodes; ++n) {
    NodeSetup s;
    s.node = n;
    s.userName = s.user.name = "Caller " + Two(n);
    s.user.level = static_cast<std::uint16_t>(100 + n);
    // Odd nodes have a new number, which the caller confirms: a record rewrite and more lines.
    if (n % 2) s.user.voicePhone = "222-555-0000";
    s.logDir = logs.path + "\\";
    nodes.push_back(std::make_unique<Node>(s));
    launches.push_back(nodes.back()->LaunchOn(Line::kSocket));
  }
  std::vector<RunResult> results = RunAll(launches);

  for (int n = 1; n <= kNodes; ++n) {
    const RunResult& r = results[static_cast<std::size_t>(n - 1)];
    SCOPED_TRACE("node " + std::to_string(n));
    EXPECT_TRUE(r.exit.exited && r.exit.code == 0)
        << "code " << r.exit.code << " signal " << r.exit.signal << "\n"
        << r.out;
    std::string record = nodes[static_cast<std::size_t>(n - 1)]->Record();
    EXPECT_EQ(RecordText(record, rec::kVoicePhone), "222-555-1234");
  }
  EXPECT_EQ(DirectoryEntries(logs.path), (std::vector<std::string>{"ACTIVITY.LOG", "CALLERS.LOG"}));

  std::map<std::string, int> activity = CheckSharedLog(logs.Read("ACTIVITY.LOG"), "Activity");
  for (int n = 1; n <= kNodes; ++n) {
    EXPECT_EQ(activity["Processing Caller ID for CALLER " + Two(n)], 1) << n;
    EXPECT_EQ(activity["Users Security Level : " + std::to_string(100 + n)], 1) << n;
  }
  EXPECT_EQ(activity["User Updated their Voice Number"], kNodes / 2);
  EXPECT_EQ(activity["User has Normal Access"], kNodes);
  EXPECT_EQ(activity["Normal Program Termination"], kNodes);
  int entries = 0;
  for (const auto& [message, count] : activity) entries += count;
  EXPECT_EQ(entries, kNodes * 4 + kNodes / 2) << "entries that no run wrote";

  std::map<std::string, int> callers = CheckSharedLog(logs.Read("CALLERS.LOG"), "Callers");
  for (int n = 1; n <= kNodes; ++n) EXPECT_EQ(callers["222-555-1234    CALLER " + Two(n)], 1) << n;
  EXPECT_EQ(callers.size(), static_cast<std::size_t>(kNodes));
}

// Sixteen nodes started from one directory: one configuration file, one set of lists and
// screens, one log directory, read and written by all of them at once. Each caller meets
// another branch of the lists, and each gets the outcome of its own name and number.
TEST(ManyNodes, SixteenNodesReadOneConfigurationAndOneSetOfLists) {
  TempDir shared(false);
  NodeSetup s;
  s.captureFile = "C:\\CALLERID.TXT";  // C: and E: are each node's own directories
  s.exitInfoDir = "E:\\";
  s.vip.clear();
  s.badNames.clear();
  s.badNumbers.clear();
  // Long lists keep every node reading them for a while, so the reads overlap.
  for (int i = 0; i < 3000; ++i) {
    s.vip.push_back("Vip Filler " + std::to_string(i));
    s.badNames.push_back("Name Filler " + std::to_string(i));
    s.badNumbers.push_back(std::to_string(8000000 + i));
  }
  for (int n = 1; n <= kNodes; ++n) {
    const std::string name = "Caller " + Two(n), number = "55501" + Two(n);
    if (n % 4 == 0) s.vip.insert(s.vip.begin() + n * 100, name);
    if (n % 4 == 1) s.badNumbers.insert(s.badNumbers.begin() + n * 100, number);
    if (n % 4 == 2) s.badNames.insert(s.badNames.begin() + n * 100, name);
  }
  Node node(s);
  std::vector<Launch> launches;
  std::vector<std::unique_ptr<TempDir>> own;
  for (int n = 1; n <= kNodes; ++n) {
    const std::string name = "Caller " + Two(n), drop = "DROP" + Two(n);
    own.push_back(std::make_unique<TempDir>(false));
    TempDir& mine = *own.back();
    NodeSetup d = s;
    d.userName = d.user.name = name;
    d.doorSysNode = "1";
    d.user.voicePhone = "222-555-01" + Two(n);
    mine.Write("CALLERID.TXT", "DATE = 0321 TIME = 1405 NMBR = 55501" + Two(n) + "\r\n");
    mine.Write("EXITINFO.BBS", RecordImage(d.user));
    node.WriteLines(drop + "/DOOR.SYS", DoorSysLines(d));
    Launch l = node.LaunchOn(Line::kSocket);
    l.args = {"/N1", "/P" + drop};
    l.env = {"DOS_DRIVE_C=" + mine.path, "DOS_DRIVE_E=" + mine.path};
    launches.push_back(l);
  }
  std::vector<RunResult> results = RunAll(launches);

  int restricted = 0;
  for (int n = 1; n <= kNodes; ++n) {
    const RunResult& r = results[static_cast<std::size_t>(n - 1)];
    SCOPED_TRACE("node " + std::to_string(n));
    EXPECT_TRUE(r.exit.exited && r.exit.code == 0) << "code " << r.exit.code << "\n" << r.out;
    EXPECT_EQ(r.out.find("Error accessing file!"), std::string::npos);
    const bool badNumber = n % 4 == 1, badName = n % 4 == 2;
    EXPECT_EQ(r.caller.find(ScreenMarker("BADNUMB.ANS")) != std::string::npos, badNumber);
    EXPECT_EQ(r.caller.find(ScreenMarker("BADNAME.ANS")) != std::string::npos, badName);
    std::string record = own[static_cast<std::size_t>(n - 1)]->Read("EXITINFO.BBS");
    EXPECT_EQ(RecordWord(record, rec::kLevel), badName ? 5 : 20);
    restricted += badName;
  }
  EXPECT_EQ(restricted, kNodes / 4);

  std::map<std::string, int> activity = CheckSharedLog(node.Read("LOGS/ACTIVITY.LOG"), "Activity");
  EXPECT_EQ(activity["User has VIP Access"], kNodes / 4);
  EXPECT_EQ(activity["Phone Number is in BAD Numbers List."], kNodes / 4);
  EXPECT_EQ(activity["Carrier Dropped on User"], kNodes / 4);
  EXPECT_EQ(activity["User Name in BAD Names List"], kNodes / 4);
  EXPECT_EQ(activity["User Has Restricted Access."], kNodes / 4);
  EXPECT_EQ(activity["Normal Program Termination"], kNodes);
  std::map<std::string, int> callers = CheckSharedLog(node.Read("LOGS/CALLERS.LOG"), "Callers");
  for (int n = 1; n <= kNodes; ++n)
    EXPECT_EQ(callers["222-555-01" + Two(n) + "    CALLER " + Two(n)], 1) << n;
}

}  // namespace
}  // namespace rel
