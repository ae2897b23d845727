// The user record's rewrite: mode kept, nothing left behind, never half a record, whatever
// stops it (an error, a kill, a full disk).
#include "screening/record.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "door_process.h"
#include "node.h"
#include "platform/atomic_file.h"
#include "platform/halt.h"
#include "reset.h"
#include "screening/config.h"

namespace rel {
namespace {

std::vector<std::string> RecordDirectory(const Node& node) {
  return DirectoryEntries(node.File("REC"));
}

// The rewrite keeps the permission bits the record had (not the door's umask) and leaves only
// the record in its directory.
TEST(RecordRewrite, KeepsTheModeAndLeavesNoTemporaryFile) {
  const mode_t modes[] = {0600, 0640, 0604, 0666, 0660};
  std::vector<std::unique_ptr<Node>> nodes;
  std::vector<RunResult> results(std::size(modes));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::size(modes); ++i) {
    nodes.push_back(std::make_unique<Node>(NewNumberSetup()));
    ASSERT_EQ(chmod(nodes[i]->RecordPath().c_str(), modes[i]), 0);
    Launch l = nodes[i]->LaunchOn(Line::kSocket);
    l.umask = 077;
    threads.emplace_back([&, i, l] { results[i] = RunDoor(l, CallerAnswers("Y"), Ms(20000)); });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < std::size(modes); ++i) {
    SCOPED_TRACE("mode " + std::to_string(modes[i]));
    EXPECT_TRUE(results[i].exit.exited && results[i].exit.code == 0) << results[i].out;
    EXPECT_EQ(nodes[i]->Record(), Confirmed(nodes[i]->Setup()));
    EXPECT_EQ(FileMode(nodes[i]->RecordPath()), modes[i]);
    EXPECT_EQ(RecordDirectory(*nodes[i]), std::vector<std::string>{"EXITINFO.BBS"});
  }
}

// Each way a rewrite can fail on its way to the disk ends the door with the error's number and
// leaves the old record, byte for byte and mode for mode, with nothing beside it.
class FailingRewrite : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    ScreeningConfig.exitInfoDir = dir.path + "\\";
    old = RecordImage(RecordValues{});
    dir.Write("EXITINFO.BBS", old);
    chmod(dir.File("EXITINFO.BBS").c_str(), 0640);
    ReadUserRecord();
    SetRecordText(UserRecord.record, kVoicePhoneField, "222-555-9999");
  }
  void TearDown() override { plat::gReplaceWrite = ::write; }

  int Rewrite() {
    try {
      WriteUserRecord();
    } catch (const plat::HaltRequest& h) {
      return h.code;
    }
    return 0;
  }

  TempDir dir{false};
  std::string old;
};

// How the disk answers the writes: fail with an errno, or take some bytes first.
struct WriteFault {
  const char* name;
  int err;             // errno of the failing write (0: the write takes nothing)
  std::size_t before;  // bytes taken before the failure
};
const WriteFault kWriteFaults[] = {
    {"disk full at once", ENOSPC, 0},
    {"disk full midway", ENOSPC, 1000},
    {"quota midway", EDQUOT, 1500},
    {"file too large", EFBIG, 2048},
    {"i/o error", EIO, 0},
    {"nothing taken", 0, 512},
};
const WriteFault* gFault = nullptr;
std::size_t gTaken = 0;

ssize_t FaultyWrite(int fd, const void* buf, std::size_t len) {
  if (gTaken < gFault->before) {
    std::size_t n = std::min(len, gFault->before - gTaken);
    ssize_t w = ::write(fd, buf, n);
    if (w > 0) gTaken += static_cast<std::size_t>(w);
    return w;
  }
  if (gFault->err == 0) return 0;
  errno = gFault->err;
  return -1;
}

TEST_F(FailingRewrite, FailedWriteEndsWith101AndLeavesTheOldRecord) {
  for (const WriteFault& fault : kWriteFaults) {
    SCOPED_TRACE(fault.name);
    gFault = &fault;
    gTaken = 0;
    plat::gReplaceWrite = FaultyWrite;
    EXPECT_EQ(Rewrite(), 101);
    EXPECT_EQ(dir.Read("EXITINFO.BBS"), old);
    EXPECT_EQ(FileMode(dir.File("EXITINFO.BBS")), 0640u);
    EXPECT_EQ(DirectoryEntries(dir.path), std::vector<std::string>{"EXITINFO.BBS"});
  }
  plat::gReplaceWrite = ::write;
  EXPECT_EQ(Rewrite(), 0);
  EXPECT_EQ(RecordText(dir.Read("EXITINFO.BBS"), rec::kVoicePhone), "222-555-9999");
  EXPECT_EQ(FileMode(dir.File("EXITINFO.BBS")), 0640u);
  EXPECT_EQ(DirectoryEntries(dir.path), std::vector<std::string>{"EXITINFO.BBS"});
}

TEST_F(FailingRewrite, MissingDirectoryOrDirectoryInPlaceCreatesNothing) {
  ScreeningConfig.exitInfoDir = dir.path + "\\GONE\\";
  EXPECT_EQ(Rewrite(), 3);
  EXPECT_FALSE(dir.Exists("GONE"));
  ASSERT_EQ(mkdir(dir.File("AS_DIR").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.File("AS_DIR/EXITINFO.BBS").c_str(), 0755), 0);
  ScreeningConfig.exitInfoDir = dir.path + "\\AS_DIR\\";
  EXPECT_EQ(Rewrite(), 5);
  EXPECT_EQ(DirectoryEntries(dir.File("AS_DIR")), std::vector<std::string>{"EXITINFO.BBS"});
  EXPECT_EQ(DirectoryEntries(dir.path), (std::vector<std::string>{"AS_DIR", "EXITINFO.BBS"}));
}

// The record's sequence number and seed agree only in a whole image that the writer made.
bool IsWrittenImage(const std::string& bytes, std::uint16_t& sequence) {
  if (bytes.size() != rec::kSize) return false;
  sequence = RecordWord(bytes, rec::kCalls);
  RecordValues v;
  v.calls = sequence;
  return bytes == RecordImage(v, sequence);
}

// A writer that rewrites the record over and over, killed at random moments 200 times: the
// record is always one whole image, never older than the one before the kill.
TEST(RecordRewrite, WriterKilledAtRandomMomentsLeavesOneWholeRecord) {
  TempDir dir(false);
  const std::string name = dir.File("EXITINFO.BBS");
  dir.Write("EXITINFO.BBS", RecordImage(RecordValues{.calls = 0}, 0));
  std::mt19937 random(20240321);
  std::uint16_t last = 0;
  int leftovers = 0;
  for (int round = 0; round < 200; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ExitInfoFile file;
      for (std::uint16_t seq = static_cast<std::uint16_t>(last + 1);; ++seq) {
        RecordValues v;
        v.calls = seq;
        std::string image = RecordImage(v, seq);
        std::memcpy(file.record.bytes, image.data(), rec::kSize);
        if (StoreExitInfo(name, file) != 0) _exit(1);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 12000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";
    std::uint16_t sequence = 0;
    std::ifstream in(name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(IsWrittenImage(bytes, sequence))
        << "round " << round << ": " << bytes.size() << " bytes, not a whole record";
    ASSERT_GE(sequence, last) << "round " << round << ": an older record came back";
    last = sequence;
    // A kill between the temporary file's creation and its rename leaves it behind; it never
    // takes the record's place.
    for (const std::string& entry : DirectoryEntries(dir.path)) {
      if (entry == "EXITINFO.BBS") continue;
      EXPECT_EQ(entry.rfind("EXITINFO.BBS.", 0), 0u) << entry;
      unlink(dir.File(entry).c_str());
      ++leftovers;
    }
  }
  EXPECT_GT(last, 200) << "the writer hardly ever got to write";
  RecordProperty("temporary_files_left_by_kills", leftovers);
}

// The door itself killed at random moments, most of them right around its rewrite after the
// caller's Yes: the record is the old one or the new one, whole.
TEST(RecordRewrite, DoorKilledAtRandomMomentsLeavesTheOldOrTheNewRecord) {
  constexpr int kRuns = 24;
  std::vector<std::unique_ptr<Node>> nodes;
  for (int i = 0; i < kRuns; ++i) nodes.push_back(std::make_unique<Node>(NewNumberSetup()));
  std::vector<std::string> problems(kRuns);
  std::vector<int> outcome(kRuns, -1);  // 0 old record, 1 new record
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([&, i] {
      std::mt19937 random(static_cast<unsigned>(1000 + i));
      Door door(nodes[static_cast<std::size_t>(i)]->LaunchOn(Line::kSocket));
      if (i % 3 == 0) {
        // Any moment of the run.
        door.PumpUntil([] { return false; }, Ms(random() % 3000));
      } else {
        if (!door.WaitForCaller("usually call from?", Ms(10000))) {
          problems[static_cast<std::size_t>(i)] = "no question";
          return;
        }
        door.Send("Y");
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
      }
      kill(door.pid(), SIGKILL);
      door.WaitExit(Ms(5000));
      const Node& node = *nodes[static_cast<std::size_t>(i)];
      const std::string record = node.Record();
      if (record == RecordImage(node.Setup().user)) {
        outcome[static_cast<std::size_t>(i)] = 0;
      } else if (record == Confirmed(node.Setup())) {
        outcome[static_cast<std::size_t>(i)] = 1;
      } else {
        problems[static_cast<std::size_t>(i)] =
            "record of " + std::to_string(record.size()) + " bytes is neither old nor new";
      }
    });
  }
  for (std::thread& t : threads) t.join();
  int rewritten = 0;
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(problems[static_cast<std::size_t>(i)], "") << "run " << i;
    rewritten += outcome[static_cast<std::size_t>(i)] == 1;
  }
  RecordProperty("runs_killed_after_the_rewrite", rewritten);
}

// What the activity log says of a rewrite that failed with a disk-full error: the update it
// was about to store, then that it was not stored.
const std::vector<std::string> kFailedUpdateLog = {
    "Processing Caller ID for JOHN DOE", "Users Security Level : 20",
    "User Updated their Voice Number", "Unable to Update User Record, Error 101"};

// A full disk under the record ends the run with the error's number and the report on the
// console; the old record stays, no temporary file is left, and the log says it failed.
TEST(RecordRewrite, FullFileSystemUnderTheRecordEndsWithTheErrorNumber) {
  Node node(NewNumberSetup());
  // Full but for the record in it.
  FullDirectory full(node, "REC", {{"EXITINFO.BBS", node.Record()}});
  if (!full.mounted) GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(full.error);
  RunResult r = RunDoor(node.LaunchOn(Line::kSocket), CallerAnswers("Y"), Ms(20000));
  ASSERT_TRUE(r.exit.exited);
  EXPECT_EQ(r.exit.code, 101);
  EXPECT_NE(r.out.find("Runtime error 101"), std::string::npos) << r.out;
  EXPECT_EQ(node.Record(), RecordImage(node.Setup().user));
  EXPECT_EQ(RecordDirectory(node), (std::vector<std::string>{"EXITINFO.BBS", "FILLER"}));
  EXPECT_EQ(LogMessages(node.ActivityLog()), kFailedUpdateLog);
}

// Where no file system can be mounted, a file-size limit makes the same disk-full error: the
// record's 2363 bytes do not fit under a 2000-byte limit, the logs do.
TEST(RecordRewrite, FileSizeLimitEndsWithTheErrorNumber) {
  Node node(NewNumberSetup());
  Launch l = node.LaunchOn(Line::kSocket);
  l.fileSizeLimit = 2000;
  RunResult r = RunDoor(l, CallerAnswers("Y"), Ms(20000));
  ASSERT_TRUE(r.exit.exited);
  EXPECT_EQ(r.exit.signal, 0) << "the door was killed by signal " << r.exit.signal;
  EXPECT_EQ(r.exit.code, 101);
  EXPECT_NE(r.out.find("Runtime error 101"), std::string::npos) << r.out;
  EXPECT_EQ(node.Record(), RecordImage(node.Setup().user));
  EXPECT_EQ(RecordDirectory(node), std::vector<std::string>{"EXITINFO.BBS"});
  EXPECT_EQ(LogMessages(node.ActivityLog()), kFailedUpdateLog);
}

}  // namespace
}  // namespace rel
