#include "harness/child.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>

#include "harness/lines.h"
#include "harness/received.h"

extern char** environ;

namespace harness {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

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

// Whether a user of no account here may run path: every directory on the way lets others
// through and the file lets them run it.
bool OthersMayRun(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
  for (std::filesystem::path dir = std::filesystem::path(path).parent_path();;
       dir = dir.parent_path()) {
    if (stat(dir.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    if (dir == dir.parent_path()) return true;
  }
}

// The program as another user can run it: itself, or, from a checkout that others cannot
// enter (a home directory of mode 0700), a copy in a directory of its own in /tmp that they
// can, made once per program and removed when the test process ends.
std::string ProgramForOthers(const std::string& program) {
  static std::map<std::string, std::string> copies;
  static const pid_t owner = getpid();
  if (OthersMayRun(program)) return program;
  auto known = copies.find(program);
  if (known != copies.end()) return known->second;
  std::string dir = "/tmp/korvane-program.XXXXXX";
  if (!mkdtemp(dir.data())) Fail("cannot make a directory for a copy of " + program);
  if (copies.empty()) {
    std::atexit([] {
      if (getpid() != owner) return;
      std::error_code ignored;
      for (const auto& [from, copy] : copies)
        std::filesystem::remove_all(std::filesystem::path(copy).parent_path(), ignored);
    });
  }
  const std::string copy = dir + "/" + std::filesystem::path(program).filename().string();
  copies[program] = copy;
  chmod(dir.c_str(), 0755);
  std::filesystem::copy_file(program, copy);
  chmod(copy.c_str(), 0755);
  return copy;
}

}  // namespace

std::string ExitStatus::Describe() const {
  if (exited) return "exit code " + std::to_string(code);
  if (signal) return std::string("killed by signal ") + strsignal(signal);
  return "still running";
}

Child::~Child() {
  Kill();
  Unmap();
}

// Taking pid_ and the stamp page away leaves the source with -1 and null, so its destructor
// neither kills the child nor unmaps the page.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::move(other.status_)),
      error_(std::move(other.error_)),
      execStamp_(std::exchange(other.execStamp_, nullptr)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Kill();
    Unmap();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::move(other.status_);
    error_ = std::move(other.error_);
    execStamp_ = std::exchange(other.execStamp_, nullptr);
  }
  return *this;
}

void Child::Unmap() {
  if (execStamp_) munmap(const_cast<std::uint64_t*>(execStamp_), 4096);
  execStamp_ = nullptr;
}

std::uint64_t Child::ExecNs() const {
  return execStamp_ ? *execStamp_ : 0;
}

Child Child::Start(const ChildSetup& setup) {
  // Everything the child needs is built before fork: after it only system calls run.
  std::vector<std::string> argStore;
  argStore.push_back(setup.uid ? ProgramForOthers(setup.program) : setup.program);
  for (const auto& a : setup.args) argStore.push_back(a);
  std::vector<char*> argv, envp;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = setup.env;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* cwd = setup.cwd.empty() ? nullptr : setup.cwd.c_str();
  Fd errFile;
  if (!setup.stderrPath.empty()) {
    errFile = Fd(open(setup.stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!errFile.valid()) Fail("open " + setup.stderrPath);
  }
  const rlimit fsize{setup.fileSizeLimit, setup.fileSizeLimit};
  const rlimit as{setup.addressSpaceLimit, setup.addressSpaceLimit};

  Child child;
  if (setup.stampExec) {
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) Fail("mmap");
    child.execStamp_ = static_cast<volatile std::uint64_t*>(page);
    *child.execStamp_ = 0;
  }
  // Tests start children from several threads, and some fork helpers that never exec: the
  // error pipe's write end may live on in them, so its end of file cannot tell that the exec
  // succeeded. A vfork-like clone returns only once the child has exec'd or ended; its memory
  // is still its own copy, as after fork.
  auto [errRead, errWrite] = OpenPipe();
  pid_t pid =
      static_cast<pid_t>(syscall(SYS_clone, CLONE_VFORK | SIGCHLD, nullptr, nullptr, nullptr, 0));
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    int report = fcntl(errWrite.get(), F_DUPFD_CLOEXEC, 900);
    auto die = [report](int err) {
      ssize_t ignored = write(report, &err, sizeof err);
      (void)ignored;
      _exit(127);
    };
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    if (setsid() < 0) die(errno);
    int moved[64];
    std::size_t count = setup.fds.size() < 64 ? setup.fds.size() : 64;
    for (std::size_t i = 0; i < count; ++i) {
      moved[i] = fcntl(setup.fds[i].first, F_DUPFD_CLOEXEC, 256);
      if (moved[i] < 0) die(errno);
    }
    int errMoved = errFile.valid() ? fcntl(errFile.get(), F_DUPFD_CLOEXEC, 256) : -1;
    // Nothing of the test process leaks into the child but what the setup hands over.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < 1024; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    bool given[3] = {false, false, false};
    for (std::size_t i = 0; i < count; ++i) {
      int target = setup.fds[i].second;
      if (dup2(moved[i], target) < 0) die(errno);
      if (target < 3) given[target] = true;
    }
    if (errMoved >= 0) {
      if (dup2(errMoved, 2) < 0) die(errno);
      given[2] = true;
    }
    for (int fd = 0; fd < 3; ++fd) {
      if (given[fd]) continue;
      int null = open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
      }
    }
    if (setup.controllingTty >= 0 && ioctl(setup.controllingTty, TIOCSCTTY, 0) != 0) die(errno);
    if (cwd && chdir(cwd) != 0) die(errno);
    if (setup.umask >= 0) umask(static_cast<mode_t>(setup.umask));
    if (setup.fileSizeLimit != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &fsize) != 0) die(errno);
    if (setup.addressSpaceLimit != RLIM_INFINITY && setrlimit(RLIMIT_AS, &as) != 0) die(errno);
    if (setup.beforeExec && !setup.beforeExec()) die(errno ? errno : EPERM);
    if (setup.uid) {
      // The system calls themselves: the C library's wrappers would wait for the other threads
      // of a process that this copy of it does not have.
      const long id = *setup.uid;
      if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setresgid, id, id, id) != 0 ||
          syscall(SYS_setresuid, id, id, id) != 0) {
        die(errno);
      }
    }
    if (child.execStamp_) *child.execStamp_ = NowNs();
    execve(argv[0], argv.data(), envp.data());
    die(errno);
  }
  errWrite.Reset();
  // The child has exec'd or ended: an error it met is in the pipe already.
  int err = 0;
  ssize_t n;
  do {
    n = read(errRead.get(), &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  child.pid_ = pid;
  if (n == static_cast<ssize_t>(sizeof err)) {
    child.error_ = "cannot start " + setup.program + ": " + std::strerror(err);
    child.Wait(std::chrono::seconds(5));
  }
  return child;
}

std::optional<ExitStatus> Child::Status() {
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
  while (!Status() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

void Child::Signal(int sig) {
  // Running reaps a child that has ended. One that has not been reaped keeps its pid, so the
  // signal can't reach a stranger that was given the same number.
  if (Running()) kill(pid_, sig);
}

void Child::Kill() {
  if (pid_ < 0) return;
  if (!Status()) {
    // The child leads its own session and process group: whatever it started goes with it.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int st = 0;
    pid_t r;
    do {
      // This wait has no bound, as SIGKILL can't be caught or ignored; a signal to the test itself
      // may interrupt it, hence the loop.
      r = waitpid(pid_, &st, 0);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) status_ = Decode(st);
  }
}

// Entries match by whole name, the part before '=': with TERM=ansi in set, an inherited TERM=xterm
// is dropped and TERMINFO stays. A name in both lists is still added, as unset filters the
// inherited entries alone.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set,
                                         const std::vector<std::string>& unset) {
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = nameOf(entry);
    bool drop = false;
    for (const auto& s : set) drop = drop || nameOf(s) == name;
    for (const auto& u : unset) drop = drop || u == name;
    if (!drop) out.emplace_back(entry);
  }
  for (const auto& s : set) out.push_back(s);
  return out;
}

std::string WhyNoPrivateMounts() {
  if (geteuid() != 0) return "mounting needs root";
  ChildSetup probe;
  probe.program = "/usr/bin/unshare";
  probe.args = {"-m", "--propagation", "private", "/bin/true"};
  probe.env = EnvironmentWith({});
  Child child = Child::Start(probe);
  auto status = child.Wait(std::chrono::seconds(5));
  if (!child.Error().empty() || !status || !status->exited || status->code != 0)
    return "no private mount namespace can be made here (unshare -m failed)";
  return "";
}

// The link's text is compared, so path has to be spelled as the kernel reports it, absolute and
// with symbolic links resolved. False also covers a process that has gone or whose descriptors
// can't be read.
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
      if (path == target) {
        found = true;
        break;
      }
    }
  }
  closedir(d);
  return found;
}

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string_view DoorBinary() {
  return KORVANE_BINARY;
}

}  // namespace harness
