// The real door on a line with the caller's record as today's BBSes hand it over: QuickBBS's
// EXITINFO.BBS under Synchronet, DOOR.SYS under ENiGMA and WWIV, DOOR32.SYS; the decision kept
// where the BBS reads it, the confirmed number in the door's memory. And the memory shared by
// nodes at once, killed, held, or not to be had: no call stops for it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>

#include "door_process.h"
#include "harness/bbs.h"
#include "node.h"

namespace rel {
namespace {

using harness::BbsCaller;
using harness::DoorSysBy;
namespace qbbs = harness::quickbbs;

constexpr Ms kRunLimit{30000};

// What the BBS writes for each call, and where it reads the level back.
struct BbsKind {
  const char* name;
  std::string dropKind;              // configuration line 1
  std::vector<std::string> options;  // after line 14
  void (*write)(const Node& node, const BbsCaller& caller);
  std::string (*level)(const Node& node);  // the level as the BBS reads it back
  // QuickBBS: the record's voice phone after a Yes; empty for a drop file, left as it was.
  bool phoneInRecord;
  const char* key = "#17";  // how the memory knows the caller: the record number, or the name
};

std::string Line(const std::string& bytes, std::size_t n) {
  const std::vector<std::string> lines = SplitLines(bytes);
  return n <= lines.size() ? lines[n - 1] : "";
}

void WriteDoorSys(const Node& node, DoorSysBy by, const BbsCaller& caller) {
  std::remove(node.File("DOOR.SYS").c_str());
  std::remove(node.File("REC/EXITINFO.BBS").c_str());
  node.WriteLines(harness::BbsDoorSysName(by), harness::BbsDoorSysLines(by, caller));
}

const BbsKind kKinds[] = {
    {"QuickBBS 2.90 EXITINFO.BBS under Synchronet",
     "3",
     {},
     [](const Node& node, const BbsCaller& c) {
       node.WriteLines("DOOR.SYS", harness::BbsDoorSysLines(DoorSysBy::kSynchronet52, c));
       node.Write("REC/EXITINFO.BBS", harness::BuildQuickBbs(c));
     },
     [](const Node& node) { return std::to_string(RecordWord(node.Record(), qbbs::kLevel)); },
     true},
    {"QuickBBS 2.90 EXITINFO.BBS under Synchronet's DORINFO",
     "2",
     {},
     [](const Node& node, const BbsCaller& c) {
       std::remove(node.File("DOOR.SYS").c_str());
       // Synchronet's DORINFO1.DEF: no record number, so the caller is known by his name.
       node.WriteLines("DORINFO1.DEF",
                       {"The Test BBS", "SAM", "SYSOP", "COM1", "38400 BAUD,N,8,1", "0", "JOHN",
                        "DOE", "Springfield, IL", "1", "20", "45", "-1"});
       node.Write("REC/EXITINFO.BBS", harness::BuildQuickBbs(c));
     },
     [](const Node& node) { return std::to_string(RecordWord(node.Record(), qbbs::kLevel)); },
     true,
     "JOHN DOE"},
    {"DOOR.SYS of 31 lines under Synchronet",
     "3",
     {"RECORD=dropfile"},
     [](const Node& node, const BbsCaller& c) { WriteDoorSys(node, DoorSysBy::kSynchronet31, c); },
     [](const Node& node) { return Line(node.Read("DOOR.SYS"), 15); },
     false},
    // No setting: a node with no EXITINFO.BBS takes the drop file as the record by itself.
    {"DOOR.SYS under ENiGMA",
     "3",
     {},
     [](const Node& node, const BbsCaller& c) { WriteDoorSys(node, DoorSysBy::kEnigma, c); },
     [](const Node& node) { return Line(node.Read("DOOR.SYS"), 15); },
     false},
    {"door.sys under WWIV",
     "3",
     {"record = DropFile"},
     [](const Node& node, const BbsCaller& c) { WriteDoorSys(node, DoorSysBy::kWwiv, c); },
     [](const Node& node) { return Line(node.Read("door.sys"), 15); },
     false},
    {"DOOR32.SYS",
     "4",
     {"RECORD=dropfile"},
     [](const Node& node, const BbsCaller& c) {
       std::remove(node.File("DOOR.SYS").c_str());
       std::remove(node.File("REC/EXITINFO.BBS").c_str());
       node.WriteLines("DOOR32.SYS", harness::BbsDoor32Lines(c, 3));
     },
     [](const Node& node) { return Line(node.Read("DOOR32.SYS"), 8); },
     false},
    // BBSDEV.DRP as ENiGMA writes it, and no EXITINFO.BBS: the caller is known by his alias.
    {"BBSDEV.DRP",
     "5",
     {},
     [](const Node& node, const BbsCaller& c) {
       std::remove(node.File("DOOR.SYS").c_str());
       std::remove(node.File("REC/EXITINFO.BBS").c_str());
       harness::DropValues v;
       v.alias = c.name;
       v.access = std::to_string(c.level);
       v.lineHandle = "3";
       node.WriteLines("BBSDEV.DRP", harness::BbsdevLines(v));
     },
     [](const Node& node) { return Line(node.Read("BBSDEV.DRP"), 17); },
     false,
     "JOHN DOE"},
};

void Configure(const Node& node, const std::string& dropKind,
               const std::vector<std::string>& options) {
  std::vector<std::string> lines = ConfigLines(node.Setup());
  lines[0] = dropKind;
  lines.insert(lines.end(), options.begin(), options.end());
  node.WriteLines("KORVA1.CFG", lines);
}

// What `korvane ARGS` prints, run in the node's directory.
std::string DoorCommand(const Node& node, const std::string& args, int* code = nullptr) {
  const std::string command =
      "cd '" + node.Path() + "' && '" + std::string(DoorBinary()) + "' " + args + " 2>&1";
  std::FILE* p = popen(command.c_str(), "r");
  std::string out;
  char buf[512];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  const int status = p ? pclose(p) : -1;
  if (code) *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

bool Asked(const RunResult& r) {
  return r.caller.find("usually call from?") != std::string::npos;
}

std::string Report(const RunResult& r) {
  return "exit " + std::to_string(r.exit.code) + " signal " + std::to_string(r.exit.signal) + "\n" +
         r.out + r.err;
}

// A row count of the memory, read as a sysop would with sqlite3.
int Rows(const std::string& db, const char* table) {
  sqlite3* h = nullptr;
  int n = -1;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    const std::string sql = std::string("SELECT count(*) FROM ") + table;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
      n = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
  }
  sqlite3_close(h);
  return n;
}

std::string IntegrityCheck(const std::string& db) {
  sqlite3* h = nullptr;
  std::string result = "cannot be opened";
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(h, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
      result = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
  }
  sqlite3_close(h);
  return result;
}

class BbsRecordCalls : public ::testing::TestWithParam<BbsKind> {};

// Yes keeps the number where the BBS would and in the memory, and the next call from it asks
// nothing; No and a bad name write the restricted level where the BBS reads it.
TEST_P(BbsRecordCalls, YesIsRememberedNoAndABadNameRestrict) {
  const BbsKind& kind = GetParam();
  Node node(NewNumberSetup());
  Configure(node, kind.dropKind, kind.options);
  BbsCaller caller;

  kind.write(node, caller);
  RunResult yes = RunDoor(node.LaunchOn(Line::kSocket), CallerAnswers("Y"), kRunLimit);
  ASSERT_EQ(yes.exit.code, 0) << Report(yes);
  EXPECT_TRUE(Asked(yes));
  EXPECT_EQ(kind.level(node), "20");
  if (kind.phoneInRecord) {
    EXPECT_EQ(RecordText(node.Record(), qbbs::kVoicePhone), "222-555-1234");
  }
  const std::string numbers = DoorCommand(node, "--numbers");
  EXPECT_NE(numbers.find("John Doe"), std::string::npos) << numbers;
  EXPECT_NE(numbers.find(kind.key), std::string::npos) << numbers;
  EXPECT_NE(numbers.find("222-555-1234"), std::string::npos) << numbers;
  EXPECT_NE(numbers.find("1 confirmed number in KORVANE.DB"), std::string::npos) << numbers;

  // The BBS writes its files anew for the next call: the old number again, or none.
  kind.write(node, caller);
  RunResult second = RunDoor(node.LaunchOn(Line::kSocket), CallerAnswers("Y"), kRunLimit);
  ASSERT_EQ(second.exit.code, 0) << Report(second);
  EXPECT_FALSE(Asked(second)) << second.caller;
  EXPECT_EQ(kind.level(node), "20");
  int normal = 0;
  for (const std::string& m : LogMessages(node.ActivityLog()))
    normal += m == "User has Normal Access";
  EXPECT_EQ(normal, 2) << node.ActivityLog();

  // A number he never confirmed, declined.
  node.WriteLines("CALLERID.TXT", {harness::CaptureLine("5559999")});
  kind.write(node, caller);
  RunResult no = RunDoor(node.LaunchOn(Line::kSocket), CallerAnswers("N"), kRunLimit);
  ASSERT_EQ(no.exit.code, 0) << Report(no);
  EXPECT_TRUE(Asked(no));
  EXPECT_EQ(kind.level(node), "5");

  // A bad name on his usual number: restricted without a question.
  node.WriteLines("CALLERID.TXT", {harness::CaptureLine("5551234")});
  node.WriteLines("BADNAMES.LST", {"John Doe"});
  kind.write(node, caller);
  RunResult bad = RunDoor(node.LaunchOn(Line::kSocket), CallerAnswers("Y"), kRunLimit);
  ASSERT_EQ(bad.exit.code, 0) << Report(bad);
  EXPECT_FALSE(Asked(bad));
  EXPECT_EQ(kind.level(node), "5");

  // Four rows of calls, in order, with their outcomes.
  EXPECT_EQ(Rows(node.File("KORVANE.DB"), "calls"), 4);
  EXPECT_EQ(Rows(node.File("KORVANE.DB"), "confirmed_numbers"), 1);

  int code = -1;
  const std::string forget = "--forget '" + std::string(kind.key) + "' 222-555-1234";
  EXPECT_NE(DoorCommand(node, forget, &code).find("forgot"), std::string::npos);
  EXPECT_EQ(code, 0);
  DoorCommand(node, forget, &code);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(Rows(node.File("KORVANE.DB"), "confirmed_numbers"), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BbsRecordCalls, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<BbsKind>& param) {
                           std::string name;
                           for (const char* c = param.param.name; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// The caller on a modem's pseudo-terminal, as mgetty hands a line over, under a BBS that writes
// only DOOR.SYS: the first call asks and remembers, the next asks nothing.
TEST(BbsRecordOnATerminal, TheConfirmedNumberIsNotAskedForAgain) {
  Node node(NewNumberSetup());
  Configure(node, "3", {});
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE(call);
    WriteDoorSys(node, DoorSysBy::kTalisman, BbsCaller{});
    const RunResult r = RunDoor(node.LaunchOn(Line::kPty), CallerAnswers("Y"), kRunLimit);
    ASSERT_EQ(r.exit.code, 0) << Report(r);
    EXPECT_EQ(Asked(r), call == 1);
    EXPECT_EQ(Line(node.Read("door.sys"), 15), "20");
  }
}

// Nodes of one BBS share the memory through DATABASE: many at once confirming numbers for the
// same caller, two numbers between them, leave one row a number and one a call.
TEST(SharedMemory, NodesConfirmingAtOnceLoseAndDoubleNoRow) {
  constexpr int kNodes = 8;
  TempDir shared(false);
  const std::string db = shared.File("KORVANE.DB");
  std::vector<std::unique_ptr<Node>> nodes;
  std::vector<Launch> launches;
  for (int n = 0; n < kNodes; ++n) {
    NodeSetup s = NewNumberSetup();
    s.captureValue = n % 2 ? "5551234" : "5554321";
    nodes.push_back(std::make_unique<Node>(s));
    Configure(*nodes.back(), "3", {"RECORD=dropfile", "DATABASE=" + db});
    WriteDoorSys(*nodes.back(), DoorSysBy::kEnigma, BbsCaller{});
    launches.push_back(nodes.back()->LaunchOn(Line::kSocket));
  }
  std::vector<RunResult> results(kNodes);
  std::vector<std::thread> threads;
  for (int n = 0; n < kNodes; ++n)
    threads.emplace_back([&, n] {
      results[static_cast<std::size_t>(n)] =
          RunDoor(launches[static_cast<std::size_t>(n)], CallerAnswers("Y"), kRunLimit);
    });
  for (std::thread& t : threads) t.join();
  for (const RunResult& r : results) {
    EXPECT_EQ(r.exit.code, 0) << Report(r);
    EXPECT_EQ(r.out.find("memory"), std::string::npos) << r.out;
  }
  EXPECT_EQ(Rows(db, "confirmed_numbers"), 2);
  EXPECT_EQ(Rows(db, "calls"), kNodes);
  const std::string list = DoorCommand(*nodes[0], "--numbers 'john doe'");
  EXPECT_NE(list.find("222-555-1234"), std::string::npos) << list;
  EXPECT_NE(list.find("222-555-4321"), std::string::npos) << list;
}

// The door killed at any moment of its calls, many of them around the memory's writes: the
// database stays whole, and holds a row for every call that ended and none twice.
TEST(SharedMemory, DoorsKilledAtRandomMomentsLeaveTheDatabaseWhole) {
  constexpr int kRuns = 16;
  TempDir shared(false);
  const std::string db = shared.File("KORVANE.DB");
  std::vector<std::unique_ptr<Node>> nodes;
  for (int i = 0; i < kRuns; ++i) {
    nodes.push_back(std::make_unique<Node>(NewNumberSetup()));
    Configure(*nodes.back(), "3", {"RECORD=dropfile", "DATABASE=" + db});
    WriteDoorSys(*nodes.back(), DoorSysBy::kEnigma, BbsCaller{});
  }
  // A first call makes the database; the kills come to one that holds rows.
  const RunResult first = RunDoor(nodes[0]->LaunchOn(Line::kSocket), CallerAnswers("Y"), kRunLimit);
  ASSERT_EQ(first.exit.code, 0) << Report(first);
  WriteDoorSys(*nodes[0], DoorSysBy::kEnigma, BbsCaller{});
  std::vector<int> ended(kRuns, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([&, i] {
      std::mt19937 random(static_cast<unsigned>(2000 + i));
      Door door(nodes[static_cast<std::size_t>(i)]->LaunchOn(Line::kSocket));
      // The even runs answer the question alone: they stop at the pause after the writes.
      door.SetAnswers(i % 2 ? CallerAnswers("Y")
                            : std::vector<Answer>{{"usually call from?", "Y"}});
      if (i % 2) {
        // Any moment of the call.
        door.PumpUntil([] { return false; }, Ms(random() % 4000));
      } else if (door.WaitForCaller("Updating Your User Statistics", Ms(10000))) {
        // Around the confirmation's write, which follows the record's rewrite at once.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
      }
      if (!door.HasExited()) kill(door.pid(), SIGKILL);
      const Exit e = door.WaitExit(Ms(10000));
      ended[static_cast<std::size_t>(i)] = e.exited && e.signal == 0 && e.code == 0;
    });
  }
  for (std::thread& t : threads) t.join();
  int normal = 0;
  for (int e : ended) normal += e;
  EXPECT_EQ(IntegrityCheck(db), "ok");
  const int calls = Rows(db, "calls");
  EXPECT_GE(calls, normal + 1);
  EXPECT_LE(calls, kRuns + 1);
  EXPECT_LE(Rows(db, "confirmed_numbers"), 1);
  EXPECT_EQ(Rows(db, "confirmed_numbers"), 1) << "the first call's Yes";
  RecordProperty("runs_that_ended", normal);
  RecordProperty("call_rows", calls);
}

// A memory another program holds for 10 s, a directory in its place, a file that is no
// database: the call runs as without the memory, says so, and ends as it would have.
TEST(SharedMemory, AMemoryThatCannotBeUsedNeverStopsACall) {
  const struct {
    const char* what;
    void (*prepare)(const Node& node);
    bool hold;
  } cases[] = {
      {"held for 10 s", [](const Node&) {}, true},
      {"a directory", [](const Node& node) { mkdir(node.File("KORVANE.DB").c_str(), 0755); },
       false},
      {"no database", [](const Node& node) { node.Write("KORVANE.DB", std::string(2048, 'x')); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Node node(NewNumberSetup());
    Configure(node, "3", {"RECORD=dropfile"});
    WriteDoorSys(node, DoorSysBy::kEnigma, BbsCaller{});
    c.prepare(node);
    sqlite3* holder = nullptr;
    std::thread release;
    if (c.hold) {
      ASSERT_EQ(sqlite3_open(node.File("KORVANE.DB").c_str(), &holder), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(holder, "PRAGMA journal_mode=WAL; BEGIN EXCLUSIVE", nullptr, nullptr,
                             nullptr),
                SQLITE_OK);
      release = std::thread([holder] {
        std::this_thread::sleep_for(std::chrono::seconds(10));
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
      });
    }
    const RunResult r = RunDoor(node.LaunchOn(Line::kSocket), CallerAnswers("N"), kRunLimit);
    EXPECT_EQ(r.exit.code, 0) << Report(r);
    EXPECT_TRUE(Asked(r));
    EXPECT_EQ(Line(node.Read("DOOR.SYS"), 15), "5");
    // The sysop's transcript, its lines joined again where the console wrapped them.
    std::string console;
    for (char ch : r.out)
      if (ch != '\n') console += ch;
    EXPECT_NE(console.find("KORVANE.DB: "), std::string::npos) << r.out;
    EXPECT_NE(console.find("; the screening runs without its memory of confirmed numbers"),
              std::string::npos)
        << r.out;
    const std::vector<std::string> log = LogMessages(node.ActivityLog());
    int said = 0;
    for (const std::string& m : log)
      said += m.find("screening without the number memory") != std::string::npos;
    EXPECT_EQ(said, 1) << node.ActivityLog();
    EXPECT_EQ(log.back(), "Normal Program Termination");
    if (c.hold) {
      // Held past the door's wait: about 5 s and the call, not the 10 s of the hold and the call.
      EXPECT_LT(r.elapsedMs, 12000);
      release.join();
      sqlite3_close(holder);
      EXPECT_EQ(IntegrityCheck(node.File("KORVANE.DB")), "ok");
    }
  }
}

}  // namespace
}  // namespace rel
