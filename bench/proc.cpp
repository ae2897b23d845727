#include "bench/proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace kb {

std::uint64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

void SleepNs(std::uint64_t ns) {
  timespec want{static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
  timespec rest{};
  while (nanosleep(&want, &rest) != 0 && errno == EINTR) want = rest;
}

const char* LineName(LineKind kind) {
  return kind == LineKind::kPty ? "pty" : "pipes";
}

namespace {

[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

void SetFlag(int fd, int flag) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags | flag);
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

Line OpenLine(LineKind kind) {
  Line line;
  line.kind = kind;
  if (kind == LineKind::kPty) {
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) Fail("openpty");
    // Raw both ways, as a door's line is: no echo, no line editing, no CR/LF translation.
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    SetFlag(master, O_NONBLOCK);
    line.callerRead = master;
    line.callerWrite = master;
    line.childIn = slave;
    line.childOut = slave;
  } else {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) Fail("pipe2");
    SetFlag(out[0], O_NONBLOCK);
    line.callerWrite = in[1];
    line.childIn = in[0];
    line.callerRead = out[0];
    line.childOut = out[1];
  }
  return line;
}

void CloseLine(Line& line) {
  if (line.callerWrite != line.callerRead) CloseFd(line.callerWrite);
  CloseFd(line.callerRead);
  line.callerWrite = -1;
  if (line.childOut != line.childIn) CloseFd(line.childOut);
  CloseFd(line.childIn);
  line.childOut = -1;
}

Child Spawn(const SpawnOptions& options, Line& line) {
  std::vector<char*> argv, envp;
  for (const std::string& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : options.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string errPath = options.stderrPath.empty() ? "/dev/null" : options.stderrPath;

  // The child notes the time right before execve in a page the parent shares.
  void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) Fail("mmap");
  auto* execNs = static_cast<volatile std::uint64_t*>(page);
  *execNs = 0;

  const pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    setsid();
    if (line.kind == LineKind::kPty) ioctl(line.childIn, TIOCSCTTY, 0);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (dup2(line.childIn, 0) < 0 || dup2(line.childOut, 1) < 0 || err < 0 || dup2(err, 2) < 0)
      _exit(126);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    signal(SIGPIPE, SIG_DFL);
    *execNs = NowNs();
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The child's ends stay with the child alone, so that its end of the line is its own.
  if (line.childOut != line.childIn) CloseFd(line.childOut);
  CloseFd(line.childIn);
  line.childOut = -1;
  Child child;
  child.pid = pid;
  child.execStamp = execNs;
  return child;
}

std::uint64_t ExecNs(const Child& child) {
  return child.execStamp ? *child.execStamp : 0;
}

namespace {

void Forget(Child& child) {
  if (child.execStamp) munmap(const_cast<std::uint64_t*>(child.execStamp), 4096);
  child.execStamp = nullptr;
  child.pid = -1;
}

}  // namespace

int WaitExit(Child& child, int timeoutMs) {
  const pid_t pid = child.pid;
  if (pid <= 0) return -1;
  const std::uint64_t end = NowNs() + static_cast<std::uint64_t>(timeoutMs) * 1000000u;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      Forget(child);
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    if (r < 0) {
      Forget(child);
      return -1;
    }
    if (NowNs() >= end) {
      KillAndReap(child);
      return -1;
    }
    SleepNs(2000000);
  }
}

void KillAndReap(Child& child) {
  if (child.pid <= 0) return;
  kill(child.pid, SIGKILL);
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  Forget(child);
}

std::uint64_t Received::TimeOf(std::size_t offset) const {
  for (const auto& r : reads)
    if (offset < r.first) return r.second;
  return LastTime();
}

namespace {

// One read of what is there; waits up to waitMs for it. 1: bytes, 0: nothing, -1: line ended.
int ReadOnce(int fd, Received& rx, int waitMs) {
  static char buffer[1 << 16];
  pollfd p{fd, POLLIN, 0};
  const int ready = poll(&p, 1, waitMs);
  if (ready < 0 && errno == EINTR) return 0;
  if (ready <= 0) return 0;
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    const std::uint64_t t = NowNs();
    rx.bytes.append(buffer, static_cast<std::size_t>(n));
    rx.reads.emplace_back(rx.bytes.size(), t);
    return 1;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  return -1;  // end of file, or EIO from a pseudo-terminal whose other side is gone
}

int RemainingMs(std::uint64_t end) {
  const std::uint64_t now = NowNs();
  return now >= end ? 0 : static_cast<int>((end - now) / 1000000u) + 1;
}

}  // namespace

bool ReadUntilFound(int fd, Received& rx, std::string_view needle, std::size_t from,
                    int timeoutMs) {
  const std::uint64_t end = NowNs() + static_cast<std::uint64_t>(timeoutMs) * 1000000u;
  std::size_t searchFrom = from;
  for (;;) {
    if (rx.bytes.size() >= searchFrom + needle.size()) {
      if (rx.bytes.find(needle, searchFrom) != std::string::npos) return true;
      searchFrom = rx.bytes.size() - needle.size() + 1;
    }
    const int left = RemainingMs(end);
    if (left == 0) return false;
    if (ReadOnce(fd, rx, left) < 0) return false;
  }
}

bool ReadUntilSize(int fd, Received& rx, std::size_t count, int timeoutMs) {
  const std::uint64_t end = NowNs() + static_cast<std::uint64_t>(timeoutMs) * 1000000u;
  while (rx.bytes.size() < count) {
    const int left = RemainingMs(end);
    if (left == 0) return false;
    if (ReadOnce(fd, rx, left) < 0) return false;
  }
  return true;
}

bool ReadUntilQuiet(int fd, Received& rx, int quietMs, int timeoutMs) {
  const std::uint64_t end = NowNs() + static_cast<std::uint64_t>(timeoutMs) * 1000000u;
  for (;;) {
    const int left = RemainingMs(end);
    if (left == 0) return false;
    const int r = ReadOnce(fd, rx, quietMs < left ? quietMs : left);
    if (r < 0) return false;
    if (r == 0 && NowNs() < end) return true;
  }
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int ReadAny(const std::vector<int>& fds, const std::vector<Received*>& rxs, int waitMs) {
  std::vector<pollfd> p;
  for (int fd : fds) p.push_back(pollfd{fd, POLLIN, 0});
  const int ready = poll(p.data(), static_cast<nfds_t>(p.size()), waitMs);
  if (ready <= 0) return -1;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i].revents == 0) continue;
    if (ReadOnce(fds[i], *rxs[i], 0) < 0) return static_cast<int>(i);
  }
  return -1;
}

void MakeFifo(const std::string& path) {
  if (mkfifo(path.c_str(), 0600) != 0) Fail("mkfifo");
}

int OpenFifoWhenRead(const std::string& path, int timeoutMs) {
  const std::uint64_t end = NowNs() + static_cast<std::uint64_t>(timeoutMs) * 1000000u;
  for (;;) {
    // Without a reader the open fails with ENXIO.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || errno != ENXIO || NowNs() >= end) return fd;
    SleepNs(200000);
  }
}

std::uint64_t CpuTimeNs(pid_t pid) {
  clockid_t clock{};
  timespec ts{};
  if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &ts) == 0) {
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(ts.tv_nsec);
  }
  // Fallback: the scheduler's own sum of run time.
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  std::uint64_t ns = 0;
  in >> ns;
  return ns;
}

namespace {

long ProcField(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string word;
  while (in >> word) {
    if (word == key) {
      long value = -1;
      in >> value;
      return value;
    }
  }
  return -1;
}

}  // namespace

long PeakRssKb(pid_t pid) {
  return ProcField("/proc/" + std::to_string(pid) + "/status", "VmHWM:");
}

long WriteCalls(pid_t pid) {
  return ProcField("/proc/" + std::to_string(pid) + "/io", "syscw:");
}

long Sleeps(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return -1;
  long sum = 0;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const long n = ProcField(tasks + "/" + e->d_name + "/status", "voluntary_ctxt_switches:");
    if (n > 0) sum += n;
  }
  closedir(dir);
  return sum;
}

long PssKb(pid_t pid) {
  return ProcField("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:");
}

bool Running(Child& child) {
  if (child.pid <= 0) return false;
  int status = 0;
  if (waitpid(child.pid, &status, WNOHANG) == 0) return true;
  Forget(child);
  return false;
}

}  // namespace kb
