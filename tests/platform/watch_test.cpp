#include "platform/watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/time_source.h"
#include "platform/view.h"
#include "platform/waits.h"
#include "platform/watch_client.h"
#include "platform/watch_dir.h"
#include "reset.h"
#include "tempdir.h"

namespace {

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldRuntime_ = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    setenv("XDG_RUNTIME_DIR", dir_.path.c_str(), 1);
    // Every module as at program start: the keys of an earlier test's watcher leave a wake
    // that would end this test's first idle wait at once.
    ResetAll();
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

// The next test starts with no socket and no watcher: the watch registers its reset.
TEST_F(WatchTest, ResetAllTakesTheSocketAndTheWatchersAway) {
  const int fd = Connect();
  ASSERT_GE(fd, 0);
  plat::WatchService();
  ASSERT_EQ(plat::WatchCount(), 1);
  ResetAll();
  EXPECT_EQ(plat::WatchCount(), 0);
  struct stat st {};
  EXPECT_NE(stat(plat::WatchSocketPath(7).c_str(), &st), 0);
  EXPECT_EQ(plat::IdleFd(plat::kIdleWatch), -1);
  EXPECT_EQ(plat::IdleFd(plat::kIdleWatcherKeys), -1);
  close(fd);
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

// A watcher that was slow to read has the newest screen as soon as its socket has room again,
// although the door sleeps on and nothing on the console changes any more.
TEST_F(WatchTest, ABehindWatcherGetsTheNewestFrameWhileTheDoorSleeps) {
  int fd = Connect();
  ASSERT_GE(fd, 0);
  const std::size_t cell = 1 + ((2 - 1) * 80 + (3 - 1)) * 2;
  for (int round = 0; round < 2000; ++round) {  // the watcher reads nothing: its socket fills
    plat::PutCell(3, 2, static_cast<std::uint8_t>('a' + round % 26), 0x07);
    plat::WatchService();
  }
  plat::PutCell(3, 2, '#', 0x07);
  plat::WatchService();

  std::atomic<bool> waitOver{false};
  std::string last;
  std::thread watcher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    while (!waitOver) {
      std::string frame = Receive(fd);
      if (frame.size() == plat::kWatchFrameSize) {
        last = std::move(frame);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  });
  plat::UseRealClock();
  plat::IdleWait(1500);
  waitOver = true;
  watcher.join();
  plat::UseManualClock(plat::Date{1999, 3, 21}, plat::TimeOfDay{14, 5, 0, 0});
  ASSERT_EQ(last.size(), plat::kWatchFrameSize);
  EXPECT_EQ(last[cell], '#') << "the watcher was left with an old screen";
  close(fd);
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

// Sets an environment variable for the life of the object, and puts the old value back.
struct ScopedEnv {
  std::string name;
  std::string old;
  bool had = false;
  ScopedEnv(const char* n, const char* value) : name(n) {
    const char* v = std::getenv(n);
    had = v != nullptr;
    if (had) old = v;
    if (value) {
      setenv(n, value, 1);
    } else {
      unsetenv(n);
    }
  }
  ~ScopedEnv() {
    if (had) {
      setenv(name.c_str(), old.c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
};

// A number no user of this machine has, different for each test process.
unsigned ThrowawayUid(unsigned k) {
  return 4000000000u - static_cast<unsigned>(getpid()) * 8 - k;
}

// The door publishes only in a directory of its own user's that nobody else can enter, and says
// why it does not.
TEST(WatchSocketPlace, TheDoorPublishesOnlyInAPrivateDirectoryOfItsOwnAndSaysWhyNot) {
  TempDir base(false);
  const std::string w = base.path + "/w";
  struct Case {
    const char* name;
    std::string dir;
    std::function<void()> make;
    std::string why;  // empty: published
    bool needsRoot = false;
  };
  const unsigned other = ThrowawayUid(0);
  const Case cases[] = {
      {"made by the door", w, [] {}, ""},
      {"private already", w, [&] { mkdir(w.c_str(), 0700); }, ""},
      {"a link to a private directory", w,
       [&] {
         mkdir((base.path + "/real").c_str(), 0700);
         symlink((base.path + "/real").c_str(), w.c_str());
       },
       w + " is a symbolic link, not a directory"},
      {"open to others", w,
       [&] {
         mkdir(w.c_str(), 0700);
         chmod(w.c_str(), 0755);
       },
       w + " is open to other users (mode 0755, not 0700)"},
      {"a file", w, [&] { base.Write("w", "x"); }, w + " is not a directory"},
      {"no parent", base.path + "/missing/w", [] {},
       "cannot make " + base.path + "/missing/w: No such file or directory"},
      {"another user's", w,
       [&] {
         mkdir(w.c_str(), 0700);
         if (chown(w.c_str(), other, other) != 0) ADD_FAILURE() << "chown";
       },
       w + " belongs to uid " + std::to_string(other) + ", not to " + plat::UserLabel(geteuid()),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) continue;
    std::filesystem::remove_all(base.path + "/w");
    std::filesystem::remove_all(base.path + "/real");
    c.make();
    ScopedEnv named("KORVANE_WATCH_DIR", c.dir.c_str());
    std::string why = "unchanged";
    EXPECT_EQ(plat::WatchPublish(3, &why), c.why.empty());
    if (!c.why.empty()) {
      EXPECT_EQ(why, c.why);
      EXPECT_NE(access((c.dir + "/node3.sock").c_str(), F_OK), 0) << "a socket was made";
    } else {
      EXPECT_EQ(why, "unchanged");
      plat::WatchStop();
    }
  }
}

// The names in the door's messages come from the passwd file's own lines: the first line whose
// third field is the uid, as written, and only a line with a name.
TEST(WatchUserNames, TheNameIsTheFirstLineWhoseUidFieldIsTheUid) {
  struct Case {
    const char* name;
    std::string passwd;
    unsigned uid;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a plain line", "root:x:0:0:root:/root:/bin/sh\nbbs:x:1001:1001::/home/bbs:/bin/sh\n", 1001,
       "bbs"},
      {"the last line without its newline", "root:x:0:0::/root:/bin/sh\nbbs:x:1001:1001::/:", 1001,
       "bbs"},
      {"a longer or shorter number is not the uid",
       "a:x:10010:1::/:\nb:x:100:1::/:\nc:x:01001:1::/:\nd:x:1001:1::/:\n", 1001, "d"},
      {"the first of two lines wins", "first:x:7:7::/:\nsecond:x:7:7::/:\n", 7, "first"},
      {"the uid in another field is no match", "gid:x:5:1001::/:\nuid:x:1001:5::/:\n", 1001, "uid"},
      {"a line without a name is skipped", ":x:42:42::/:\nlate:x:42:42::/:\n", 42, "late"},
      {"short and empty lines are skipped", "\njunk\nalso:x\nok:x:3:3::/:\n", 3, "ok"},
      {"a uid that is the last field", "tail:x:9\n", 9, "tail"},
      {"no line for the uid", "root:x:0:0::/:\n", 1001, ""},
      {"an empty file", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plat::UserNameIn(c.passwd, c.uid), c.expected);
  }
}

// On this machine the label agrees with the name services for a user /etc/passwd lists, and a
// uid without a line is shown as its number.
TEST(WatchUserNames, TheLabelNamesAUserOfThePasswdFileAndNumbersOneWithout) {
  const passwd* root = getpwuid(0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(plat::UserLabel(0), std::string("user ") + root->pw_name);
  const unsigned unused = ThrowawayUid(6);
  EXPECT_EQ(plat::UserLabel(unused), "uid " + std::to_string(unused));
}

// A socket beside a live door's of the same node is never taken over, and the door says so.
TEST(WatchSocketPlace, ALiveSocketOfTheNodeIsNamedAsTheReason) {
  TempDir base(false);
  ScopedEnv named("KORVANE_WATCH_DIR", base.path.c_str());
  chmod(base.path.c_str(), 0700);
  ASSERT_TRUE(plat::WatchPublish(9));
  const std::string path = plat::WatchSocketPath(9);
  // A second door of the node: this process's own socket is alive.
  int fd = -1;
  EXPECT_EQ(plat::ListenOnWatchSocket(path, fd),
            "another door is running on this node's socket " + path);
  EXPECT_EQ(fd, -1);
  plat::WatchStop();
}

// Where root's watcher looks, and what it trusts: each user's place is trusted only as that
// user's own: a private directory of the user the name gives, with a socket in it.
TEST(WatchSocketPlace, RootConsidersEveryUsersPlaceAndTrustsOnlyTheirOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make directories of other users";
  ScopedEnv named("KORVANE_WATCH_DIR", nullptr);
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  const int node = 200 + static_cast<int>(getpid() % 50);
  const std::string sock = "/node" + std::to_string(node) + ".sock";
  struct Place {
    const char* name;
    unsigned uid;    // the name's
    unsigned owner;  // the directory's
    mode_t mode;
    bool socket;  // a socket in it, else a plain file
    std::string fault;
  };
  std::vector<Place> places;
  auto dirOf = [](unsigned uid) { return "/tmp/korvane-" + std::to_string(uid); };
  const unsigned a = ThrowawayUid(1), b = ThrowawayUid(2), c = ThrowawayUid(3), d = ThrowawayUid(4),
                 e = ThrowawayUid(5);
  places.push_back({"the user's own", a, a, 0700, true, ""});
  places.push_back(
      {"squatted", b, e, 0700, true,
       dirOf(b) + " belongs to uid " + std::to_string(e) + ", not to uid " + std::to_string(b)});
  places.push_back(
      {"open", c, c, 0777, true, dirOf(c) + " is open to other users (mode 0777, not 0700)"});
  places.push_back(
      {"a file for a socket", d, d, 0700, false, dirOf(d) + sock + " is not a socket"});
  std::vector<int> listeners;
  for (const Place& p : places) {
    const std::string dir = dirOf(p.uid);
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
    if (p.socket) {
      int fd = -1;
      ASSERT_EQ(plat::ListenOnWatchSocket(dir + sock, fd), "");
      listeners.push_back(fd);
    } else {
      int fd = open((dir + sock).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      close(fd);
    }
    ASSERT_EQ(chown(dir.c_str(), p.owner, p.owner), 0);
    ASSERT_EQ(chmod(dir.c_str(), p.mode), 0);
  }
  // A link in a user's place, to the good directory.
  const std::string linked = dirOf(ThrowawayUid(6));
  ASSERT_EQ(symlink(dirOf(a).c_str(), linked.c_str()), 0);

  std::vector<plat::WatchCandidate> found = plat::FindWatchCandidates(node);
  auto lookUp = [&](const std::string& path) -> const plat::WatchCandidate* {
    for (const plat::WatchCandidate& w : found)
      if (w.path == path) return &w;
    return nullptr;
  };
  for (const Place& p : places) {
    SCOPED_TRACE(p.name);
    const plat::WatchCandidate* w = lookUp(dirOf(p.uid) + sock);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->owner, p.uid);
    EXPECT_EQ(w->fault, p.fault);
    EXPECT_FALSE(w->missing);
  }
  const plat::WatchCandidate* l = lookUp(linked + sock);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->fault, linked + " is a symbolic link, not a directory");
  EXPECT_EQ(found.front().path, "/run/korvane" + sock) << "root's own place comes first";

  for (int fd : listeners) close(fd);
  unlink(linked.c_str());
  for (const Place& p : places) std::filesystem::remove_all(dirOf(p.uid));
}

}  // namespace
