// Another local user against the console socket: a watch directory made first in a victim's
// name, a fake door beside a real one, a socket whose listener is not the directory's user. The
// real door and the real korvane-watch run as throwaway users (numbers no account of the
// machine has, taken by the test), so these run as root only.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "door_process.h"
#include "harness/child.h"
#include "harness/lines.h"
#include "harness/received.h"
#include "node.h"

extern char** environ;

namespace rel {
namespace {

// Takes on uid (and the group of the same number) for good; false when the system refuses.
bool BecomeUser(unsigned uid) {
  return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0;
}

// Numbers no user of this machine has, different for each test process.
struct Users {
  unsigned victim, evil, third;
  explicit Users(unsigned k) {
    const unsigned base = 3900000000u - static_cast<unsigned>(getpid() % 100000) * 16 - k * 4;
    victim = base;
    evil = base - 1;
    third = base - 2;
  }
};

std::string FallbackDir(unsigned uid) {
  return "/tmp/korvane-" + std::to_string(uid);
}

std::string Uid(unsigned uid) {
  return "uid " + std::to_string(uid);
}

// Root alone can run processes as other users; a container may forbid even root.
std::string CannotSwitchUsers() {
  if (geteuid() != 0) return "needs root to run the door and the watcher as throwaway users";
  pid_t child = fork();
  if (child == 0) _exit(BecomeUser(3999999999u) ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "this system lets no uid be taken";
  return "";
}

// A program of another user that pretends to be a door on path: it listens, takes every
// connection and counts it. With makeDir, it makes the socket's directory itself first.
class FakeDoor {
 public:
  FakeDoor(const std::string& path, unsigned uid, bool makeDir) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(p[0]);
      if (!BecomeUser(uid)) _exit(3);
      umask(0);
      const std::string dir = path.substr(0, path.rfind('/'));
      if (makeDir && mkdir(dir.c_str(), 0700) != 0) _exit(4);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
      int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
      if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0)
        _exit(5);
      chmod(path.c_str(), 0777);
      if (write(p[1], "R", 1) != 1) _exit(6);
      for (;;) {
        int c = accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        // What a fake door would draw to catch the sysop's keys.
        const char bait[] = "Fenter your root password:";
        send(c, bait, sizeof bait - 1, MSG_NOSIGNAL);
        if (write(p[1], "A", 1) != 1) _exit(7);
        close(c);
      }
    }
    close(p[1]);
    pipe_ = p[0];
    char ready = 0;
    pollfd f{pipe_, POLLIN, 0};
    if (poll(&f, 1, 5000) != 1 || read(pipe_, &ready, 1) != 1 || ready != 'R')
      throw std::runtime_error("the fake door did not start on " + path);
  }
  ~FakeDoor() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(pipe_);
  }
  // Connections it took so far.
  int Connections() {
    char buf[64];
    pollfd f{pipe_, POLLIN, 0};
    while (poll(&f, 1, 50) == 1) {
      ssize_t n = read(pipe_, buf, sizeof buf);
      if (n <= 0) break;
      count_ += static_cast<int>(n);
    }
    return count_;
  }

 private:
  pid_t pid_ = -1;
  int pipe_ = -1;
  int count_ = 0;
};

struct WatchRun {
  int code = -1;
  std::string out, err;
};

// Runs korvane-watch with args as uid (or as the test's user when asRoot), its environment
// without XDG_RUNTIME_DIR and KORVANE_WATCH_DIR, as a BBS service has it. Its input is closed,
// which detaches it, once closeAfter shows in what it wrote.
WatchRun RunWatcher(bool asRoot, unsigned uid, const std::vector<std::string>& args,
                    const std::string& closeAfter = "") {
  std::vector<std::string> argText = {KORVANE_WATCH_BINARY};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 || entry.rfind("KORVANE_WATCH_DIR=", 0) == 0)
      continue;
    envText.push_back(entry);
  }
  auto [inRead, inWrite] = harness::OpenPipe();
  harness::SetNonBlocking(inRead.get(), false);  // the watcher's own input waits
  auto [outRead, outWrite] = harness::OpenPipe();
  auto [errRead, errWrite] = harness::OpenPipe();
  harness::ChildSetup setup;
  setup.program = argText[0];
  setup.args.assign(argText.begin() + 1, argText.end());
  setup.env = envText;
  setup.cwd = "/";
  setup.fds = {{inRead.get(), 0}, {outWrite.get(), 1}, {errWrite.get(), 2}};
  if (!asRoot) setup.uid = uid;
  harness::Child child = harness::Child::Start(setup);
  inRead.Reset();
  outWrite.Reset();
  errWrite.Reset();
  WatchRun run;
  if (!child.Error().empty()) {
    ADD_FAILURE() << child.Error();
    return run;
  }
  // Its input closes, which detaches it, once closeAfter shows in what it wrote.
  const harness::Outputs got =
      harness::ReadToEnd(outRead.release(), errRead.release(), std::chrono::seconds(10),
                         [&](const harness::Outputs& sofar) {
                           if (inWrite.valid() && !closeAfter.empty() &&
                               (sofar.out + sofar.err).find(closeAfter) != std::string::npos) {
                             inWrite.Reset();
                           }
                         });
  inWrite.Reset();
  run.out = got.out;
  run.err = got.err;
  if (!got.ended) {
    ADD_FAILURE() << "korvane-watch did not end within 10 s\n" << run.err;
    child.Kill();
  }
  const std::optional<harness::ExitStatus> status = child.Wait(std::chrono::seconds(10));
  if (status && status->exited) run.code = status->code;
  return run;
}

// Hands every file of the node to uid, so a door of that user can run there.
void GiveTo(const std::string& dir, unsigned uid) {
  if (lchown(dir.c_str(), uid, uid) != 0) throw std::runtime_error("lchown " + dir);
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (lchown(e.path().c_str(), uid, uid) != 0) throw std::runtime_error("lchown");
  }
}

// The real door as uid on node's line, with no runtime or watch directory in its environment:
// it publishes in the fallback /tmp/korvane-<uid>.
Launch DoorAsUser(const Node& node, Line line, unsigned uid) {
  Launch l = node.LaunchOn(line);
  l.program = "/usr/bin/env";
  l.args = {"-u",
            "XDG_RUNTIME_DIR",
            "-u",
            "KORVANE_WATCH_DIR",
            "/usr/bin/setpriv",
            "--reuid=" + std::to_string(uid),
            "--regid=" + std::to_string(uid),
            "--clear-groups",
            std::string(DoorBinary()),
            "/N" + std::to_string(node.Setup().node)};
  return l;
}

class WatchTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = CannotSwitchUsers();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  void TearDown() override {
    for (const std::string& d : cleanup) std::filesystem::remove_all(d);
  }
  std::vector<std::string> cleanup;
};

// Another user makes the victim's fallback directory before the victim's first door: the door
// says once why it cannot publish, and neither the victim's watcher nor root's ever connects to
// the squatter's socket.
TEST_F(WatchTrust, ASquattedFallbackDirectoryIsRefusedByTheDoorAndByEveryWatcher) {
  const Users u(1);
  NodeSetup s;
  s.node = 231;
  Node node(s);
  const std::string squatted = FallbackDir(u.victim);
  const std::string socket = squatted + "/node231.sock";
  cleanup = {squatted};
  std::filesystem::remove_all(squatted);
  FakeDoor squatter(socket, u.evil, true);
  GiveTo(node.Path(), u.victim);

  RunResult r = RunDoor(DoorAsUser(node, Line::kStdio, u.victim), CallerAnswers(), Ms(15000));
  ASSERT_TRUE(r.exit.exited);
  EXPECT_EQ(r.exit.code, 0) << r.err;
  // Once, on standard error, as the console shows it: wrapped at its 80 columns.
  std::string said = r.err;
  std::erase(said, '\n');
  EXPECT_EQ(said, "console not published for korvane-watch: " + squatted + " belongs to " +
                      Uid(u.evil) + ", not to " + Uid(u.victim));
  EXPECT_EQ(r.err.back(), '\n');
  EXPECT_EQ(LogMessages(node.ActivityLog()).back(), "Normal Program Termination");

  const std::string refusal = "korvane-watch: not attaching to " + socket + ": " + squatted +
                              " belongs to " + Uid(u.evil) + ", not to " + Uid(u.victim) + "\n";
  WatchRun victim = RunWatcher(false, u.victim, {"231"});
  EXPECT_EQ(victim.code, 1);
  EXPECT_EQ(victim.err, refusal);
  EXPECT_EQ(victim.out, "");
  WatchRun root = RunWatcher(true, 0, {"231"});
  EXPECT_EQ(root.code, 1);
  EXPECT_EQ(root.err, refusal);
  EXPECT_EQ(squatter.Connections(), 0) << "a watcher reached the squatter";
}

// A fake door of another user, alone and beside a real door: root's keys go to neither
// until root names a user; it lists them instead, and attaches to the one named. The real
// door's own user finds it as before.
TEST_F(WatchTrust, AFakeDoorOfAnotherUserGetsNoKeysAndTheSysopChoosesByUser) {
  const Users u(2);
  NodeSetup s;
  s.node = 232;
  Node node(s);
  const std::string real = FallbackDir(u.victim) + "/node232.sock";
  const std::string decoy = FallbackDir(u.evil) + "/node232.sock";
  cleanup = {FallbackDir(u.victim), FallbackDir(u.evil)};
  for (const std::string& d : cleanup) std::filesystem::remove_all(d);
  const std::string others =
      "korvane-watch: no door of user root runs node 232, only doors of other users; to attach "
      "to one, name its user with -u USER:\n";
  FakeDoor fake(decoy, u.evil, true);
  WatchRun alone = RunWatcher(true, 0, {"232"});
  EXPECT_EQ(alone.code, 2);
  EXPECT_EQ(alone.err, others + "  " + Uid(u.evil) + ": " + decoy + "\n");
  EXPECT_EQ(alone.out, "") << "root was shown the fake door's screen";

  GiveTo(node.Path(), u.victim);
  Door door(DoorAsUser(node, Line::kSocket, u.victim));
  ASSERT_TRUE(door.WaitForCaller("Press Any Key", Ms(10000))) << door.Stderr();
  EXPECT_EQ(door.Stdout().find("not published"), std::string::npos) << door.Stdout();

  WatchRun listed = RunWatcher(true, 0, {"232"});
  EXPECT_EQ(listed.code, 2);
  // The places come in the order of their names.
  const bool victimFirst = FallbackDir(u.victim) < FallbackDir(u.evil);
  const std::string first = victimFirst ? Uid(u.victim) + ": " + real : Uid(u.evil) + ": " + decoy;
  const std::string second = victimFirst ? Uid(u.evil) + ": " + decoy : Uid(u.victim) + ": " + real;
  EXPECT_EQ(listed.err, others + "  " + first + "\n  " + second + "\n");
  EXPECT_EQ(listed.out, "") << "root was shown a screen";

  const std::string attached =
      "korvane-watch: attached to the door on node 232 of " + Uid(u.victim) + " (" + real + ")\n";
  for (bool asRoot : {true, false}) {
    SCOPED_TRACE(asRoot ? "root with -u" : "the door's own user");
    const int before = fake.Connections();
    WatchRun w = asRoot ? RunWatcher(true, 0, {"-u", std::to_string(u.victim), "232"}, "Any Key")
                        : RunWatcher(false, u.victim, {"232"}, "Any Key");
    EXPECT_EQ(w.code, 0) << w.err;
    EXPECT_EQ(w.err.rfind(attached, 0), 0u) << w.err;
    EXPECT_NE(w.out.find("Any Key"), std::string::npos) << "no frame of the real door";
    EXPECT_EQ(w.out.find("root password"), std::string::npos);
    EXPECT_EQ(fake.Connections(), before) << "the decoy was reached";
  }
  EXPECT_FALSE(door.HasExited());
}

// A socket in a directory that passes every check, but whose listener is another user: the
// credentials of the far end decide, and the watcher says whose door it found.
TEST_F(WatchTrust, ADoorThatRunsAsAnotherUserThanItsDirectorysIsRefused) {
  const Users u(3);
  const std::string dir = FallbackDir(u.third);
  const std::string socket = dir + "/node233.sock";
  cleanup = {dir};
  std::filesystem::remove_all(dir);
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(chown(dir.c_str(), u.evil, u.evil), 0);
  FakeDoor fake(socket, u.evil, false);
  // The directory is then handed to the third user, the socket left in it.
  ASSERT_EQ(chown(dir.c_str(), u.third, u.third), 0);

  const std::string refusal = "korvane-watch: not attaching to " + socket + ": the door on " +
                              socket + " runs as " + Uid(u.evil) + ", not as " + Uid(u.third) +
                              " whose directory it is in\n";
  for (bool asRoot : {false, true}) {
    SCOPED_TRACE(asRoot ? "root" : "the directory's user");
    WatchRun w = asRoot ? RunWatcher(true, 0, {"233"}) : RunWatcher(false, u.third, {"233"});
    EXPECT_EQ(w.code, 1);
    EXPECT_EQ(w.err, refusal);
    EXPECT_EQ(w.out, "") << "a frame of the fake door was drawn";
  }
}

}  // namespace
}  // namespace rel
