/*
 * Sets up a line as a pair of ends, starts a child on the far end and follows it until it is
 * reaped. OpenLine fills a Line, Spawn hands over and closes the child's ends, and WaitExit,
 * KillAndReap or Running then finish with the process. A pid of -1 marks a child that is already
 * dealt with, which WaitExit and Running check first.
 */
#include "bench/proc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "harness/lines.h"

namespace kb {

const char* LineName(LineKind kind) {
  return kind == LineKind::kPty ? "pty" : "pipes";
}

Line OpenLine(LineKind kind) {
  Line line;
  line.kind = kind;
  // On a pty callerWrite and childOut stay unset: the master serves the caller both ways, and
  // Spawn puts the slave on both stdin and stdout.
  if (kind == LineKind::kPty) {
    // Raw both ways, as a door's line is: no echo, no line editing, no CR/LF translation.
    harness::Pty pty = harness::OpenPty(25, 80, true);
    line.callerRead = std::move(pty.master);
    line.childIn = std::move(pty.slave);
  } else {
    auto [inRead, inWrite] = harness::OpenPipe();
    // The child's stdin must block, so that a read on an empty pipe waits for a key instead of
    // failing with EAGAIN.
    harness::SetNonBlocking(inRead.get(), false);
    auto [outRead, outWrite] = harness::OpenPipe();
    line.callerWrite = std::move(inWrite);
    line.childIn = std::move(inRead);
    line.callerRead = std::move(outRead);
    line.childOut = std::move(outWrite);
  }
  return line;
}

void CloseLine(Line& line) {
  line.callerWrite.Reset();
  line.callerRead.Reset();
  line.childOut.Reset();
  line.childIn.Reset();
}

Child Spawn(const SpawnOptions& options, Line& line) {
  harness::ChildSetup setup;
  // at() throws on an empty argv, before the next line would step past its beginning.
  setup.program = options.argv.at(0);
  setup.args.assign(options.argv.begin() + 1, options.argv.end());
  setup.env = options.env;
  setup.cwd = options.cwd;
  const int in = line.childIn.get();
  setup.fds = {{in, 0}, {line.childOut.valid() ? line.childOut.get() : in, 1}};
  if (line.kind == LineKind::kPty) setup.controllingTty = 0;
  setup.stderrPath = options.stderrPath.empty() ? "/dev/null" : options.stderrPath;
  setup.stampExec = true;
  Child child;
  child.process = harness::Child::Start(setup);
  child.pid = child.process.pid();
  // The child's ends stay with the child alone, so that its end of the line is its own.
  line.childOut.Reset();
  line.childIn.Reset();
  return child;
}

std::uint64_t ExecNs(const Child& child) {
  return child.process.ExecNs();
}

// An exit code of 3 returns 3, and death by signal 9 returns 137. The pid is cleared on timeout
// too, so a second call returns -1 at once.
int WaitExit(Child& child, int timeoutMs) {
  if (child.pid <= 0) return -1;
  const std::optional<harness::ExitStatus> status =
      child.process.Wait(std::chrono::milliseconds(timeoutMs));
  child.pid = -1;
  if (!status) {
    child.process.Kill();
    return -1;
  }
  return status->exited ? status->code : status->signal ? 128 + status->signal : -1;
}

void KillAndReap(Child& child) {
  child.process.Kill();
  child.pid = -1;
}

bool Running(Child& child) {
  if (child.pid <= 0) return false;
  if (child.process.Running()) return true;
  child.pid = -1;
  return false;
}

bool WriteAll(int fd, std::string_view text) {
  return harness::WriteAll(fd, text, std::chrono::hours(1));
}

namespace {

[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

void MakeFifo(const std::string& path) {
  if (mkfifo(path.c_str(), 0600) != 0) Fail("mkfifo");
}

// Tries at least once, even with a timeout of 0, then every 0.2 ms while the error is ENXIO; other
// errors return -1 immediately. The descriptor returned is still non-blocking.
int OpenFifoWhenRead(const std::string& path, int timeoutMs) {
  const std::uint64_t end = NowNs() + static_cast<std::uint64_t>(timeoutMs) * 1000000u;
  for (;;) {
    // Without a reader the open fails with ENXIO.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || errno != ENXIO || NowNs() >= end) return fd;
    SleepNs(200000);
  }
}

}  // namespace kb
