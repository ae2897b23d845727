#include "platform/atomic_file.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lock_holder.h"
#include "platform/dosfile.h"
#include "tempdir.h"
#include "users.h"

namespace {

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    plat::gLinkUnnamed = kRealLink;
    plat::gBeforeRename = kNoHook;
  }
  static inline int (*const kRealLink)(int, int, const char*) = plat::gLinkUnnamed;
  static inline void (*const kNoHook)() = plat::gBeforeRename;
  TempDir dir_;
};

int NoWayToName(int, int, const char*) {
  errno = ENOENT;  // as linkat through a /proc that is not there
  return -1;
}

// Where an unnamed file cannot be given a name (no /proc in a chroot or a small container, and
// no right to link by descriptor), the new file is written under a name of its own instead:
// the record is replaced and the log created all the same, and nothing is left beside them.
TEST_F(AtomicFileTest, WithoutAWayToNameAnUnnamedFileANamedOneStandsIn) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    plat::gLinkUnnamed = named ? NoWayToName : kRealLink;
    std::filesystem::remove_all(dir_.File("D"));
    dir_.Write("D/RECORD", "old record and its rest");
    ASSERT_EQ(chmod(dir_.File("D/RECORD").c_str(), 0640), 0);
    EXPECT_EQ(plat::DosReplaceFile("D\\RECORD", "new record", plat::OldTail::kKeep), plat::kDosOk);
    EXPECT_EQ(dir_.Read("D/RECORD"), "new record and its rest");
    // A file replaced whole (a caller-ID capture) keeps nothing of the old one.
    EXPECT_EQ(plat::DosReplaceFile("D\\RECORD", "short"), plat::kDosOk);
    EXPECT_EQ(dir_.Read("D/RECORD"), "short");
    struct stat st {};
    ASSERT_EQ(stat(dir_.File("D/RECORD").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(plat::DosCreateNewWith("D\\NEW.LOG", "header\r\n"), plat::kDosOk);
    EXPECT_EQ(dir_.Read("D/NEW.LOG"), "header\r\n");
    EXPECT_EQ(plat::DosCreateNewWith("D\\NEW.LOG", "again\r\n"), plat::kDosAccessDenied);
    EXPECT_EQ(dir_.Read("D/NEW.LOG"), "header\r\n");
    EXPECT_EQ(Entries(dir_.File("D")), (std::vector<std::string>{"NEW.LOG", "RECORD"}));
  }
}

// A writer killed between naming its new file and the rename leaves a whole copy under the
// temporary name; the next rewrite (or read, through DosRemoveLeftovers) takes it away.
TEST_F(AtomicFileTest, WhatAKillAtTheRenameLeftIsRemovedTheNextTime) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    std::filesystem::remove_all(dir_.File("D"));
    dir_.Write("D/RECORD", "old");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      plat::gLinkUnnamed = named ? NoWayToName : kRealLink;
      plat::gBeforeRename = [] { raise(SIGKILL); };
      plat::DosReplaceFile("D\\RECORD", "new");
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::vector<std::string> left = Entries(dir_.File("D"));
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[1].rfind("RECORD.", 0), 0u);
    EXPECT_EQ(dir_.Read("D/" + left[1]), "new");
    EXPECT_EQ(dir_.Read("D/RECORD"), "old");
    if (named) {
      plat::DosRemoveLeftovers("D\\RECORD");
    } else {
      EXPECT_EQ(plat::DosReplaceFile("D\\RECORD", "newer"), plat::kDosOk);
    }
    EXPECT_EQ(Entries(dir_.File("D")), std::vector<std::string>{"RECORD"});
  }
}

// Only our own leftovers go: a rewrite's temporary name exactly, a regular file, ours (or the
// record owner's), and not held by a rewrite that is still going on.
TEST_F(AtomicFileTest, OnlyOurOwnDeadLeftoversAreRemoved) {
  dir_.Write("D/RECORD", "old");
  const std::string d = dir_.File("D/");
  const struct {
    const char* name;
    bool removed;
  } cases[] = {
      {"RECORD.kvtmp0", true},  {"RECORD.kvtmp7", true},   {"RECORD.kvtmp8", false},
      {"RECORD.kvtmp", false},  {"RECORD.kvtmp00", false}, {"RECORD.a1B2c3", false},
      {"OTHER.kvtmp0", false},  {"record.kvtmp1", false},  {"RECORD.kvtmp2", false},
      {"RECORD.kvtmp3", false}, {"RECORD.kvtmp4", false},
  };
  for (const auto& c : cases) dir_.Write(std::string("D/") + c.name, "x");
  std::filesystem::remove(d + "RECORD.kvtmp3");
  ASSERT_EQ(symlink("RECORD", (d + "RECORD.kvtmp3").c_str()), 0);
  std::filesystem::remove(d + "RECORD.kvtmp4");
  std::filesystem::create_directory(d + "RECORD.kvtmp4");
  // A rewrite in progress elsewhere holds its file's lock.
  LockHolder rewrite(d + "RECORD.kvtmp2", true, -1);
  plat::DosRemoveLeftovers("D\\RECORD");
  rewrite.Release();
  for (const auto& c : cases) {
    EXPECT_EQ(!std::filesystem::exists(std::filesystem::symlink_status(d + c.name)), c.removed)
        << c.name;
  }
  EXPECT_EQ(dir_.Read("D/RECORD"), "old");
}

// Rewrites going on at once take the fixed temporary names in turn; with every one of them
// held, the record is still replaced, under a name of its own, and nothing is left beside it.
TEST_F(AtomicFileTest, ARewriteWithEveryFixedNameHeldStillReplacesTheRecord) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    std::filesystem::remove_all(dir_.File("D"));
    dir_.Write("D/RECORD", "old");
    plat::gLinkUnnamed = named ? NoWayToName : kRealLink;
    std::vector<std::string> held;
    std::vector<std::unique_ptr<LockHolder>> rewrites;
    for (int slot = 0; slot < 8; ++slot) {
      held.push_back("RECORD.kvtmp" + std::to_string(slot));
      dir_.Write("D/" + held.back(), "another rewrite");
      rewrites.push_back(std::make_unique<LockHolder>(dir_.File("D/" + held.back()), true, -1));
    }
    EXPECT_EQ(plat::DosReplaceFile("D\\RECORD", "new"), plat::kDosOk);
    EXPECT_EQ(dir_.Read("D/RECORD"), "new");
    held.insert(held.begin(), "RECORD");
    EXPECT_EQ(Entries(dir_.File("D")), held);
    rewrites.clear();
  }
}

// A leftover of a stranger (root's rewrites give the record's owner its file, so that owner's
// count as ours) is no leftover of ours.
TEST_F(AtomicFileTest, AStrangersFileOfThePatternStays) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  dir_.Write("D/RECORD", "old");
  dir_.Write("D/RECORD.kvtmp0", "theirs");
  ASSERT_EQ(chown(dir_.File("D/RECORD.kvtmp0").c_str(), UnusedUid(), UnusedUid()), 0);
  dir_.Write("D/RECORD.kvtmp1", "the record owner's");
  ASSERT_EQ(chown(dir_.File("D/RECORD.kvtmp1").c_str(), UnusedUid(1), UnusedUid(1)), 0);
  ASSERT_EQ(chown(dir_.File("D/RECORD").c_str(), UnusedUid(1), UnusedUid(1)), 0);
  plat::DosRemoveLeftovers("D\\RECORD");
  EXPECT_EQ(Entries(dir_.File("D")), (std::vector<std::string>{"RECORD", "RECORD.kvtmp0"}));
}

}  // namespace
