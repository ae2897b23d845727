#include "platform/process.h"

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/dosfile.h"
#include "platform/reset.h"

namespace plat {

namespace {

const char* gDeadlineMessage = "";
int gDeadlineCode = 0;
// The file the deadline removes: written only while gRemoveArmed is 0.
char gRemovePath[4096];
volatile sig_atomic_t gRemoveArmed = 0;
const char* gRemovedText = "";
const char* gKeptText = "";

// The groups that ActAs set aside; empty when nothing is set aside.
struct SetAside {
  bool active = false;
  std::vector<gid_t> groups;
};
SetAside gSetAside;

void Say(const char* text) {
  if (write(STDERR_FILENO, text, std::strlen(text)) < 0) {
    // Nothing more can be said: the process ends all the same.
  }
}

void OnDeadline(int) {
  Say(gDeadlineMessage);
  if (gRemoveArmed) {
    const bool gone = unlink(gRemovePath) == 0 || errno == ENOENT;
    Say(gone ? gRemovedText : gKeptText);
    Say(gRemovePath);
    Say("\n");
  }
  _exit(gDeadlineCode);
}

void ResetProcess() {
  gRemoveArmed = 0;
  if (gSetAside.active) ActAsSelf();
}
const bool kResetRegistered = RegisterReset(kResetDevices, ResetProcess);

}  // namespace

bool IsTerminal(int fd) {
  return fd >= 0 && isatty(fd) == 1;
}

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool ChangeDirectory(const std::string& dir, std::string& error) {
  if (chdir(dir.c_str()) == 0) return true;
  error = std::strerror(errno);
  return false;
}

void ExitAfter(unsigned ms, int code, const char* message) {
  gDeadlineMessage = message;
  gDeadlineCode = code;
  struct sigaction sa {};
  sa.sa_handler = OnDeadline;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  itimerval timer{};
  timer.it_value.tv_sec = ms / 1000;
  timer.it_value.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

void RemoveAtDeadline(const char* hostPath, const char* removedText, const char* keptText) {
  gRemoveArmed = 0;
  gRemovedText = removedText;
  gKeptText = keptText;
  if (!hostPath || !*hostPath || std::strlen(hostPath) >= sizeof gRemovePath) return;
  std::strcpy(gRemovePath, hostPath);
  gRemoveArmed = 1;
}

bool FileOwner(std::string_view dosName, unsigned& uid, unsigned& gid) {
  const std::string host = DosToHostPath(dosName);
  struct stat st {};
  if (host.empty() || lstat(host.c_str(), &st) != 0) return false;
  // A link of root's to another user's file is that user's file all the same.
  if (st.st_uid == 0 && S_ISLNK(st.st_mode) && stat(host.c_str(), &st) != 0) return false;
  uid = st.st_uid;
  gid = st.st_gid;
  return true;
}

bool ActingAsRoot() {
  return geteuid() == 0;
}

bool ActAs(unsigned uid, unsigned gid, std::string& error) {
  if (gSetAside.active) ActAsSelf();
  const int n = getgroups(0, nullptr);
  std::vector<gid_t> groups(n > 0 ? static_cast<std::size_t>(n) : 0);
  if (n < 0 || (n > 0 && getgroups(n, groups.data()) != n)) {
    error = std::string("cannot read this process's groups: ") + std::strerror(errno);
    return false;
  }
  const gid_t only = gid;
  // The groups first: once the user is no longer root, neither could be changed.
  if (setgroups(1, &only) != 0 || setegid(gid) != 0 || seteuid(uid) != 0) {
    error = "cannot act as user " + std::to_string(uid) + ": " + std::strerror(errno);
    if (seteuid(getuid()) != 0 || setegid(getgid()) != 0 ||
        setgroups(groups.size(), groups.data()) != 0) {
      // Still as far from root as the failed step left it: no more than that is at stake.
    }
    return false;
  }
  gSetAside = SetAside{true, std::move(groups)};
  return true;
}

void ActAsSelf() {
  if (!gSetAside.active) return;
  // The user first, so that root may set its groups again.
  if (seteuid(getuid()) != 0 || setegid(getgid()) != 0 ||
      setgroups(gSetAside.groups.size(), gSetAside.groups.data()) != 0) {
    Say("korvane-capture: cannot take back its own rights; ending\n");
    _exit(1);
  }
  gSetAside = SetAside{};
}

void ExecProgram(const std::vector<std::string>& args, std::string& error) {
  if (args.empty()) {
    error = "no program given";
    return;
  }
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  error = "cannot run " + args[0] + ": " + std::strerror(errno);
}

}  // namespace plat
