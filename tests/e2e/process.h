// Child processes on the lines a BBS gives a door: pseudo-terminal pairs, socket pairs and
// pipes, a child started with any of them as its standard descriptors or inherited ones, and
// its end awaited with a bound.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// An owned descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset();

 private:
  int fd_ = -1;
};

// A pseudo-terminal: the master the harness reads and writes, the slave a program gets.
struct Pty {
  Fd master;
  Fd slave;
  std::string slavePath;
};
// Both ends close on exec; the master does not block. rows x cols is the window size.
Pty OpenPty(int rows, int cols);

// A connected pair of stream sockets, both closing on exec.
std::pair<Fd, Fd> OpenSocketPair();
// A TCP connection on the loopback: the caller's end (not blocking) and the end a BBS
// accepted (as accept gives it); both close on exec.
std::pair<Fd, Fd> OpenTcpConnection();
// A TCP listener on the loopback, closing on exec; port gets the port it listens on.
Fd ListenLoopback(int& port);
// The next connection to listener within bound (closing on exec, as accept gives it), or an
// invalid Fd.
Fd AcceptWithin(int listener, std::chrono::milliseconds bound);
// A pipe: read end, write end; both close on exec, the read end does not block.
std::pair<Fd, Fd> OpenPipe();

// Writes all bytes (retrying on EAGAIN for up to a second); false when the line is gone.
bool WriteAll(int fd, std::string_view bytes);

// How a child is started.
struct ChildSetup {
  std::string program;
  std::vector<std::string> args;  // argv[1...]
  std::vector<std::string> env;   // the whole environment, NAME=value
  std::string cwd;
  // Descriptors of the parent that become the child's descriptor numbers; everything else is
  // closed in the child.
  std::vector<std::pair<int, int>> fds;  // (parent fd, child fd)
  // The child leads a new session; with a child descriptor number here, that terminal becomes
  // its controlling terminal.
  int controllingTty = -1;
  // The child drops to this user, with the group of the same number and no others, just before
  // it starts the program; -1 keeps the test's own.
  int uid = -1;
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

  // Starts the child; on failure to exec, returns a child whose Error() says why.
  static Child Start(const ChildSetup& setup);
  pid_t pid() const { return pid_; }
  const std::string& Error() const { return error_; }
  bool Running();                      // not yet reaped and not ended
  std::optional<ExitStatus> Status();  // the end, once it happened (non-blocking)
  std::optional<ExitStatus> Wait(std::chrono::milliseconds bound);
  void Signal(int sig);
  void Kill();

 private:
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  std::string error_;
};

// The current environment with some names replaced or added (NAME=value) and some removed.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set,
                                         const std::vector<std::string>& unset = {});

// Whether process pid holds a descriptor on path (read from /proc).
bool ProcessHasOpen(pid_t pid, const std::string& path);

}  // namespace e2e
