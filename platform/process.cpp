/*
 * Wraps a few process-wide system calls, and sets a deadline by parking a message and exit code in
 * globals that a SIGALRM handler later reads.
 */
#include "platform/process.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace plat {

namespace {

const char* gDeadlineMessage = "";
int gDeadlineCode = 0;

// Runs in signal context, so it keeps to async-signal-safe calls; _exit skips atexit handlers and
// stdio flushing.
void OnDeadline(int) {
  const std::size_t len = std::strlen(gDeadlineMessage);
  if (write(STDERR_FILENO, gDeadlineMessage, len) < 0) {
    // Nothing more can be said: the process ends all the same.
  }
  _exit(gDeadlineCode);
}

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
  // Stored before the timer is armed, since the handler may run from then on.
  gDeadlineMessage = message;
  gDeadlineCode = code;
  struct sigaction sa {};
  sa.sa_handler = OnDeadline;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  itimerval timer{};
  timer.it_value.tv_sec = ms / 1000;
  // 2500 ms gives 2 s and 500000 µs.
  timer.it_value.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace plat
