// A child process started on the lines a BBS gives a door: any descriptors of the test as its
// standard or inherited ones, a controlling terminal, another user, limits; its end awaited
// with a bound and reaped at the latest when it goes.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harness {

// How a child is started.
struct ChildSetup {
  std::string program;
  std::vector<std::string> args;  // argv[1...]
  std::vector<std::string> env;   // the whole environment, NAME=value
  std::string cwd;                // empty: the test's own
  // Descriptors of the parent that become the child's descriptor numbers; everything else is
  // closed in the child, and standard descriptors not given are /dev/null.
  std::vector<std::pair<int, int>> fds;  // (parent fd, child fd)
  // The child leads a new session; with a child descriptor number here, that terminal becomes
  // its controlling terminal.
  int controllingTty = -1;
  // The child drops to this user, with the group of the same number and no others, just before
  // it starts the program; none keeps the test's own.
  std::optional<uid_t> uid;
  int umask = -1;                            // the child's file mode mask; -1 keeps the test's own
  rlim_t fileSizeLimit = RLIM_INFINITY;      // RLIMIT_FSIZE
  rlim_t addressSpaceLimit = RLIM_INFINITY;  // RLIMIT_AS
  // The child's standard error appends to this file (made 0644), over what fds says.
  std::string stderrPath;
  // The child notes the monotonic time just before its execve: Child::ExecNs.
  bool stampExec = false;
  // Runs in the child after everything else but the change of user; false fails the start.
  bool (*beforeExec)() = nullptr;
};

struct ExitStatus {
  bool exited = false;  // true: code holds the exit code; false: signal holds the signal
  int code = -1;
  int signal = 0;
  std::string Describe() const;
};

class Child {
 public:
  Child() = default;
  ~Child();  // kills a child still running and reaps it
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts the child; on failure to set it up or to exec, returns a child whose Error() says
  // why (it has then ended).
  static Child Start(const ChildSetup& setup);
  pid_t pid() const { return pid_; }
  const std::string& Error() const { return error_; }
  bool Running();                      // not yet reaped and not ended
  std::optional<ExitStatus> Status();  // the end, once it happened (non-blocking)
  std::optional<ExitStatus> Wait(std::chrono::milliseconds bound);
  void Signal(int sig);
  void Kill();  // the child and its process group, reaped
  // The monotonic time (as NowNs) just before the child's execve; 0 before it got there or
  // without ChildSetup::stampExec.
  std::uint64_t ExecNs() const;

 private:
  void Unmap();

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  std::string error_;
  volatile std::uint64_t* execStamp_ = nullptr;  // a page shared with the child
};

// The current environment with some names replaced or added (NAME=value) and some removed.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set,
                                         const std::vector<std::string>& unset = {});

// Why a child cannot be given a private mount namespace here (unshare -m), or empty when it
// can: the tests that mount file systems of their own skip with this reason.
std::string WhyNoPrivateMounts();

// Whether process pid holds a descriptor on path (read from /proc).
bool ProcessHasOpen(pid_t pid, const std::string& path);

// What a shell command writes to its standard output (empty when it cannot run).
std::string RunCommand(const std::string& command);

// The door program of this build.
std::string_view DoorBinary();

}  // namespace harness
