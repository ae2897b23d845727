#include "door_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace rel {

namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

void SetNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A pseudo-terminal master (close-on-exec, non-blocking) and its slave's path, in a plain
// cooked mode whatever the test process's own terminal is.
int OpenPtyMaster(std::string& slavePath) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  Check(master >= 0, "posix_openpt");
  Check(grantpt(master) == 0 && unlockpt(master) == 0, "grantpt");
  char name[128];
  Check(ptsname_r(master, name, sizeof name) == 0, "ptsname");
  slavePath = name;
  termios t{};
  if (tcgetattr(master, &t) == 0) {
    t.c_iflag |= ICRNL;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
    tcsetattr(master, TCSANOW, &t);
  }
  SetNonBlocking(master);
  return master;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool HasPrefix(const char* entry, const char* prefix) {
  return std::strncmp(entry, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

std::string_view DoorBinary() {
  return KORVANE_BINARY;
}

bool EnterEmptyProc() {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k") == 0;
}

std::string EmptyProcUnavailable() {
  pid_t pid = fork();
  if (pid < 0) return std::string("fork: ") + std::strerror(errno);
  if (pid == 0) {
    if (!EnterEmptyProc()) _exit(1);
    struct stat st {};
    _exit(stat("/proc/self", &st) == 0 ? 2 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) return "/proc stayed mounted";
  return "no mount namespace with a file system over /proc can be made here (needs root)";
}

Door::Door(const Launch& launch) : launch_(launch) {
  // Doors are started from several threads at once: each needs its own files.
  static std::atomic<int> counter = 0;
  const std::string tag = std::to_string(getpid()) + "-" + std::to_string(++counter);
  outPath_ = launch.dir + "/.door-stdout-" + tag;
  errPath_ = launch.dir + "/.door-stderr-" + tag;

  // Everything the child needs is made before fork: after it only async-signal-safe calls.
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    if (HasPrefix(*e, "FOSSIL_COM") || HasPrefix(*e, "DOS_DRIVE_")) continue;
    envText.emplace_back(*e);
  }
  int childLine = -1, childIn = -1, childOut = -1;
  std::string slave;
  switch (launch.line) {
    case Line::kSocket: {
      int sv[2];
      Check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0, "socketpair");
      callerFd_ = callerIn_ = sv[0];
      childLine = sv[1];
      envText.emplace_back("FOSSIL_COM1=fd:3");
      break;
    }
    case Line::kStdio: {
      int in[2], out[2];
      Check(pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0, "pipe2");
      callerFd_ = in[1];
      childIn = in[0];
      callerIn_ = out[0];
      childOut = out[1];
      envText.emplace_back("FOSSIL_COM1=stdio");
      break;
    }
    case Line::kPty:
      callerFd_ = callerIn_ = OpenPtyMaster(slave);
      envText.emplace_back("FOSSIL_COM1=" + slave);
      break;
    case Line::kNone:
      envText.emplace_back("FOSSIL_COM1=/nonexistent/line");
      break;
    case Line::kTerminal:
      break;
  }
  if (callerFd_ >= 0) SetNonBlocking(callerFd_);
  if (callerIn_ >= 0) SetNonBlocking(callerIn_);
  std::string terminalSlave;
  const bool terminal = launch.sysop == Sysop::kTerminal || launch.line == Line::kTerminal;
  if (launch.line == Line::kTerminal) {
    // One pseudo-terminal for everything: what the door writes there is the caller's.
    callerFd_ = callerIn_ = OpenPtyMaster(terminalSlave);
    envText.emplace_back("FOSSIL_COM1=" + (launch.device.empty() ? terminalSlave : launch.device));
  } else if (terminal) {
    sysopMaster_ = OpenPtyMaster(terminalSlave);
  }
  if (sysopMaster_ >= 0) tcgetattr(sysopMaster_, &sysopStart_);
  if (callerFd_ >= 0 && isatty(callerFd_)) tcgetattr(callerFd_, &callerStart_);
  // Each door publishes its console for korvane-watch in a runtime directory of its own, so
  // that doors of different tests never meet on one node's socket.
  bool ownRuntime = true;
  for (const std::string& e : launch.env) {
    envText.push_back(e);
    if (e.rfind("XDG_RUNTIME_DIR=", 0) == 0) ownRuntime = false;
  }
  if (ownRuntime) {
    const std::string runtime = launch.dir + "/.run-" + tag;
    mkdir(runtime.c_str(), 0700);
    std::erase_if(envText,
                  [](const std::string& e) { return e.rfind("XDG_RUNTIME_DIR=", 0) == 0; });
    envText.push_back("XDG_RUNTIME_DIR=" + runtime);
  }

  std::vector<std::string> argText = {launch.program.empty() ? std::string(DoorBinary())
                                                             : launch.program};
  argText.insert(argText.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv, envp;
  for (std::string& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int outFd = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int errFd = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Check(outFd >= 0 && errFd >= 0, "open output files");
  const int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
  rlimit fsize{launch.fileSizeLimit, launch.fileSizeLimit};
  rlimit as{launch.addressSpaceLimit, launch.addressSpaceLimit};

  started_ = Clock::now();
  pid_ = fork();
  Check(pid_ >= 0, "fork");
  if (pid_ == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    setsid();
    int in = nullFd, out = outFd;
    if (terminal) {
      // Opened without O_NOCTTY by a session leader: the sysop's controlling terminal.
      int t = open(terminalSlave.c_str(), O_RDWR);
      if (t < 0) _exit(126);
      in = out = t;
    }
    if (childIn >= 0) in = childIn;
    if (childOut >= 0) out = childOut;
    // A descriptor already at its place keeps close-on-exec through dup2: clear it there.
    auto place = [](int from, int to) {
      if (from == to) {
        fcntl(to, F_SETFD, 0);
      } else {
        dup2(from, to);
      }
    };
    place(in, 0);
    place(out, 1);
    place(errFd, 2);
    if (childLine >= 0) place(childLine, 3);
    if (chdir(launch.dir.c_str()) != 0) _exit(126);
    umask(launch.umask);
    if (launch.fileSizeLimit != RLIM_INFINITY) setrlimit(RLIMIT_FSIZE, &fsize);
    if (launch.addressSpaceLimit != RLIM_INFINITY) setrlimit(RLIMIT_AS, &as);
    if (launch.emptyProc && !EnterEmptyProc()) _exit(125);
    if (launch.uid != static_cast<uid_t>(-1) &&
        (setgroups(0, nullptr) != 0 || setresgid(launch.uid, launch.uid, launch.uid) != 0 ||
         setresuid(launch.uid, launch.uid, launch.uid) != 0)) {
      _exit(125);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(outFd);
  close(errFd);
  if (nullFd >= 0) close(nullFd);
  for (int end : {childLine, childIn, childOut}) {
    if (end < 0) continue;
    if (launch.keepDoorEnds) {
      doorEnds_.push_back(end);
    } else {
      close(end);
    }
  }
}

Door::~Door() {
  if (pid_ > 0 && !exit_.exited) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
  if (callerIn_ != callerFd_) CloseFd(callerIn_);
  CloseFd(callerFd_);
  callerIn_ = -1;
  CloseFd(sysopMaster_);
  for (int end : doorEnds_) close(end);
  unlink(outPath_.c_str());
  unlink(errPath_.c_str());
}

void Door::Send(std::string_view bytes) {
  std::size_t done = 0;
  const auto until = Clock::now() + Ms(2000);
  while (callerFd_ >= 0 && done < bytes.size() && Clock::now() < until) {
    ssize_t n = launch_.line == Line::kSocket
                    ? send(callerFd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                    : write(callerFd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      PumpOnce(5);
    } else {
      return;  // the door has closed the line
    }
  }
}

std::size_t Door::Offer(std::string_view bytes) {
  if (callerFd_ < 0 || bytes.empty()) return 0;
  ssize_t n = launch_.line == Line::kSocket
                  ? send(callerFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                  : write(callerFd_, bytes.data(), bytes.size());
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void Door::HangUp() {
  if (callerIn_ != callerFd_) CloseFd(callerIn_);
  CloseFd(callerFd_);
  callerIn_ = -1;
}

void Door::StopReading() {
  reading_ = false;
}

void Door::Type(std::string_view bytes) {
  if (sysopMaster_ < 0) return;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(sysopMaster_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      PumpOnce(5);
    } else {
      return;
    }
  }
}

void Door::PumpOnce(int waitMs) {
  pollfd fds[2];
  nfds_t n = 0;
  if (reading_ && callerIn_ >= 0) fds[n++] = pollfd{callerIn_, POLLIN, 0};
  if (readingTerminal_ && sysopMaster_ >= 0) fds[n++] = pollfd{sysopMaster_, POLLIN, 0};
  if (n == 0) {
    usleep(static_cast<useconds_t>(waitMs) * 1000);
  } else {
    poll(fds, n, waitMs);
  }
  char buf[65536];
  if (reading_ && callerIn_ >= 0) {
    for (;;) {
      ssize_t r = read(callerIn_, buf, sizeof buf);
      if (r <= 0) break;
      caller_.append(buf, static_cast<std::size_t>(r));
    }
  }
  if (readingTerminal_ && sysopMaster_ >= 0) {
    for (;;) {
      ssize_t r = read(sysopMaster_, buf, sizeof buf);
      if (r <= 0) break;
      terminal_.append(buf, static_cast<std::size_t>(r));
    }
  }
  answered_.resize(answers_.size(), 0);
  for (std::size_t i = 0; i < answers_.size(); ++i) {
    std::size_t seen = 0, at = 0;
    while ((at = caller_.find(answers_[i].when, at)) != std::string::npos) {
      ++seen;
      at += answers_[i].when.size();
    }
    // Counted before sending: a send that has to wait pumps, and so comes back here.
    while (answered_[i] < seen) {
      ++answered_[i];
      Send(answers_[i].reply);
    }
  }
  Reap(false);
}

void Door::Reap(bool block) {
  if (pid_ <= 0 || exit_.exited) return;
  int status = 0;
  pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (r != pid_) return;
  ended_ = Clock::now();
  exit_.exited = true;
  if (WIFEXITED(status)) exit_.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) exit_.signal = WTERMSIG(status);
}

bool Door::PumpUntil(const std::function<bool()>& done, Ms timeout) {
  const auto until = Clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (exit_.exited || Clock::now() >= until) {
      PumpOnce(0);
      return done();
    }
    PumpOnce(5);
  }
}

bool Door::WaitForCaller(std::string_view text, Ms timeout) {
  return PumpUntil([&] { return caller_.find(text) != std::string::npos; }, timeout);
}

Exit Door::WaitExit(Ms timeout) {
  PumpUntil([&] { return exit_.exited; }, timeout);
  if (!exit_.exited) {
    Exit hung = exit_;
    kill(pid_, SIGKILL);
    Reap(true);
    return hung;
  }
  // What the door wrote just before it ended.
  PumpOnce(0);
  return exit_;
}

std::string Door::Stdout() const {
  return ReadFile(outPath_);
}

std::string Door::Stderr() const {
  return ReadFile(errPath_);
}

RunResult RunDoor(const Launch& launch, const std::vector<Answer>& answers, Ms timeout) {
  Door door(launch);
  door.SetAnswers(answers);
  RunResult r;
  r.exit = door.WaitExit(timeout);
  r.elapsedMs =
      std::chrono::duration_cast<Ms>((r.exit.exited ? door.Ended() : Clock::now()) - door.Started())
          .count();
  r.caller = door.CallerOutput();
  r.terminal = door.TerminalOutput();
  r.out = door.Stdout();
  r.err = door.Stderr();
  return r;
}

std::vector<Answer> CallerAnswers(std::string yesNo) {
  return {{"usually call from?", std::move(yesNo)}, {"Press Any Key", " "}};
}

}  // namespace rel
