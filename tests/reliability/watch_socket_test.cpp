// The console socket a door publishes for korvane-watch must never hold up a door: another
// program may sit on the node's socket name, alive but not answering.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "door_process.h"
#include "node.h"

namespace rel {
namespace {

// A listener on node 1's socket that never accepts, its queue of connections already full: a
// door that hung, or was stopped, while it published its console.
struct SilentListener {
  int fd = -1;
  std::vector<int> queued;
  explicit SilentListener(const std::string& runtimeDir) {
    const std::string dir = runtimeDir + "/korvane";
    mkdir(dir.c_str(), 0700);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = dir + "/node1.sock";
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0)
      throw std::runtime_error("cannot listen on " + path);
    for (int i = 0; i < 64; ++i) {
      int c = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(c);
        break;
      }
      queued.push_back(c);
    }
  }
  ~SilentListener() {
    for (int c : queued) close(c);
    close(fd);
  }
};

TEST(WatchSocket, SilentProgramOnTheNodesSocketDoesNotHoldUpTheDoor) {
  Node node;
  TempDir runtime(false);
  SilentListener listener(runtime.path);
  ASSERT_FALSE(listener.queued.empty());
  Launch l = node.LaunchOn(Line::kSocket);
  l.env = {"XDG_RUNTIME_DIR=" + runtime.path};
  RunResult r = RunDoor(l, CallerAnswers(), Ms(8000));
  ASSERT_TRUE(r.exit.exited) << "the door hung at its start";
  EXPECT_EQ(r.exit.code, 0);
  EXPECT_LT(r.elapsedMs, 6000);
  EXPECT_EQ(LogMessages(node.ActivityLog()).back(), "Normal Program Termination");
}

}  // namespace
}  // namespace rel
