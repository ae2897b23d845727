/*
 * Starts a door as a child process with the line, terminal, files and environment a Launch asks
 * for, then plays the caller and the sysop against it. Setup happens in the constructor; after
 * that PumpOnce does the work, collecting what the door wrote, sending scripted answers and
 * noticing its exit. The waiting methods loop over PumpOnce, and Send and Type fall back on it
 * when the door's side is full. Output is therefore gathered and answered only while the test is
 * inside one of these calls.
 */
#include "door_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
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

#include "harness/lines.h"
#include "harness/node.h"

extern char** environ;

namespace rel {

namespace {

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool HasPrefix(const char* entry, const char* prefix) {
  return std::strncmp(entry, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

// The order matters: a namespace of its own first, then private mounts, so that the tmpfs laid
// over /proc does not spread back to the rest of the system.
bool EnterEmptyProc() {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k") == 0;
}

// Tried in a forked child, so the test process keeps its own /proc. The child exits 0 when
// /proc/self is gone, 2 when it is still there and 1 when a mount step failed; an empty result
// means doors can be run this way.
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
  // The process id separates test processes, the counter the doors within one: the second door of
  // process 4021 gets "4021-2".
  const std::string tag = std::to_string(getpid()) + "-" + std::to_string(++counter);
  outPath_ = launch.dir + "/.door-stdout-" + tag;
  errPath_ = launch.dir + "/.door-stderr-" + tag;

  harness::ChildSetup setup;
  // Line and drive settings inherited from the tester's shell would change what the door opens, so
  // only those of this launch reach it.
  for (char** e = environ; *e; ++e) {
    if (HasPrefix(*e, "FOSSIL_COM") || HasPrefix(*e, "DOS_DRIVE_")) continue;
    setup.env.emplace_back(*e);
  }
  // The door's ends of the line, and its standard input and output.
  std::vector<harness::Fd> childEnds;
  // These numbers only borrow from childEnds, which must keep the descriptors open until the child
  // has started; -1 means the line does not supply that one.
  int childLine = -1, childIn = -1, childOut = -1;
  switch (launch.line) {
    case Line::kSocket: {
      auto [ours, theirs] = harness::OpenSocketPair();
      callerFd_ = callerIn_ = ours.release();
      childLine = theirs.get();
      childEnds.push_back(std::move(theirs));
      setup.env.emplace_back("FOSSIL_COM1=fd:3");
      break;
    }
    case Line::kStdio: {
      auto [inRead, inWrite] = harness::OpenPipe();
      auto [outRead, outWrite] = harness::OpenPipe();
      // The door reads its standard input blocking, as programs expect; our end must not block, so
      // that a full pipe makes Send pump instead of hanging.
      harness::SetNonBlocking(inRead.get(), false);
      harness::SetNonBlocking(inWrite.get());
      callerFd_ = inWrite.release();
      callerIn_ = outRead.release();
      childIn = inRead.get();
      childOut = outWrite.get();
      childEnds.push_back(std::move(inRead));
      childEnds.push_back(std::move(outWrite));
      setup.env.emplace_back("FOSSIL_COM1=stdio");
      break;
    }
    case Line::kPty: {
      harness::Pty pty = harness::OpenPtyMaster(0, 0);
      callerFd_ = callerIn_ = pty.master.release();
      setup.env.emplace_back("FOSSIL_COM1=" + pty.slavePath);
      break;
    }
    case Line::kNone:
      setup.env.emplace_back("FOSSIL_COM1=/nonexistent/line");
      break;
    case Line::kTerminal:
      break;
  }
  // A terminal opened here becomes the door's controlling terminal, its standard input and
  // output; the test keeps only the master.
  harness::Fd terminalSlave;
  const bool terminal = launch.sysop == Sysop::kTerminal || launch.line == Line::kTerminal;
  if (terminal) {
    harness::Pty pty = harness::OpenPty(0, 0);
    terminalSlave = std::move(pty.slave);
    if (launch.line == Line::kTerminal) {
      // One pseudo-terminal for everything: what the door writes there is the caller's.
      callerFd_ = callerIn_ = pty.master.release();
      setup.env.emplace_back("FOSSIL_COM1=" +
                             (launch.device.empty() ? pty.slavePath : launch.device));
    } else {
      sysopMaster_ = pty.master.release();
    }
  }
  // Taken before the door starts, while it cannot yet have changed the terminal settings. Sockets
  // and pipes have none and are skipped.
  if (sysopMaster_ >= 0) tcgetattr(sysopMaster_, &sysopStart_);
  if (callerFd_ >= 0 && isatty(callerFd_)) tcgetattr(callerFd_, &callerStart_);
  // Each door publishes its console for korvane-watch in a runtime directory of its own, so
  // that doors of different tests never meet on one node's socket.
  bool ownRuntime = true;
  for (const std::string& e : launch.env) {
    setup.env.push_back(e);
    if (e.rfind("XDG_RUNTIME_DIR=", 0) == 0) ownRuntime = false;
  }
  if (ownRuntime) {
    const std::string runtime = launch.dir + "/.run-" + tag;
    mkdir(runtime.c_str(), 0700);
    std::erase_if(setup.env,
                  [](const std::string& e) { return e.rfind("XDG_RUNTIME_DIR=", 0) == 0; });
    setup.env.push_back("XDG_RUNTIME_DIR=" + runtime);
  }

  setup.program = launch.program.empty() ? std::string(DoorBinary()) : launch.program;
  setup.args = launch.args;
  setup.cwd = launch.dir;
  harness::Fd out(open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  harness::Fd err(open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out.valid() || !err.valid()) {
    throw std::runtime_error(std::string("open output files: ") + std::strerror(errno));
  }
  // A pipe of the line goes before the terminal. Standard output reaches the file only when there
  // is neither, so with a terminal Stdout() stays empty and the text is in the terminal's output.
  const int in = childIn >= 0 ? childIn : terminal ? terminalSlave.get() : -1;
  const int stdOut = childOut >= 0 ? childOut : terminal ? terminalSlave.get() : out.get();
  if (in >= 0) setup.fds.emplace_back(in, 0);
  setup.fds.emplace_back(stdOut, 1);
  setup.fds.emplace_back(err.get(), 2);
  // Descriptor 3 is the number promised in FOSSIL_COM1=fd:3 above.
  if (childLine >= 0) setup.fds.emplace_back(childLine, 3);
  if (terminal) setup.controllingTty = 0;
  setup.umask = static_cast<int>(launch.umask);
  setup.fileSizeLimit = launch.fileSizeLimit;
  setup.addressSpaceLimit = launch.addressSpaceLimit;
  if (launch.uid != static_cast<uid_t>(-1)) setup.uid = launch.uid;
  if (launch.emptyProc) setup.beforeExec = EnterEmptyProc;

  started_ = Clock::now();
  child_ = harness::Child::Start(setup);
  if (!child_.Error().empty()) {
    // A door that could not be set up as asked ends as 125, its reason on standard error.
    ended_ = Clock::now();
    exit_ = Exit{true, 125, 0};
    err.Reset();
    std::ofstream(errPath_, std::ios::app) << child_.Error() << "\n";
  }
  // Ends not kept here close when childEnds goes out of scope. A copy left open in the test would
  // hide the door's hang-up, since the line ends only when its last holder closes it.
  for (harness::Fd& end : childEnds) {
    if (launch.keepDoorEnds) doorEnds_.push_back(end.release());
  }
}

// For a socket or pseudo-terminal both caller descriptors are the same number, so it is closed
// once; a second close could hit a descriptor another thread has just opened.
Door::~Door() {
  child_.Kill();
  if (callerIn_ != callerFd_) CloseFd(callerIn_);
  CloseFd(callerFd_);
  callerIn_ = -1;
  CloseFd(sysopMaster_);
  for (int end : doorEnds_) close(end);
  unlink(outPath_.c_str());
  unlink(errPath_.c_str());
}

// Gives up after two seconds and drops the rest. It pumps while the line is full, because a door
// stuck writing its own output may not read until that is drained.
void Door::Send(std::string_view bytes) {
  std::size_t done = 0;
  const auto until = Clock::now() + Ms(2000);
  while (callerFd_ >= 0 && done < bytes.size() && Clock::now() < until) {
    const std::size_t n = harness::Offer(callerFd_, bytes.substr(done));
    if (n > 0) {
      done += n;
    } else if (errno == EAGAIN || errno == EINTR) {
      PumpOnce(5);
    } else {
      return;  // the door has closed the line
    }
  }
}

std::size_t Door::Offer(std::string_view bytes) {
  return harness::Offer(callerFd_, bytes);
}

void Door::HangUp() {
  if (callerIn_ != callerFd_) CloseFd(callerIn_);
  CloseFd(callerFd_);
  callerIn_ = -1;
}

void Door::StopReading() {
  reading_ = false;
}

// Does nothing without a separate sysop terminal. With Line::kTerminal the master belongs to the
// caller, so keys go through Send.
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
  // An ended line is left out from then on, as poll would report it at once every time. The end
  // counts only after some output has come; until then the line is tried again.
  const bool lineOpen = lineEnded_ == Clock::time_point{};
  if (reading_ && callerIn_ >= 0 && lineOpen) fds[n++] = pollfd{callerIn_, POLLIN, 0};
  if (readingTerminal_ && sysopMaster_ >= 0) fds[n++] = pollfd{sysopMaster_, POLLIN, 0};
  if (n == 0) {
    usleep(static_cast<useconds_t>(waitMs) * 1000);
  } else {
    poll(fds, n, waitMs);
  }
  char buf[65536];
  if (reading_ && callerIn_ >= 0 && lineOpen) {
    for (;;) {
      ssize_t r = read(callerIn_, buf, sizeof buf);
      // A pseudo-terminal whose other side has no holder left reads EIO: hung up.
      if ((r == 0 || (r < 0 && errno == EIO)) && !caller_.empty()) lineEnded_ = Clock::now();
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
  // Each pass counts the prompts in all the text so far, so one split between two reads is still
  // found. If a prompt has appeared twice and was answered once, one more reply goes out.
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

// The first exit seen is final, so the end time and code do not move afterwards. A door ended by a
// signal gets code -1 and the signal's number.
void Door::Reap(bool block) {
  if (exit_.exited) return;
  if (block) child_.Kill();
  const std::optional<harness::ExitStatus> status = child_.Status();
  if (!status) return;
  ended_ = Clock::now();
  exit_.exited = true;
  exit_.code = status->exited ? status->code : -1;
  exit_.signal = status->exited ? 0 : status->signal;
}

bool Door::PumpUntil(const std::function<bool()>& done, Ms timeout) {
  const auto until = Clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (exit_.exited || Clock::now() >= until) {
      // One last pump, since the awaited text may have arrived just before the exit or the
      // deadline.
      PumpOnce(0);
      return done();
    }
    PumpOnce(5);
  }
}

// Searches everything received since the start, so text that came before the call satisfies it at
// once.
bool Door::WaitForCaller(std::string_view text, Ms timeout) {
  return PumpUntil([&] { return caller_.find(text) != std::string::npos; }, timeout);
}

Exit Door::WaitExit(Ms timeout) {
  PumpUntil([&] { return exit_.exited; }, timeout);
  if (!exit_.exited) {
    // Copied before the kill, so the test sees a door that had not exited rather than one ended by
    // SIGKILL.
    Exit hung = exit_;
    Reap(true);
    return hung;
  }
  // What the door wrote just before it ended.
  PumpOnce(0);
  return exit_;
}

std::string Door::Stdout() const {
  return harness::ReadFile(outPath_);
}

std::string Door::Stderr() const {
  return harness::ReadFile(errPath_);
}

RunResult RunDoor(const Launch& launch, const std::vector<Answer>& answers, Ms timeout) {
  Door door(launch);
  door.SetAnswers(answers);
  RunResult r;
  r.exit = door.WaitExit(timeout);
  // A door that hung has no end of its own to report, so its time runs up to now.
  r.elapsedMs =
      std::chrono::duration_cast<Ms>((r.exit.exited ? door.Ended() : Clock::now()) - door.Started())
          .count();
  r.caller = door.CallerOutput();
  r.terminal = door.TerminalOutput();
  r.out = door.Stdout();
  r.err = door.Stderr();
  return r;
}

// Replies go out for every appearance of their prompt, so repeated pauses are all passed.
std::vector<Answer> CallerAnswers(std::string yesNo) {
  return {{"usually call from?", std::move(yesNo)}, {"Press Any Key", " "}};
}

}  // namespace rel
