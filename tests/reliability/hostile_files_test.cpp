// Files another local user may have planted, and disks that fill: no link, FIFO or device turns
// the door against its own machine, and no log is left with half a line.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "door_process.h"
#include "node.h"
#include "users.h"

namespace rel {
namespace {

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

// A full tmpfs under the node's logs, with room for only part of the next entry in the last
// page of ACTIVITY.LOG; unmounted before the node's directory goes.
struct FullLogDirectory {
  std::string point;
  bool mounted = false;
  int error = 0;
  explicit FullLogDirectory(const Node& node, const std::string& log) : point(node.File("LOGS")) {
    if (mount("tmpfs", point.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
      error = errno;
      return;
    }
    mounted = true;
    node.Write("LOGS/ACTIVITY.LOG", log);
    std::ofstream filler(node.File("LOGS/FILLER"), std::ios::binary);
    const std::string block(512, 'F');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
           filler.flush()) {
    }
  }
  void MakeRoom() const { std::filesystem::remove(point + "/FILLER"); }
  ~FullLogDirectory() {
    if (mounted) umount2(point.c_str(), MNT_DETACH);
  }
};

// The disk fills in the middle of an entry: the door ends with the write error and the log is
// as it was; once there is room again, the next run's lines are whole.
TEST(FullDisk, LogEntryCutShortIsTakenBackAndTheNextRunsLinesAreWhole) {
  Node node;
  // A header and one entry, 20 bytes short of a page: the next entry fits only in part.
  std::string old = kRule + "\r\n  KORVANE Activity Log Created on 03-20-99\r\n" + kRule +
                    "\r\n\r\n> 03-20-99 23:59:59 KORVAN  ";
  old += std::string(4096 - 20 - 2 - old.size(), 'x') + "\r\n";
  ASSERT_EQ(old.size(), 4076u);
  FullLogDirectory full(node, old);
  if (!full.mounted) GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(full.error);

  RunResult r = RunDoor(node.LaunchOn(Line::kSocket), CallerAnswers("Y"), Ms(20000));
  ASSERT_TRUE(r.exit.exited);
  EXPECT_EQ(r.exit.code, 101);
  EXPECT_NE(r.out.find("Runtime error 101"), std::string::npos) << r.out;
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

}  // namespace
}  // namespace rel
