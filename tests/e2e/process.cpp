/*
 * Opens the lines a test needs and runs a program on the far end of them. The line functions
 * return owned descriptors that close on exec, so a child gets just those that Child::Start copies
 * to the numbers its setup names. Start forks, prepares the child in a fixed order and returns
 * once the program runs or the reason it could not is known. From then on Status is the usual
 * place where the child's end is collected; Running, Wait, Signal and Kill build on it and share
 * its stored result. Failures to open a line throw, while a failed exec is reported through
 * Error().
 */
#include "process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Exit code 10 gives exited true and code 10; death by SIGKILL leaves exited false and code -1,
// with signal 9.
ExitStatus Decode(int status) {
  ExitStatus out;
  if (WIFEXITED(status)) {
    out.exited = true;
    out.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signal = WTERMSIG(status);
  }
  return out;
}

}  // namespace

void Fd::Reset() {
  if (fd_ >= 0) close(fd_);
  // Forgetting the number keeps a later Reset or the destructor from closing a descriptor that has
  // since been given the same number.
  fd_ = -1;
}

Pty OpenPty(int rows, int cols) {
  Pty pty;
  pty.master = Fd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pty.master.valid()) Fail("posix_openpt");
  // The slave can be opened only after the master has been granted and unlocked.
  if (grantpt(pty.master.get()) != 0 || unlockpt(pty.master.get()) != 0) Fail("unlockpt");
  char name[128];
  if (ptsname_r(pty.master.get(), name, sizeof name) != 0) Fail("ptsname_r");
  pty.slavePath = name;
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ioctl(pty.master.get(), TIOCSWINSZ, &ws);
  pty.slave = Fd(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pty.slave.valid()) Fail("open pty slave");
  // Only the master is switched to non-blocking; the slave keeps the blocking reads a program
  // expects of a terminal.
  fcntl(pty.master.get(), F_SETFL, fcntl(pty.master.get(), F_GETFL) | O_NONBLOCK);
  return pty;
}

std::pair<Fd, Fd> OpenSocketPair() {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) Fail("socketpair");
  fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
  return {Fd(sv[0]), Fd(sv[1])};
}

std::pair<Fd, Fd> OpenTcpConnection() {
  int port = 0;
  Fd listener = ListenLoopback(port);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  Fd caller(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // One thread can do both ends: the kernel completes the connection from the listener's backlog,
  // so connect returns before accept4 is called.
  if (!caller.valid() ||
      connect(caller.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    Fail("connect to the loopback");
  }
  Fd bbs(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!bbs.valid()) Fail("accept");
  fcntl(caller.get(), F_SETFL, fcntl(caller.get(), F_GETFL) | O_NONBLOCK);
  return {std::move(caller), std::move(bbs)};
}

Fd ListenLoopback(int& port) {
  Fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) Fail("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // sin_port is still 0 here, so the kernel picks a free port; getsockname then overwrites addr
  // with the real one, in network byte order.
  if (bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener.get(), 1) != 0 ||
      getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    Fail("listen on the loopback");
  }
  port = ntohs(addr.sin_port);
  return listener;
}

Fd AcceptWithin(int listener, std::chrono::milliseconds bound) {
  pollfd p{listener, POLLIN, 0};
  // A timeout (0) and a failed poll (-1) both end in an invalid Fd, as does a failed accept4.
  if (poll(&p, 1, static_cast<int>(bound.count())) <= 0) return Fd();
  return Fd(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

std::pair<Fd, Fd> OpenPipe() {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) Fail("pipe2");
  fcntl(p[0], F_SETFL, fcntl(p[0], F_GETFL) | O_NONBLOCK);
  return {Fd(p[0]), Fd(p[1])};
}

bool WriteAll(int fd, std::string_view bytes) {
  // The second covers the whole call and is not renewed after a partial write.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // send serves sockets, where MSG_NOSIGNAL turns a vanished peer into an error instead of
    // SIGPIPE; terminals and pipes answer ENOTSOCK and are written with write.
    if (n < 0 && errno == ENOTSOCK) n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR) &&
        std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 10);
      continue;
    }
    return false;
  }
  return true;
}

std::string ExitStatus::Describe() const {
  if (exited) return "exit code " + std::to_string(code);
  if (signal) return std::string("killed by signal ") + strsignal(signal);
  return "still running";
}

Child::~Child() {
  Kill();
}

// The source's pid becomes -1, so its destructor neither kills nor reaps the child that now
// belongs here.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::move(other.status_)),
      error_(std::move(other.error_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Kill();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::move(other.status_);
    error_ = std::move(other.error_);
  }
  return *this;
}

Child Child::Start(const ChildSetup& setup) {
  // Everything the child needs is built before fork: after it only system calls run.
  std::vector<std::string> argStore;
  argStore.push_back(setup.program);
  for (const auto& a : setup.args) argStore.push_back(a);
  std::vector<char*> argv, envp;
  // The pointers lead into argStore's strings, so argStore must be complete before this loop;
  // growing it later could move them.
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = setup.env;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* cwd = setup.cwd.empty() ? nullptr : setup.cwd.c_str();

  auto [errRead, errWrite] = OpenPipe();
  // OpenPipe's read end does not block, but the parent has to wait on it below until the exec has
  // succeeded or failed.
  fcntl(errRead.get(), F_SETFL, fcntl(errRead.get(), F_GETFL) & ~O_NONBLOCK);
  Child child;
  pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    // The copy sits at 900 or above, out of the way of the low numbers that dup2 overwrites below.
    // It closes on exec, so a successful start shows in the parent as end of file.
    int report = fcntl(errWrite.get(), F_DUPFD_CLOEXEC, 900);
    auto die = [report](int err) {
      ssize_t ignored = write(report, &err, sizeof err);
      (void)ignored;
      _exit(127);
    };
    sigset_t none;
    // A blocked mask and ignored signals survive exec, so both are reset for the program.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    // Must come before TIOCSCTTY, which only a session leader may use, and makes the child's pid a
    // group number that Kill can address.
    if (setsid() < 0) die(errno);
    int moved[64];
    std::size_t count = setup.fds.size() < 64 ? setup.fds.size() : 64;
    for (std::size_t i = 0; i < count; ++i) {
      // All sources are first copied to 256 or above. With the pairs (5, 3) and (3, 4), a direct
      // dup2 onto 3 would destroy the source of the second pair.
      moved[i] = fcntl(setup.fds[i].first, F_DUPFD_CLOEXEC, 256);
      if (moved[i] < 0) die(errno);
    }
    // Nothing of the test process leaks into the child but what the setup hands over.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < 1024; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    bool given[3] = {false, false, false};
    for (std::size_t i = 0; i < count; ++i) {
      int target = setup.fds[i].second;
      // dup2 clears close-on-exec on the target, so these descriptors outlive the exec although
      // everything from 3 up was just marked.
      if (dup2(moved[i], target) < 0) die(errno);
      if (target < 3) given[target] = true;
    }
    for (int fd = 0; fd < 3; ++fd) {
      if (given[fd]) continue;
      int null = open("/dev/null", O_RDWR);
      // If fd was closed, open may return that very number, which is then already in place and
      // must not be closed.
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
      }
    }
    if (setup.controllingTty >= 0 && ioctl(setup.controllingTty, TIOCSCTTY, 0) != 0) die(errno);
    if (cwd && chdir(cwd) != 0) die(errno);
    if (setup.uid >= 0) {
      gid_t group = static_cast<gid_t>(setup.uid);
      // Groups go first, because after setuid the process no longer has the right to change them.
      if (setgroups(0, nullptr) != 0 || setgid(group) != 0 ||
          setuid(static_cast<uid_t>(setup.uid)) != 0) {
        die(errno);
      }
    }
    execve(argv[0], argv.data(), envp.data());
    die(errno);
  }
  // While the parent held its own write end, the read below would never see end of file.
  errWrite.Reset();
  int err = 0;
  ssize_t n;
  do {
    n = read(errRead.get(), &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  child.pid_ = pid;
  // A whole errno means the child is exiting with 127, so the wait is short and reaps it; end of
  // file means the program started.
  if (n == static_cast<ssize_t>(sizeof err)) {
    child.error_ = "cannot start " + setup.program + ": " + std::strerror(err);
    child.Wait(std::chrono::seconds(5));
  }
  return child;
}

std::optional<ExitStatus> Child::Status() {
  // A child can be reaped once only, so the first result is kept and later calls do not ask the
  // kernel again.
  if (status_ || pid_ < 0) return status_;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) status_ = Decode(st);
  return status_;
}

bool Child::Running() {
  return pid_ >= 0 && !Status();
}

std::optional<ExitStatus> Child::Wait(std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  // Status is asked before the clock, so a bound of zero still checks once.
  while (!Status() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

void Child::Signal(int sig) {
  // Running reaps a child that has ended, so no signal goes to a pid that may have been reused.
  if (Running()) kill(pid_, sig);
}

void Child::Kill() {
  if (pid_ < 0) return;
  if (!Status()) {
    // The child leads its own session and process group: whatever it started goes with it.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int st = 0;
    // This wait has no bound; SIGKILL cannot be caught, and reaping here leaves no zombie.
    if (waitpid(pid_, &st, 0) == pid_) status_ = Decode(st);
  }
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set,
                                         const std::vector<std::string>& unset) {
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = nameOf(entry);
    bool drop = false;
    // Names are compared whole up to the "=": setting TERM=ansi drops an inherited TERM=xterm but
    // keeps TERMINFO.
    for (const auto& s : set) drop = drop || nameOf(s) == name;
    for (const auto& u : unset) drop = drop || u == name;
    if (!drop) out.emplace_back(entry);
  }
  // Added after the filter, so a name in both lists ends up set.
  for (const auto& s : set) out.push_back(s);
  return out;
}

bool ProcessHasOpen(pid_t pid, const std::string& path) {
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* ent = readdir(d)) {
    if (ent->d_name[0] == '.') continue;
    char target[256];
    std::string link = dir + "/" + ent->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0) {
      target[n] = 0;
      // The link's text is compared as it stands, so path must be absolute and free of symbolic
      // links to match.
      if (path == target) {
        found = true;
        break;
      }
    }
  }
  closedir(d);
  return found;
}

}  // namespace e2e
