// Files another local user may have planted, and disks that fill: no link, FIFO or device turns
// the door against its own machine, and no log is left with half a line.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "door_process.h"
#include "node.h"
#include "platform/atomic_file.h"
#include "screening/exitinfo.h"
#include "users.h"

namespace rel {
namespace {

// What the sysop's console showed, its lines joined again where the 80 columns wrapped them.
std::string Unwrapped(std::string text) {
  std::erase_if(text, [](char c) { return c == '\n' || c == '\r'; });
  return text;
}

const std::string kRule = "\xF9-" + std::string(70, '\xC4') + "-\xF9";

// Every line after a log's header is a whole entry or the empty line after the last one.
void ExpectWholeLines(const std::string& log) {
  std::vector<std::string> lines = SplitLines(log);
  ASSERT_TRUE(IsHeaderAt(lines, 0, "Activity"));
  std::string message;
  for (std::size_t i = 4; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].empty() || ParseEntry(lines[i], message))
        << "line " << i << ": " << lines[i];
  }
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
}

// The disk fills in the middle of an entry: the door ends with the write error and the log is
// as it was; once there is room again, the next run's lines are whole.
TEST(FullDisk, LogEntryCutShortIsTakenBackAndTheNextRunsLinesAreWhole) {
  Node node;
  // A header and one entry, 20 bytes short of a page: the next entry fits only in part.
  std::string old = kRule + "\r\n  KORVANE Activity Log Created on 03-20-99\r\n" + kRule +
                    "\r\n\r\n> 03-20-99 23:59:59 KORVAN  ";
  old += std::string(4096 - 20 - 2 - old.size(), 'x') + "\r\n";
  ASSERT_EQ(old.size(), 4076u);
  // A full tmpfs under the logs, with room for only part of the next entry in the last page
  // of ACTIVITY.LOG.
  FullDirectory full(node, "LOGS", {{"ACTIVITY.LOG", old}});
  if (!full.mounted) GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(full.error);

  RunResult r = RunDoor(node.LaunchOn(Line::kSocket), CallerAnswers("Y"), Ms(20000));
  ASSERT_TRUE(r.exit.exited);
  EXPECT_EQ(r.exit.code, 101);
  EXPECT_NE(Unwrapped(r.out).find("Runtime error 101"), std::string::npos) << r.out;
  const std::string cut = node.ActivityLog();
  EXPECT_TRUE(cut == old) << "the log has " << cut.size() << " bytes instead of " << old.size()
                          << ", ending in \"" << cut.substr(cut.size() - 24) << '"';

  full.MakeRoom();
  r = RunDoor(node.LaunchOn(Line::kSocket), CallerAnswers("Y"), Ms(20000));
  ASSERT_TRUE(r.exit.exited);
  EXPECT_EQ(r.exit.code, 0) << r.out;
  const std::string log = node.ActivityLog();
  EXPECT_TRUE(log.compare(0, old.size(), old) == 0) << "the old lines changed";
  ExpectWholeLines(log);
  EXPECT_EQ(LogMessages(log).back(), "Normal Program Termination");
}

// --- FIFOs and endless devices ---------------------------------------------------------------

// Each file the door reads, as a FIFO that nobody writes and as /dev/zero; when the door first
// needs it, after its start (the 2 s splash comes before the lists and the callers log), and
// what it does then: a file it only reads cannot be opened (retried, then "Error accessing
// file!"), a screen is skipped, and a log or the record, which it writes, ends it at once.
enum class Refused { kRetried, kSkipped, kEnds };
struct OddFile {
  const char* name;
  int reachedMs;
  Refused then;
};
const OddFile kOdd[] = {
    {"KORVA1.CFG", 0, Refused::kRetried},      {"DOOR.SYS", 0, Refused::kRetried},
    {"CALLERID.TXT", 0, Refused::kRetried},    {"LOGS/ACTIVITY.LOG", 0, Refused::kEnds},
    {"REC/EXITINFO.BBS", 0, Refused::kEnds},   {"VIPUSER.LST", 2000, Refused::kRetried},
    {"CIDNOTOK.ANS", 2000, Refused::kSkipped}, {"LOGS/CALLERS.LOG", 2000, Refused::kEnds},
    {"NUMBERS.BAD", 2000, Refused::kRetried},  {"BADNAMES.LST", 2000, Refused::kRetried},
};

struct OddCase {
  const OddFile* file;
  bool fifo;  // else a link to /dev/zero
  std::unique_ptr<Node> node;
  RunResult result;
};

// The door opens only regular files: a FIFO or a device never makes it hang for good (deaf to
// every signal) or fill its memory with zeros, and the sysop is told why it was refused.
TEST(OddFiles, FifoOrDeviceIsAFileThatCannotBeOpenedAndTheSysopIsToldWhy) {
  std::vector<OddCase> cases;
  for (const OddFile& f : kOdd)
    for (bool fifo : {true, false}) cases.push_back(OddCase{&f, fifo, nullptr, {}});
  std::vector<std::thread> threads;
  for (OddCase& c : cases) {
    c.node = std::make_unique<Node>(NewNumberSetup());  // asked: CIDNOTOK.ANS is shown
    const std::string path = c.node->File(c.file->name);
    std::filesystem::remove(path);
    if (c.fifo) {
      mkfifo(path.c_str(), 0644);
    } else {
      symlink("/dev/zero", path.c_str());
    }
    threads.emplace_back(
        [&c] { c.result = RunDoor(c.node->LaunchOn(Line::kSocket), CallerAnswers(), Ms(20000)); });
  }
  for (std::thread& t : threads) t.join();
  for (const OddCase& c : cases) {
    SCOPED_TRACE(std::string(c.file->name) + (c.fifo ? " as a FIFO" : " as /dev/zero"));
    const RunResult& r = c.result;
    ASSERT_TRUE(r.exit.exited) << "the door hung";
    const std::string reason = c.fifo ? "is a FIFO, not a regular file"
                                      : "\"/dev/zero\" is a character device, not a regular file";
    const std::string out = Unwrapped(r.out);
    switch (c.file->then) {
      case Refused::kRetried:
        EXPECT_EQ(r.exit.code, 0) << r.out;
        EXPECT_GE(r.elapsedMs, c.file->reachedMs + 5000);
        EXPECT_LT(r.elapsedMs, c.file->reachedMs + 5000 + 1500);
        EXPECT_NE(out.find("Error accessing file!"), std::string::npos) << r.out;
        break;
      case Refused::kSkipped:
        EXPECT_EQ(r.exit.code, 0) << r.out;
        EXPECT_EQ(LogMessages(c.node->ActivityLog()).back(), "Normal Program Termination");
        EXPECT_EQ(RecordText(c.node->Record(), rec::kVoicePhone), "222-555-1234");
        break;
      case Refused::kEnds:
        EXPECT_EQ(r.exit.code, 5) << r.out;
        EXPECT_LT(r.elapsedMs, c.file->reachedMs + 1000 + 500);
        EXPECT_NE(out.find("Runtime error 5 (access denied)"), std::string::npos) << r.out;
        EXPECT_NE(out.find(reason), std::string::npos) << r.out;
        break;
    }
    if (c.file->then != Refused::kEnds) {
      EXPECT_NE(Unwrapped(r.err).find(std::string(" cannot be opened: ")), std::string::npos)
          << r.err;
      EXPECT_NE(Unwrapped(r.err).find(reason), std::string::npos) << r.err;
    }
  }
}

// An ending signal while a file another node holds (or a FIFO) is waited for is kept for the
// moment the door looks: SIGTERM ends it at the console message that ends the retries, and a
// hang-up at its next wait for a key once the file has been let go; a hang-up while the file
// stays held lets the retries end as they end without one.
TEST(OddFiles, EndingSignalsWhileAFileIsWaitedForAreActedOnWhereTheDoorLooks) {
  const struct {
    const char* what;
    bool fifo;
    int releaseMs;  // after the signal; -1: held for good
    int signal, code;
    const char* message;
  } cases[] = {
      {"configuration held, SIGTERM", false, -1, SIGTERM, 255, "^C"},
      {"configuration held, SIGHUP", false, -1, SIGHUP, 0, "Error accessing file!"},
      {"configuration let go after SIGHUP", false, 300, SIGHUP, 10, "carrier dropped"},
      {"configuration as a FIFO, SIGTERM", true, -1, SIGTERM, 255, "^C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NodeSetup s;
    s.user.voicePhone = "222-555-0000";  // asked: the run has a wait for a key
    Node node(s);
    std::unique_ptr<LockHolder> holder;
    if (c.fifo) {
      std::filesystem::remove(node.File("KORVA1.CFG"));
      mkfifo(node.File("KORVA1.CFG").c_str(), 0644);
    } else {
      holder = std::make_unique<LockHolder>(node.File("KORVA1.CFG"), true, -1);
    }
    Door door(node.LaunchOn(Line::kSocket));
    door.PumpUntil([] { return false; }, Ms(300));
    kill(door.pid(), c.signal);
    if (c.releaseMs >= 0) {
      door.PumpUntil([] { return false; }, Ms(c.releaseMs));
      holder->Release();
    }
    Exit e = door.WaitExit(Ms(15000));
    ASSERT_TRUE(e.exited);
    EXPECT_EQ(e.code, c.code) << door.Stdout();
    EXPECT_NE(Unwrapped(door.Stdout()).find(c.message), std::string::npos) << door.Stdout();
  }
}

// --- leftovers ----------------------------------------------------------------------------

// A rewrite killed between naming the new record and the rename leaves a whole copy of it as
// EXITINFO.BBS.xxxxxx; the next run of the door takes it away, and only it.
TEST(KilledRewrite, WhatItLeftIsGoneAfterTheNextRun) {
  Node node;
  node.Write("REC/EXITINFO.BBS.notOurs", "a name that is not the pattern");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    plat::gBeforeRename = [] { raise(SIGKILL); };
    ExitInfoFile file;
    StoreExitInfo(node.RecordPath(), file);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was not killed at the rename";
  ASSERT_EQ(DirectoryEntries(node.File("REC")).size(), 3u) << "no leftover to begin with";

  RunResult r = RunDoor(node.LaunchOn(Line::kSocket), CallerAnswers("Y"), Ms(20000));
  ASSERT_TRUE(r.exit.exited);
  EXPECT_EQ(r.exit.code, 0) << r.out;
  EXPECT_EQ(DirectoryEntries(node.File("REC")),
            (std::vector<std::string>{"EXITINFO.BBS", "EXITINFO.BBS.notOurs"}));
  EXPECT_EQ(node.Record(), RecordImage(node.Setup().user));
}

// --- planted links -------------------------------------------------------------------------

// What another user's links point at: files only root may read or write, outside the node,
// each full of bytes that must never reach the caller or a log. The record is a whole record,
// so a door that followed the link would take its name as the caller's.
struct RootOnlyFiles {
  TempDir dir{false};
  RootOnlyFiles() {
    RecordValues v;
    v.name = "SECRET NAME";
    v.handle = "SECRET HANDLE";
    v.voicePhone = "SECRET-PHONE";
    dir.Write("record", RecordImage(v));
    for (const char* f : {"text", "log"}) {
      std::string lines;
      for (int i = 0; i < 20; ++i) lines += "SECRET LINE " + std::to_string(i) + "\r\n";
      dir.Write(f, lines);
    }
    chmod(dir.path.c_str(), 0700);
    for (const char* f : {"record", "text", "log"}) chmod(dir.File(f).c_str(), 0600);
  }
  std::string Contents() const { return dir.Read("record") + dir.Read("text") + dir.Read("log"); }
};

// Each file the door opens in the node, planted as a link by the node's owner, a user other
// than the one the door runs as (root), and what the door does with the refusal.
struct PlantedLink {
  const char* name;    // in the node
  const char* target;  // in RootOnlyFiles
  Refused then;
};
const PlantedLink kPlanted[] = {
    {"REC/EXITINFO.BBS", "record", Refused::kEnds}, {"LOGS/ACTIVITY.LOG", "log", Refused::kEnds},
    {"LOGS/CALLERS.LOG", "log", Refused::kEnds},    {"KORVA1.CFG", "text", Refused::kRetried},
    {"DOOR.SYS", "text", Refused::kRetried},        {"CALLERID.TXT", "text", Refused::kRetried},
    {"VIPUSER.LST", "text", Refused::kRetried},     {"NUMBERS.BAD", "text", Refused::kRetried},
    {"BADNAMES.LST", "text", Refused::kRetried},    {"CIDNOTOK.ANS", "text", Refused::kSkipped},
};

// No byte of a planted link's target reaches the caller, the sysop's console or the logs, the
// target stays as it was, and the door says why it refused. The record and the logs end the
// door with access denied; a file it only reads is one that cannot be opened.
TEST(PlantedLinks, RootDoorRefusesLinksOfTheNodesOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the node to another user";
  const uid_t owner = UnusedUid();
  struct Run {
    const PlantedLink* link;
    std::unique_ptr<Node> node;
    std::unique_ptr<RootOnlyFiles> secret;
    std::string before;
    RunResult r;
  };
  std::vector<Run> runs;
  for (const PlantedLink& p : kPlanted) {
    Run run{&p,
            std::make_unique<Node>(NewNumberSetup()),  // asked: CIDNOTOK.ANS is shown
            std::make_unique<RootOnlyFiles>(),
            "",
            {}};
    run.before = run.secret->Contents();
    const Node& node = *run.node;
    if (std::string(p.name) != "LOGS/ACTIVITY.LOG" && std::string(p.name) != "LOGS/CALLERS.LOG")
      std::filesystem::remove(node.File(p.name));
    EXPECT_EQ(symlink(run.secret->dir.File(p.target).c_str(), node.File(p.name).c_str()), 0);
    GiveTree(node.Path(), owner);
    runs.push_back(std::move(run));
  }
  std::vector<std::thread> threads;
  for (Run& run : runs) {
    threads.emplace_back([&run] {
      run.r = RunDoor(run.node->LaunchOn(Line::kSocket), CallerAnswers("Y"), Ms(20000));
    });
  }
  for (std::thread& t : threads) t.join();
  for (const Run& run : runs) {
    SCOPED_TRACE(run.link->name);
    const RunResult& r = run.r;
    const Node& node = *run.node;
    ASSERT_TRUE(r.exit.exited);
    const std::string why = "is a symbolic link of user " + std::to_string(owner);
    if (run.link->then == Refused::kEnds) {
      EXPECT_EQ(r.exit.code, 5);
      EXPECT_NE(Unwrapped(r.out).find("Runtime error 5 (access denied)"), std::string::npos)
          << r.out;
      EXPECT_NE(Unwrapped(r.out).find(why), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.exit.code, 0);
      EXPECT_EQ(Unwrapped(r.out).find("Error accessing file!") != std::string::npos,
                run.link->then == Refused::kRetried)
          << r.out;
      EXPECT_NE(Unwrapped(r.err).find(why), std::string::npos) << r.err;
    }
    for (const std::string& seen : {r.caller, r.out, r.err}) {
      EXPECT_EQ(seen.find("SECRET"), std::string::npos) << seen;
    }
    for (const char* log : {"LOGS/ACTIVITY.LOG", "LOGS/CALLERS.LOG"}) {
      struct stat st {};
      if (lstat(node.File(log).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        EXPECT_EQ(node.Read(log).find("SECRET"), std::string::npos) << node.Read(log);
      }
    }
    EXPECT_TRUE(run.secret->Contents() == run.before) << "the target changed";
  }
}

// A directory on the way that is a planted link is refused the same way.
TEST(PlantedLinks, RootDoorRefusesALinkedLogDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the node to another user";
  Node node;
  RootOnlyFiles secret;
  const std::string before = secret.Contents();
  std::filesystem::remove_all(node.File("LOGS"));
  ASSERT_EQ(symlink(secret.dir.path.c_str(), node.File("LOGS").c_str()), 0);
  GiveTree(node.Path(), UnusedUid());
  RunResult r = RunDoor(node.LaunchOn(Line::kSocket), CallerAnswers("Y"), Ms(20000));
  ASSERT_TRUE(r.exit.exited);
  EXPECT_EQ(r.exit.code, 5);
  EXPECT_NE(Unwrapped(r.out).find("/LOGS\" is a symbolic link of user"), std::string::npos)
      << r.out;
  EXPECT_EQ(DirectoryEntries(secret.dir.path), (std::vector<std::string>{"log", "record", "text"}));
  EXPECT_TRUE(secret.Contents() == before) << "the target changed";
}

// The node's owner running the door himself keeps the links he made: a record kept elsewhere
// and linked into the node is read and rewritten where the link points.
TEST(PlantedLinks, TheOwnersOwnDoorFollowsHisLinks) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the door as another user";
  const uid_t owner = UnusedUid();
  Node node(NewNumberSetup());
  std::filesystem::create_directories(node.File("DATA"));
  std::filesystem::rename(node.RecordPath(), node.File("DATA/EXITINFO.BBS"));
  ASSERT_EQ(symlink("../DATA/EXITINFO.BBS", node.RecordPath().c_str()), 0);
  GiveTree(node.Path(), owner);
  Launch l = node.LaunchOn(Line::kSocket);
  l.uid = owner;
  RunResult r = RunDoor(l, CallerAnswers("Y"), Ms(20000));
  ASSERT_TRUE(r.exit.exited);
  EXPECT_EQ(r.exit.code, 0) << r.out << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(node.RecordPath()));
  EXPECT_EQ(RecordText(node.Read("DATA/EXITINFO.BBS"), rec::kVoicePhone), "222-555-1234");
}

// The capture file in a directory the door's user may not search: the look for it fails with
// access denied, which is a file error (exit code 5), not a missing capture that lets the
// caller in unscreened with exit code 0.
TEST(LookupErrors, CaptureInADirectoryTheDoorMayNotSearchIsAFileError) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the door as another user";
  NodeSetup s;
  s.captureFile = "CID\\CALLERID.TXT";
  Node node(s);
  node.Write("CID/CALLERID.TXT", "DATE = 0321 TIME = 1405 NMBR = 5551234\r\n");
  const uid_t owner = UnusedUid();
  GiveTree(node.Path(), owner);
  chown(node.File("CID").c_str(), 0, 0);
  chmod(node.File("CID").c_str(), 0700);
  Launch l = node.LaunchOn(Line::kSocket);
  l.uid = owner;
  RunResult r = RunDoor(l, CallerAnswers("Y"), Ms(20000));
  ASSERT_TRUE(r.exit.exited);
  EXPECT_EQ(r.exit.code, 5) << r.out;
  EXPECT_NE(
      Unwrapped(r.out).find("Runtime error 5 (access denied) in looking for CID\\CALLERID.TXT"),
      std::string::npos)
      << r.out;
  EXPECT_EQ(Unwrapped(r.out).find("unable to find"), std::string::npos) << r.out;
  EXPECT_EQ(LogMessages(node.CallersLog()), std::vector<std::string>{});
}

}  // namespace
}  // namespace rel
