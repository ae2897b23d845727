#include "platform/watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/view.h"
#include "platform/watch_client.h"
#include "tempdir.h"

namespace {

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldRuntime_ = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    setenv("XDG_RUNTIME_DIR", dir_.path.c_str(), 1);
    plat::UseManualClock(plat::Date{1999, 3, 21}, plat::TimeOfDay{14, 5, 0, 0});
    plat::ConsoleReset();
    plat::KeyboardReset();
    ASSERT_TRUE(plat::WatchPublish(7));
  }
  void TearDown() override {
    plat::WatchStop();
    if (oldRuntime_.empty()) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
    }
  }

  static int Connect() {
    std::string path = plat::WatchSocketPath(7);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  static std::string Receive(int fd) {
    std::string msg(plat::kWatchFrameSize + 8, '\0');
    ssize_t n = recv(fd, msg.data(), msg.size(), MSG_DONTWAIT);
    msg.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return msg;
  }

  TempDir dir_{false};
  std::string oldRuntime_;
};

TEST_F(WatchTest, SocketIsPrivateToTheDoorsUser) {
  struct stat st {};
  ASSERT_EQ(stat(plat::WatchDirectory().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(plat::WatchSocketPath(7).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(WatchTest, WatcherGetsFramesOnlyWhenTheConsoleChanges) {
  int fd = Connect();
  ASSERT_GE(fd, 0);
  plat::WatchService();
  ASSERT_EQ(plat::WatchCount(), 1);
  std::string frame = Receive(fd);
  ASSERT_EQ(frame.size(), plat::kWatchFrameSize);
  EXPECT_EQ(frame[0], 'F');

  plat::WatchService();
  EXPECT_TRUE(Receive(fd).empty()) << "nothing changed, nothing sent";

  plat::PutCell(3, 2, 'X', 0x1E);
  plat::WatchService();
  frame = Receive(fd);
  ASSERT_EQ(frame.size(), plat::kWatchFrameSize);
  std::size_t cell = 1 + ((2 - 1) * 80 + (3 - 1)) * 2;
  EXPECT_EQ(frame[cell], 'X');
  EXPECT_EQ(static_cast<unsigned char>(frame[cell + 1]), 0x1E);
  EXPECT_EQ(frame[plat::kWatchFrameSize - 2], 1) << "the only watcher has the keyboard";
  close(fd);
}

TEST_F(WatchTest, OnlyTheFirstWatcherTypesAndTheNextTakesOverWhenItLeaves) {
  int first = Connect();
  int second = Connect();
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  plat::WatchService();
  ASSERT_EQ(plat::WatchCount(), 2);
  EXPECT_EQ(Receive(second)[plat::kWatchFrameSize - 2], 0);

  std::string keys = "Ka";
  send(second, keys.data(), keys.size(), 0);
  plat::WatchService();
  EXPECT_FALSE(plat::KeyPressed()) << "a watcher without the keyboard is ignored";

  send(first, "Kb", 2, 0);
  plat::WatchService();
  ASSERT_TRUE(plat::KeyPressed());
  EXPECT_EQ(plat::ReadKey(), 'b');

  close(first);
  plat::WatchService();
  EXPECT_EQ(plat::WatchCount(), 1);
  plat::WatchService();
  std::string frame = Receive(second);
  while (!frame.empty() && frame.size() == plat::kWatchFrameSize &&
         frame[plat::kWatchFrameSize - 2] == 0) {
    frame = Receive(second);
  }
  ASSERT_EQ(frame.size(), plat::kWatchFrameSize);
  EXPECT_EQ(frame[plat::kWatchFrameSize - 2], 1) << "the keyboard passed to the next watcher";
  close(second);
}

TEST_F(WatchTest, AltKeysFromTheWatcherAreDecodedLikeTheLocalTerminal) {
  int fd = Connect();
  ASSERT_GE(fd, 0);
  plat::WatchService();
  send(fd,
       "K\x1b"
       "z",
       3, 0);
  plat::WatchService();
  ASSERT_TRUE(plat::KeyPressed());
  EXPECT_EQ(plat::ReadKey(), 0);
  EXPECT_EQ(plat::ReadKey(), plat::kScanAltZ);
  close(fd);
}

TEST_F(WatchTest, KeysFromTheWatcherEndTheIdleWaitAtOnce) {
  int fd = Connect();
  ASSERT_GE(fd, 0);
  plat::UseRealClock();
  plat::IdleWait(0);  // accepts the watcher
  ASSERT_EQ(plat::WatchCount(), 1);
  send(fd, "Kq", 2, 0);
  std::uint64_t before = plat::MonotonicMs();
  plat::IdleWait(1000);  // the flush reads the key; the wait must not sit on it
  EXPECT_LT(plat::MonotonicMs() - before, 200u);
  EXPECT_TRUE(plat::KeyPressed());
  close(fd);
}

// A watcher that floods keys: one service reads a bounded number of its messages and the
// keyboard's queue stays bounded; the rest waits in the socket, and the door goes on.
TEST_F(WatchTest, AFloodOfKeysIsReadInBoundedStepsIntoABoundedQueue) {
  int fd = Connect();
  ASSERT_GE(fd, 0);
  plat::WatchService();
  ASSERT_EQ(plat::WatchCount(), 1);
  const std::string message = "K" + std::string(200, 'x');
  int sent = 0;
  while (send(fd, message.data(), message.size(), MSG_DONTWAIT) > 0) ++sent;
  ASSERT_GT(sent, 20) << "the socket holds a flood";
  plat::WatchService();
  std::size_t queued = 0;
  while (plat::KeyPressed()) {
    plat::ReadKey();
    ++queued;
  }
  EXPECT_GT(queued, 0u);
  EXPECT_LE(queued, 256u) << "the key queue grew without bound";
  // What was not read waits for the next service.
  plat::WatchService();
  EXPECT_TRUE(plat::KeyPressed());
  close(fd);
}

// A sysop who attaches while the door pauses (a splash waits seconds) sees the screen at once.
TEST_F(WatchTest, AWatcherIsServedDuringAPause) {
  plat::UseRealClock();
  pid_t child = fork();
  if (child == 0) {
    usleep(50000);
    int fd = Connect();
    if (fd < 0) _exit(3);
    std::uint64_t start = plat::MonotonicMs();
    for (;;) {
      if (Receive(fd).size() == plat::kWatchFrameSize) break;
      if (plat::MonotonicMs() - start > 500) _exit(4);
      usleep(2000);
    }
    _exit(plat::MonotonicMs() - start < 300 ? 0 : 5);
  }
  plat::Delay(900);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no connection, 4/5: no frame during the pause";
}

TEST_F(WatchTest, PeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // Open the way on purpose, so only the credential check stands between them.
  chmod(dir_.path.c_str(), 0755);
  chmod(plat::WatchDirectory().c_str(), 0755);
  chmod(plat::WatchSocketPath(7).c_str(), 0777);
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    int fd = Connect();
    if (fd < 0) _exit(4);
    char buf[16];
    // The door says why and closes the connection, without a frame.
    bool told = false;
    for (int i = 0; i < 200; ++i) {
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) _exit(told ? 0 : 7);
      if (n == 2 && buf[0] == static_cast<char>(plat::kWatchRefused) &&
          buf[1] == static_cast<char>(plat::kRefusedUser) && !told) {
        told = true;
        continue;
      }
      if (n > 0) _exit(5);
      usleep(5000);
    }
    _exit(6);
  }
  int status = 0;
  for (int i = 0; i < 400 && waitpid(child, &status, WNOHANG) == 0; ++i) {
    plat::WatchService();
    usleep(2500);
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(plat::WatchCount(), 0);
}

TEST_F(WatchTest, AWatcherBeyondTheLastPlaceIsToldSo) {
  std::vector<int> fds;
  for (int i = 0; i < 8; ++i) {
    fds.push_back(Connect());
    ASSERT_GE(fds.back(), 0);
    plat::WatchService();
  }
  ASSERT_EQ(plat::WatchCount(), 8);
  int late = Connect();
  ASSERT_GE(late, 0);
  plat::WatchService();
  EXPECT_EQ(plat::WatchCount(), 8);
  std::string msg = Receive(late);
  EXPECT_EQ(msg, std::string({static_cast<char>(plat::kWatchRefused),
                              static_cast<char>(plat::kRefusedFull)}));
  char buf[8];
  EXPECT_EQ(recv(late, buf, sizeof buf, MSG_DONTWAIT), 0) << "the connection stays open";
  close(late);
  for (int fd : fds) close(fd);
}

// The watcher shows the cursor as the sysop's own screen does, for every BIOS cursor shape.
TEST_F(WatchTest, FrameCursorIsTheScreenViewsCursor) {
  struct Case {
    std::uint16_t shape;
    bool visible;
  };
  const Case cases[] = {{0x0607, true},  {0xFFFF, false}, {0x2607, false},
                        {0x2000, false}, {0x000F, true},  {0x1F1F, true}};
  int fd = Connect();
  ASSERT_GE(fd, 0);
  plat::GotoXY(12, 5);
  for (const Case& c : cases) {
    plat::SetCursorShape(c.shape);
    plat::WatchService();
    std::string frame = Receive(fd);
    ASSERT_EQ(frame.size(), plat::kWatchFrameSize) << std::hex << c.shape;
    EXPECT_EQ(frame[plat::kWatchFrameSize - 5], 12);
    EXPECT_EQ(frame[plat::kWatchFrameSize - 4], 5);
    EXPECT_EQ(frame[plat::kWatchFrameSize - 3] != 0, c.visible) << "shape " << std::hex << c.shape;
    EXPECT_EQ(frame[plat::kWatchFrameSize - 3] != 0, plat::CaptureFrame().cursorVisible)
        << "shape " << std::hex << c.shape;
  }
  close(fd);
}

TEST_F(WatchTest, StopRemovesTheSocketAndAStaleOneIsReplaced) {
  std::string path = plat::WatchSocketPath(7);
  plat::WatchStop();
  EXPECT_NE(access(path.c_str(), F_OK), 0);

  // A door killed with SIGKILL leaves its socket file behind.
  int stale = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(stale);
  EXPECT_TRUE(plat::WatchPublish(7));
  int fd = Connect();
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
}

TEST_F(WatchTest, ASecondDoorOnTheSameNodeDoesNotStealALiveSocket) {
  std::string path = plat::WatchSocketPath(7);
  plat::WatchStop();
  // Another door is publishing node 7 and answering on it.
  int other = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(other, 4), 0);
  EXPECT_FALSE(plat::WatchPublish(7));
  int fd = Connect();
  EXPECT_GE(fd, 0) << "the other door's socket is still there";
  if (fd >= 0) close(fd);
  close(other);
  unlink(path.c_str());
}

}  // namespace

namespace {

// Where the watcher looks: a directory named for the purpose first; for root, the one door of
// the node among the users' directories when the usual place has none.
TEST(WatchSocketPlace, NamedDirectoryAndRootsSearch) {
  TempDir dir(false);
  const char* oldNamed = std::getenv("KORVANE_WATCH_DIR");
  setenv("KORVANE_WATCH_DIR", dir.path.c_str(), 1);
  EXPECT_EQ(plat::WatchSocketPath(4), dir.path + "/node4.sock");
  unsetenv("KORVANE_WATCH_DIR");

  if (geteuid() == 0 && !std::getenv("XDG_RUNTIME_DIR")) {
    // A door run by another user publishes under /tmp/korvane-<uid>.
    const std::string users = "/tmp/korvane-" + std::to_string(4000000000u - getpid());
    ASSERT_EQ(mkdir(users.c_str(), 0700), 0);
    const std::string sock = users + "/node251.sock";
    int fd = open(sock.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    if (access(plat::WatchSocketPath(251).c_str(), F_OK) != 0) {
      EXPECT_EQ(plat::FindWatchSocket(251), sock);
    }
    unlink(sock.c_str());
    rmdir(users.c_str());
  }
  if (oldNamed) setenv("KORVANE_WATCH_DIR", oldNamed, 1);
}

}  // namespace
