// The Linux stand-in for a resident FOSSIL driver: one port at a time, on a serial device or
// pseudo-terminal, on standard input/output, or on an inherited descriptor.
#include "platform/fossil_driver.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/clock.h"
#include "platform/halt.h"
#include "platform/keyboard.h"
#include "platform/view.h"

extern char** environ;

namespace plat {

FossilEntry gFossilEntry = LinuxFossilDriver;

namespace {

enum class Backend { kNone, kDevice, kStdio, kFd };

constexpr std::size_t kTxSize = 16384;
constexpr std::size_t kRxSize = 4096;
// Deinit and a lowered DTR send what is queued for at most this long.
constexpr std::uint64_t kCloseFlushMs = 3000;
// Other flushes leave the rest queued when the caller takes nothing for this long, so a
// stalled terminal holds up a status poll or a pause only briefly; nothing is lost.
constexpr std::uint64_t kStallMs = 2000;
// Longest single poll, so that signal flags and the carrier are looked at regularly.
constexpr int kPollSliceMs = 100;

struct DriverState {
  bool open = false;
  Backend kind = Backend::kNone;
  int inFd = -1, outFd = -1;
  bool ownsFd = false;      // the driver opened the device and closes it
  bool isSocket = false;    // send with MSG_NOSIGNAL, shutdown on DTR low
  bool isTty = false;       // the input descriptor is a terminal
  bool modemLines = false;  // TIOCMGET works: carrier is DCD, DTR is an ioctl
  bool termiosSaved = false;
  int termiosFd = -1;
  termios savedTermios{};
  int savedInFlags = -1, savedOutFlags = -1;
  // Latched: the far side went away or DTR closed the line. The transmitter sets it too.
  std::atomic<bool> lineLost = false;
  speed_t lockedSpeed = 0;  // a device whose rate is locked in FOSSIL_COM<n> ("dev:115200")
  unsigned char tx[kTxSize];
  std::size_t txLen = 0;
  unsigned char rx[kRxSize];
  std::size_t rxHead = 0, rxLen = 0;
};

DriverState gDriver;
bool gFlushHookAdded = false;

// The line a door named for one port, used while that port's FOSSIL_COM<n> is unset.
struct DefaultLine {
  unsigned port = 0;
  std::string setting;
};
DefaultLine gDefaultLine;

// The transmitter: a thread that sends what the door queued in bulk while the door goes on,
// as a UART's interrupt empties a FOSSIL's buffer behind the program. A full transmit buffer
// moves into its ring; every other flush waits for the ring to empty first, so bytes leave in
// the order they were queued, and short answers (a key's echo) are still written at once by
// the door itself, with no thread to wake.
constexpr std::size_t kRingSize = 65536;
struct Transmitter {
  bool started = false;
  int cancelFd = -1;  // eventfd: wakes the transmitter from a wait for room on the line
  // Bytes ever queued and ever taken off; the ring holds head - tail of them.
  std::atomic<std::uint64_t> head = 0, tail = 0;
  std::atomic<bool> cancel = false;       // drop what the ring holds; cleared when done
  std::atomic<bool> writerIdle = false;   // asleep on writerWake, the ring empty
  std::atomic<bool> doorWaiting = false;  // asleep on doorWake for room or for the end
  std::atomic<std::uint32_t> writerWake = 0, doorWake = 0;  // futex words
  // Set by the door while the ring is empty, read by the transmitter while it is not.
  int outFd = -1;
  bool isSocket = false;
  // On a terminal the transmitter writes through a blocking description of its own, so that a
  // write waits in the kernel for the line instead of coming back for every few kilobytes the
  // line takes; a signal (kInterrupt) gets it out of a write that waits. lineFd is the
  // driver's descriptor that ownFd was opened for.
  int ownFd = -1, lineFd = -1;
  bool interruptible = false;
  pthread_t thread{};
  unsigned char ring[kRingSize];
};
Transmitter gTx;

// Real time even under a test's manual clock: these bound waits on the line itself.
std::uint64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
         static_cast<std::uint64_t>(ts.tv_nsec / 1000000);
}

bool IsTtyFd(int fd) {
  termios t{};
  return tcgetattr(fd, &t) == 0;
}

bool IsSocketFd(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool FdValid(int fd) {
  return fd >= 0 && fcntl(fd, F_GETFL) != -1;
}

// Raw mode on the caller's terminal: every byte passes both ways untouched.
bool EnterRawMode(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  gDriver.savedTermios = t;
  gDriver.termiosSaved = true;
  gDriver.termiosFd = fd;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT);        // a break is not a signal
  t.c_iflag &= ~static_cast<tcflag_t>(PARMRK | ISTRIP);        // no marks, all eight bits
  t.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR | ICRNL);  // CR and LF as sent
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);   // flow control only on request
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);                  // the door sends its own CR LF
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);          // the door echoes what it wants
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON);                 // bytes at once, no line editing
  t.c_lflag &= ~static_cast<tcflag_t>(ISIG | IEXTEN);          // the caller's ^C is a key
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8 | CREAD | CLOCAL;  // eight bits; carrier is read from DCD ourselves
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

void LeaveRawMode() {
  if (!gDriver.termiosSaved) return;
  tcsetattr(gDriver.termiosFd, TCSANOW, &gDriver.savedTermios);
  gDriver.termiosSaved = false;
}

void SetNonBlocking(int fd, int& savedFlags) {
  savedFlags = fcntl(fd, F_GETFL);
  if (savedFlags != -1) fcntl(fd, F_SETFL, savedFlags | O_NONBLOCK);
}

// Puts back the descriptor flags of what the driver did not open itself.
// Output first: standard input and output often share one open file, whose flags were saved
// through the input before they were changed.
void RestoreFlags() {
  if (gDriver.savedOutFlags != -1 && gDriver.outFd != gDriver.inFd)
    fcntl(gDriver.outFd, F_SETFL, gDriver.savedOutFlags);
  if (gDriver.savedInFlags != -1) fcntl(gDriver.inFd, F_SETFL, gDriver.savedInFlags);
  gDriver.savedInFlags = gDriver.savedOutFlags = -1;
}

void Signal(int fd) {
  const std::uint64_t one = 1;
  if (write(fd, &one, sizeof one) < 0) {
    // An eventfd refuses only at its limit, when the other side has plenty to wake it.
  }
}

void Drain(int fd) {
  std::uint64_t count = 0;
  if (read(fd, &count, sizeof count) < 0) {
    // Nothing was waiting: the wake was taken already.
  }
}

ssize_t WriteTo(int fd, bool isSocket, const unsigned char* data, std::size_t len) {
  if (isSocket) return send(fd, data, len, MSG_NOSIGNAL);
  return write(fd, data, len);
}

std::uint64_t RingUsed() {
  return gTx.head.load() - gTx.tail.load();
}

// Sleeps on a futex word while it still reads seen, at most timeoutMs (-1: no limit). A
// signal cuts the sleep short.
void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t seen, int timeoutMs) {
  timespec ts{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen,
          timeoutMs < 0 ? nullptr : &ts, nullptr, 0);
}

void FutexWake(std::atomic<std::uint32_t>& word) {
  word.fetch_add(1);
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
          nullptr, 0);
}

// The door sleeps only for room in the ring or for its end: wake it once either is there.
void WakeDoorIfDue() {
  if (gTx.doorWaiting.load() && kRingSize - RingUsed() >= kTxSize) FutexWake(gTx.doorWake);
}

// The transmitter's loop: whatever the ring holds goes out in large writes, waiting while the
// caller's side is full, until it is sent, cancelled or the line is gone.
// Gets the transmitter out of a write that waits for the line; it then looks at its flags.
int InterruptSignal() {
  return SIGRTMIN;
}

void OnInterrupt(int) {}

void* TransmitterMain(void*) {
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, InterruptSignal());
  pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
  for (;;) {
    if (gTx.cancel.load() || gDriver.lineLost.load()) {
      gTx.tail.store(gTx.head.load());
      gTx.cancel = false;
      FutexWake(gTx.doorWake);
    }
    const std::uint64_t tail = gTx.tail.load(), head = gTx.head.load();
    if (tail == head) {
      // Tell the door before the last look, so a byte queued meanwhile is not slept on.
      const std::uint32_t seen = gTx.writerWake.load();
      gTx.writerIdle = true;
      if (gTx.head.load() == tail && !gTx.cancel.load()) FutexWait(gTx.writerWake, seen, -1);
      gTx.writerIdle = false;
      continue;
    }
    const std::size_t at = static_cast<std::size_t>(tail % kRingSize);
    // A buffer's worth at a time, so that the door gets room to fill while the line is busy.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>({head - tail, kRingSize - at, kTxSize}));
    const ssize_t n = WriteTo(gTx.outFd, gTx.isSocket, gTx.ring + at, want);
    if (n > 0) {
      gTx.tail.fetch_add(static_cast<std::uint64_t>(n));
      WakeDoorIfDue();
      // A short write means the line is full for now: wait for room below.
      if (static_cast<std::size_t>(n) == want) continue;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      gDriver.lineLost = true;  // EPIPE, ECONNRESET, EIO: the far side is gone
      continue;
    }
    // The slice bounds how long a line lost by other means (a hang-up signal) goes unseen.
    pollfd p[2] = {{gTx.outFd, POLLOUT, 0}, {gTx.cancelFd, POLLIN, 0}};
    if (poll(p, 2, kPollSliceMs) > 0 && (p[1].revents & POLLIN) != 0) Drain(gTx.cancelFd);
  }
  return nullptr;
}

// No transmitter: in a forked child (which starts its own if it needs one) and after a start
// that failed.
void ResetTransmitter() {
  if (gTx.cancelFd >= 0) close(gTx.cancelFd);
  if (gTx.ownFd >= 0) close(gTx.ownFd);
  gTx.cancelFd = gTx.ownFd = gTx.lineFd = -1;
  gTx.interruptible = false;
  gTx.started = false;
  gTx.head = gTx.tail = 0;
  gTx.cancel = gTx.writerIdle = gTx.doorWaiting = false;
}

// Starts the transmitter the first time a buffer fills; false when it cannot run, and the
// door then sends its full buffers itself.
bool StartTransmitter() {
  if (gTx.started) return true;
  static bool failed = false;
  if (failed) return false;
  gTx.cancelFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // No SA_RESTART: the interrupted write returns.
  struct sigaction act {};
  sigemptyset(&act.sa_mask);
  act.sa_handler = OnInterrupt;
  pthread_attr_t attr;
  bool ok = gTx.cancelFd >= 0 && sigaction(InterruptSignal(), &act, nullptr) == 0 &&
            pthread_attr_init(&attr) == 0;
  if (ok) {
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    // The ending signals stay with the door's own thread, whose waits they must cut short.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    ok = pthread_create(&gTx.thread, &attr, TransmitterMain, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
  }
  if (!ok) {
    failed = true;
    ResetTransmitter();
    return false;
  }
  static bool atforkAdded = false;
  if (!atforkAdded) atforkAdded = pthread_atfork(nullptr, nullptr, ResetTransmitter) == 0;
  gTx.started = true;
  return true;
}

// One sleep of the door until the transmitter has made room or finished; a signal or the
// slice ends it early.
void AwaitTransmitterStep(bool (*done)(), int sliceMs = kPollSliceMs) {
  const std::uint32_t seen = gTx.doorWake.load();
  gTx.doorWaiting = true;
  if (!done()) FutexWait(gTx.doorWake, seen, sliceMs);
  gTx.doorWaiting = false;
}

bool RingEmpty() {
  return RingUsed() == 0 && !gTx.cancel.load();
}

bool RingHasRoom() {
  return kRingSize - RingUsed() >= kTxSize;
}

// Drops what the ring holds and waits until the transmitter has let go of it. A write that
// waits is interrupted, again every few milliseconds in case the first signal came just
// before the write began.
void CancelTransmitter() {
  if (!gTx.started || RingEmpty()) return;
  gTx.cancel = true;
  FutexWake(gTx.writerWake);
  Signal(gTx.cancelFd);
  while (!RingEmpty()) {
    if (gTx.interruptible) pthread_kill(gTx.thread, InterruptSignal());
    AwaitTransmitterStep(RingEmpty, 5);
  }
}

// A blocking description of the terminal behind fd, for the transmitter alone; -1 when the
// line is no terminal or cannot be opened again.
int OpenBlockingCopy(int fd) {
  termios t{};
  struct stat line {
  }, copy{};
  if (tcgetattr(fd, &t) != 0 || fstat(fd, &line) != 0) return -1;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // Opened without waiting for a carrier, then made to wait for the line.
  const int own = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (own < 0) return -1;
  const int flags = fcntl(own, F_GETFL);
  if (fstat(own, &copy) != 0 || copy.st_rdev != line.st_rdev || flags == -1 ||
      fcntl(own, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(own);
    return -1;
  }
  return own;
}

// The transmitter lets go of the line: its own description is closed, so that a line the
// driver closes is closed for the caller too. The ring must be empty.
void ForgetLine() {
  if (gTx.ownFd >= 0) close(gTx.ownFd);
  gTx.ownFd = gTx.lineFd = -1;
  gTx.interruptible = false;
}

// Before the driver closes or gives back its line: whatever the transmitter still holds is
// dropped, and it lets go of the line too.
void ReleaseTransmitter() {
  CancelTransmitter();
  ForgetLine();
}

void MarkLineLost() {
  gDriver.lineLost = true;
  gDriver.txLen = 0;
  CancelTransmitter();
}

// The carrier, without reading or writing: the far side still there and, on a device with
// modem lines, DCD up. lineSeen: a read has just shown the far side there, so it is not
// polled for again.
bool CarrierPresent(bool lineSeen = false) {
  if (!gDriver.open || gDriver.lineLost) return false;
  if ((gDriver.kind == Backend::kStdio || gDriver.isTty) && gHangupPending) {
    MarkLineLost();
    return false;
  }
  pollfd p{gDriver.inFd, static_cast<short>(POLLIN | POLLRDHUP), 0};
  if (!lineSeen && poll(&p, 1, 0) > 0 &&
      (p.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) != 0) {
    MarkLineLost();
    return false;
  }
  if (gDriver.modemLines) {
    int bits = 0;
    if (ioctl(gDriver.inFd, TIOCMGET, &bits) == 0) return (bits & TIOCM_CAR) != 0;
  }
  return true;
}

// Reads what has arrived into the receive buffer without waiting. True when the line answered
// the read (bytes, or none yet): it is still there. A read that fills less than the room has
// taken all the line held, so no second read is made for it.
bool ReadInput() {
  if (!gDriver.open || gDriver.lineLost) return false;
  bool answered = false;
  while (gDriver.rxLen < kRxSize) {
    if (gDriver.rxHead + gDriver.rxLen >= kRxSize || gDriver.rxLen == 0) {
      // Keep the waiting bytes at the front so one read can fill the rest.
      std::memmove(gDriver.rx, gDriver.rx + gDriver.rxHead, gDriver.rxLen);
      gDriver.rxHead = 0;
    }
    unsigned char* at = gDriver.rx + gDriver.rxHead + gDriver.rxLen;
    const std::size_t room = kRxSize - gDriver.rxHead - gDriver.rxLen;
    const ssize_t n = read(gDriver.inFd, at, room);
    if (n > 0) {
      gDriver.rxLen += static_cast<std::size_t>(n);
      answered = true;
      if (static_cast<std::size_t>(n) < room) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // End of file, or EIO from a terminal whose other side has gone.
    MarkLineLost();
    return false;
  }
  return answered;
}

// How a flush may end before the buffer is empty.
struct FlushLimits {
  std::uint64_t totalMs = 0;  // give up after this long in all (0: no limit)
  std::uint64_t stallMs = 0;  // give up after this long without progress (0: no limit)
  bool dropRest = false;      // at a limit, drop what is left instead of keeping it
  bool untilRoom = false;     // done as soon as the buffer has room for a byte
  bool noWait = false;        // stop when the line takes no more, keeping the rest queued
};

void Flush(const FlushLimits& limits);

// Waits for the transmitter to send what its ring holds, within the limits of a flush that
// began at start. True when the ring is empty; false when it still holds bytes at a limit
// that keeps the rest (or at once for a flush that does not wait). The carrier going, or a
// limit that drops the rest, cancels what it holds.
bool AwaitTransmitter(const FlushLimits& limits, std::uint64_t start, bool (*done)() = RingEmpty) {
  std::uint64_t lastProgress = start;
  std::uint64_t tail = gTx.tail.load();
  while (!done()) {
    if (limits.noWait) return false;
    AwaitTransmitterStep(done);
    if (done()) break;
    if (!gDriver.open || gDriver.lineLost || !CarrierPresent()) {
      CancelTransmitter();
      return true;
    }
    const std::uint64_t now = NowMs();
    if (gTx.tail.load() != tail) {
      tail = gTx.tail.load();
      lastProgress = now;
    }
    const bool overTotal = limits.totalMs != 0 && now - start >= limits.totalMs;
    const bool stalled = limits.stallMs != 0 && now - lastProgress >= limits.stallMs;
    if (overTotal || stalled || gBreakPending) {
      if (!limits.dropRest) return false;
      CancelTransmitter();
      return true;
    }
  }
  return true;
}

// Moves the full transmit buffer into the transmitter's ring, which has room for it, and
// wakes the transmitter if it sleeps.
void HandOff() {
  if (RingUsed() == 0) {
    if (gTx.lineFd != gDriver.outFd) {
      ForgetLine();
      gTx.ownFd = OpenBlockingCopy(gDriver.outFd);
      gTx.lineFd = gDriver.outFd;
      gTx.interruptible = gTx.ownFd >= 0;
    }
    gTx.outFd = gTx.ownFd >= 0 ? gTx.ownFd : gDriver.outFd;
    gTx.isSocket = gDriver.isSocket;
  }
  const std::uint64_t head = gTx.head.load();
  const std::size_t at = static_cast<std::size_t>(head % kRingSize);
  const std::size_t first = std::min(gDriver.txLen, kRingSize - at);
  std::memcpy(gTx.ring + at, gDriver.tx, first);
  std::memcpy(gTx.ring, gDriver.tx + first, gDriver.txLen - first);
  gTx.head.store(head + gDriver.txLen);
  gDriver.txLen = 0;
  if (gTx.writerIdle.load()) FutexWake(gTx.writerWake);
}

// Room in a full transmit buffer: the transmitter takes it into its ring once there is room.
// False when the carrier went or Ctrl-Break came first; the caller then drops the rest.
bool MakeRoom() {
  if (!StartTransmitter()) {
    Flush({.totalMs = 0, .stallMs = 0, .dropRest = false, .untilRoom = true});
    return gDriver.txLen < kTxSize;
  }
  if (!AwaitTransmitter({}, NowMs(), RingHasRoom) || !gDriver.open || gDriver.lineLost) {
    return false;
  }
  HandOff();
  return true;
}

// Writes the transmit buffer out in large writes, waiting while the caller's side is full. It
// stops at once when the carrier goes, dropping what is queued. What the transmitter holds
// goes first; while it is still sending at a limit, the buffer stays queued.
void Flush(const FlushLimits& limits) {
  const std::uint64_t start = NowMs();
  if (limits.noWait && gDriver.txLen > 0 && !RingEmpty()) {
    // The transmitter is still sending: what is queued joins it instead of waiting.
    if (kRingSize - RingUsed() >= gDriver.txLen) HandOff();
    return;
  }
  if (!AwaitTransmitter(limits, start)) return;
  std::uint64_t lastProgress = start;
  std::size_t done = 0;
  while (done < gDriver.txLen) {
    if (limits.untilRoom && done > 0) break;
    if (!gDriver.open || gDriver.lineLost) {
      gDriver.txLen = 0;
      return;
    }
    const std::size_t want = gDriver.txLen - done;
    const ssize_t n = WriteTo(gDriver.outFd, gDriver.isSocket, gDriver.tx + done, want);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      lastProgress = NowMs();
      // A short write means the line is full for now: wait for room below rather than ask
      // again at once, which would only be refused.
      if (static_cast<std::size_t>(n) == want || limits.untilRoom) continue;
    } else {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        MarkLineLost();  // EPIPE, ECONNRESET, EIO: the far side is gone
        return;
      }
    }
    if (limits.noWait) break;
    if (!CarrierPresent()) {
      gDriver.txLen = 0;
      return;
    }
    const std::uint64_t now = NowMs();
    const bool overTotal = limits.totalMs != 0 && now - start >= limits.totalMs;
    const bool stalled = limits.stallMs != 0 && now - lastProgress >= limits.stallMs;
    // Ctrl-Break ends the door at its next console output; a full line must not hold it.
    if (overTotal || stalled || gBreakPending) {
      if (limits.dropRest) done = gDriver.txLen;
      break;
    }
    pollfd p[2] = {{gDriver.outFd, POLLOUT, 0}, {gDriver.inFd, 0, 0}};
    poll(p, gDriver.inFd == gDriver.outFd ? 1 : 2, kPollSliceMs);
  }
  std::memmove(gDriver.tx, gDriver.tx + done, gDriver.txLen - done);
  gDriver.txLen -= done;
}

void FlushBeforeCall() {
  Flush({.totalMs = 0, .stallMs = kStallMs, .dropRest = false, .untilRoom = false});
}

void FlushBeforeClose() {
  Flush({.totalMs = kCloseFlushMs, .stallMs = 0, .dropRest = true, .untilRoom = false});
}

// What the line takes now, without waiting for room: status polls send as they go, and the
// waits (which flush whole) send the rest.
void FlushWithoutWaiting() {
  Flush({.totalMs = 0, .stallMs = 1, .dropRest = false, .untilRoom = false, .noWait = true});
}

void FlushHook() {
  if (gDriver.open) FlushBeforeCall();
}

// Status as functions 01h and 03h answer it: AH line status, AL modem status. Without probe
// the carrier bit is what is already known, so a transmit costs no system call.
std::uint16_t StatusWord(bool probe, bool lineSeen = false) {
  // First: finding the line lost empties the transmit buffer.
  const bool carrier = probe ? CarrierPresent(lineSeen) : gDriver.open && !gDriver.lineLost;
  std::uint8_t line = 0;
  if (gDriver.rxLen > 0) line |= 0x01;                      // receive data ready
  if (gDriver.txLen < kTxSize) line |= 0x20;                // transmit buffer has room
  if (gDriver.txLen == 0 && RingUsed() == 0) line |= 0x40;  // nothing left to send
  std::uint8_t modem = 0x08;                                // always set by the interface
  if (carrier) modem |= 0x80;                               // carrier detect
  return static_cast<std::uint16_t>((line << 8) | modem);
}

// Closes the line from our side. A descriptor the driver did not open is replaced by
// /dev/null rather than closed, so no later open takes its number.
void CloseLine() {
  ReleaseTransmitter();
  LeaveRawMode();
  RestoreFlags();
  if (gDriver.isSocket) shutdown(gDriver.outFd, SHUT_RDWR);
  if (gDriver.ownsFd) {
    close(gDriver.inFd);
    gDriver.ownsFd = false;
  } else if (!gDriver.isSocket) {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, gDriver.inFd);
      if (gDriver.outFd != gDriver.inFd) dup2(null, gDriver.outFd);
      close(null);
    }
  }
  gDriver.inFd = gDriver.outFd = -1;
  MarkLineLost();
  gDriver.rxLen = gDriver.rxHead = 0;
  SetIdleFd(kIdleCaller, -1);
}

// A device with modem lines drops DTR and keeps the port; everything else loses the line.
void DropDtr() {
  FlushBeforeClose();
  if (gDriver.inFd < 0) return;  // closed by an earlier drop
  if (gDriver.modemLines) {
    int bit = TIOCM_DTR;
    if (ioctl(gDriver.inFd, TIOCMBIC, &bit) == 0 && gDriver.kind == Backend::kDevice) return;
  }
  if (gDriver.kind == Backend::kDevice && gDriver.isTty) {
    // Speed 0 is a terminal's own hang-up.
    termios t{};
    if (tcgetattr(gDriver.inFd, &t) == 0) {
      cfsetospeed(&t, B0);
      tcsetattr(gDriver.inFd, TCSANOW, &t);
    }
  }
  CloseLine();
}

void RaiseDtr() {
  FlushBeforeCall();
  if (!gDriver.modemLines || gDriver.lineLost) return;
  int bit = TIOCM_DTR;
  ioctl(gDriver.inFd, TIOCMBIS, &bit);
}

// Rate bits 7-5 of the line byte as a terminal speed. Code 010 stands for 300 and for 57600
// alike; a port set to 57600 is far more likely today, so that is what it opens.
speed_t SpeedOf(std::uint8_t code) {
  static const speed_t kSpeeds[8] = {B19200, B38400, B57600, B600, B1200, B2400, B4800, B9600};
  return kSpeeds[code & 0x07];
}

void SetLine(std::uint8_t line) {
  FlushBeforeCall();
  if (gDriver.kind != Backend::kDevice || !gDriver.isTty || gDriver.lineLost) return;
  termios t{};
  if (tcgetattr(gDriver.inFd, &t) != 0) return;
  static const tcflag_t kSizes[4] = {CS5, CS6, CS7, CS8};
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD);
  t.c_cflag |= kSizes[line & 0x03];
  if (line & 0x04) t.c_cflag |= CSTOPB;
  switch ((line >> 3) & 0x03) {
    case 1:
      t.c_cflag |= PARENB | PARODD;
      break;
    case 3:
      t.c_cflag |= PARENB;
      break;
    default:
      break;  // 00 and 10: no parity
  }
  const speed_t speed =
      gDriver.lockedSpeed ? gDriver.lockedSpeed : SpeedOf(static_cast<std::uint8_t>(line >> 5));
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  tcsetattr(gDriver.inFd, TCSANOW, &t);
}

// Flow-control mask: bit 0 obeys XON/XOFF from the caller, bit 1 CTS/RTS, bit 3 sends
// XON/XOFF to the caller.
void SetFlowControl(std::uint8_t mask) {
  FlushBeforeCall();
  if (!gDriver.isTty || gDriver.lineLost) return;
  termios t{};
  if (tcgetattr(gDriver.inFd, &t) != 0) return;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  if (mask & 0x01) t.c_iflag |= IXON;
  if (mask & 0x08) t.c_iflag |= IXOFF;
  if (mask & 0x02) t.c_cflag |= CRTSCTS;
  tcsetattr(gDriver.inFd, TCSANOW, &t);
}

void PurgeOutput() {
  CancelTransmitter();
  gDriver.txLen = 0;
  if (gDriver.isTty && !gDriver.lineLost) tcflush(gDriver.outFd, TCOFLUSH);
}

void PurgeInput() {
  FlushBeforeCall();
  gDriver.rxLen = gDriver.rxHead = 0;
  if (!gDriver.open || gDriver.lineLost) return;
  if (gDriver.isTty) tcflush(gDriver.inFd, TCIFLUSH);
  // Discard what the terminal flush cannot reach (sockets, pipes), a bounded amount at once.
  for (int i = 0; i < 16 && !gDriver.lineLost; ++i) {
    ReadInput();
    const bool full = gDriver.rxLen == kRxSize;
    gDriver.rxLen = gDriver.rxHead = 0;
    if (!full) break;
  }
}

// Waits for a received byte; answers AH bit 7 (time-out) when the carrier goes first.
std::uint16_t Receive() {
  FlushBeforeCall();
  for (;;) {
    if (gDriver.rxLen == 0) ReadInput();
    if (gDriver.rxLen > 0) {
      const std::uint8_t ch = gDriver.rx[gDriver.rxHead];
      ++gDriver.rxHead;
      if (--gDriver.rxLen == 0) gDriver.rxHead = 0;
      return ch;
    }
    if (!CarrierPresent() || gBreakPending) return 0x8000;
    pollfd p{gDriver.inFd, POLLIN, 0};
    poll(&p, 1, kPollSliceMs);
  }
}

// Function 19h: queues up to count bytes, flushing as the buffer fills; the bytes taken.
std::uint16_t TransmitBlock(const std::uint8_t* data, std::uint16_t count) {
  std::size_t done = 0;
  while (done < count && gDriver.open && !gDriver.lineLost) {
    // Carrier gone or Ctrl-Break: the rest is dropped.
    if (gDriver.txLen == kTxSize && !MakeRoom()) break;
    const std::size_t room = kTxSize - gDriver.txLen;
    const std::size_t n = count - done < room ? count - done : room;
    std::memcpy(gDriver.tx + gDriver.txLen, data + done, n);
    gDriver.txLen += n;
    done += n;
  }
  return static_cast<std::uint16_t>(done);
}

void Transmit(std::uint8_t ch) {
  if (!gDriver.open || gDriver.lineLost) return;
  // Carrier gone or Ctrl-Break: the byte is dropped.
  if (gDriver.txLen == kTxSize && !MakeRoom()) return;
  if (gDriver.lineLost) return;
  gDriver.tx[gDriver.txLen++] = ch;
}

// Puts everything back as it was before init: terminal modes, descriptor flags, and closes
// the device the driver opened. Sends nothing.
void Release() {
  if (!gDriver.open) return;
  ReleaseTransmitter();
  LeaveRawMode();
  RestoreFlags();
  if (gDriver.ownsFd && gDriver.inFd >= 0) close(gDriver.inFd);
  SetIdleFd(kIdleCaller, -1);
  gDriver.open = false;
  gDriver.kind = Backend::kNone;
  gDriver.inFd = gDriver.outFd = -1;
  gDriver.ownsFd = gDriver.isSocket = gDriver.isTty = gDriver.modemLines = false;
  gDriver.lineLost = false;
  gDriver.lockedSpeed = 0;
  gDriver.txLen = gDriver.rxLen = gDriver.rxHead = 0;
}

void Deinit() {
  if (!gDriver.open) return;
  FlushBeforeClose();
  Release();
}

// At every end of the program: what is queued goes out (bounded), modes are restored.
void EndHook() {
  Deinit();
}

// Whether two descriptors are one terminal. TIOCGDEV sees through /dev/tty, whose own device
// number names no particular terminal.
bool SameTerminal(int fd, int other) {
  unsigned int devA = 0, devB = 0;
  if (ioctl(fd, TIOCGDEV, &devA) == 0 && ioctl(other, TIOCGDEV, &devB) == 0) return devA == devB;
  struct stat a {
  }, b{};
  if (fstat(fd, &a) != 0 || fstat(other, &b) != 0) return false;
  return S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
}

bool SameTerminalAsStdout(int fd) {
  return SameTerminal(fd, STDOUT_FILENO);
}

// "fd:N" with N a plain decimal number.
bool ParseFd(const std::string& value, int& fd) {
  if (value.size() <= 3 || value.size() > 13) return false;
  long n = 0;
  for (std::size_t i = 3; i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') return false;
    n = n * 10 + (value[i] - '0');
  }
  if (n > INT_MAX) return false;
  fd = static_cast<int>(n);
  return true;
}

// A locked port rate after the device path ("/dev/ttyUSB0:115200"), as sysops lock a modem's
// port above what the drop file's rate can say (the line byte knows no rate over 57600).
speed_t LockedSpeed(std::string& path) {
  static const struct {
    unsigned long rate;
    speed_t speed;
  } kRates[] = {{300, B300},      {600, B600},       {1200, B1200},     {2400, B2400},
                {4800, B4800},    {9600, B9600},     {19200, B19200},   {38400, B38400},
                {57600, B57600},  {115200, B115200}, {230400, B230400}, {460800, B460800},
                {921600, B921600}};
  std::size_t colon = path.rfind(':');
  if (colon == std::string::npos || colon + 1 >= path.size()) return 0;
  std::string digits = path.substr(colon + 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 7) return 0;
  unsigned long rate = std::stoul(digits);
  for (const auto& r : kRates) {
    if (r.rate == rate) {
      path.resize(colon);
      return r.speed;
    }
  }
  return 0;
}

bool OpenBackend(unsigned portNumber) {
  const std::string name = "FOSSIL_COM" + std::to_string(portNumber);
  const char* env = std::getenv(name.c_str());
  std::string value = "/dev/ttyS" + std::to_string(portNumber - 1);
  if (env != nullptr && *env != '\0') {
    value = env;
  } else if (gDefaultLine.port == portNumber && !gDefaultLine.setting.empty()) {
    value = gDefaultLine.setting;
  }
  // Line options after a comma are not this driver's concern: the line is what comes before.
  value.resize(std::min(value.size(), value.find(',')));

  if (value == "stdio") {
    if (!FdValid(STDIN_FILENO) || !FdValid(STDOUT_FILENO)) return false;
    gDriver.kind = Backend::kStdio;
    gDriver.inFd = STDIN_FILENO;
    gDriver.outFd = STDOUT_FILENO;
  } else if (value.rfind("fd:", 0) == 0) {
    int fd = -1;
    if (!ParseFd(value, fd) || !FdValid(fd)) return false;
    gDriver.kind = Backend::kFd;
    gDriver.inFd = gDriver.outFd = fd;
  } else {
    std::string path = value;
    gDriver.lockedSpeed = LockedSpeed(path);
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    gDriver.kind = Backend::kDevice;
    gDriver.inFd = gDriver.outFd = fd;
    gDriver.ownsFd = true;
  }

  gDriver.isSocket = IsSocketFd(gDriver.outFd);
  gDriver.isTty = IsTtyFd(gDriver.inFd);
  if (!gDriver.ownsFd) {
    SetNonBlocking(gDriver.inFd, gDriver.savedInFlags);
    if (gDriver.outFd != gDriver.inFd) SetNonBlocking(gDriver.outFd, gDriver.savedOutFlags);
  }
  // The caller's line is the terminal the local keyboard reads: the caller's keys must never
  // be taken for the sysop's (ESC k would be Alt-K). The keyboard lets go first, so that its
  // restored modes do not undo the line's raw mode.
  if (gDriver.isTty &&
      (SameTerminal(gDriver.inFd, STDIN_FILENO) || SameTerminal(gDriver.inFd, STDOUT_FILENO))) {
    KeyboardClose();
  }
  if (gDriver.isTty) {
    EnterRawMode(gDriver.inFd);
    int bits = 0;
    // A pseudo-terminal has no modem lines and refuses the query.
    gDriver.modemLines = ioctl(gDriver.inFd, TIOCMGET, &bits) == 0;
    termios t{};
    if (gDriver.lockedSpeed && tcgetattr(gDriver.inFd, &t) == 0) {
      cfsetispeed(&t, gDriver.lockedSpeed);
      cfsetospeed(&t, gDriver.lockedSpeed);
      tcsetattr(gDriver.inFd, TCSANOW, &t);
    }
  }
  // The caller's line must not be drawn over by the sysop's view. A descriptor 0 or 1 named
  // only by the door's default line was not known when the view was chosen.
  if (gDriver.kind == Backend::kStdio ||
      (gDriver.kind == Backend::kFd && gDriver.outFd <= STDOUT_FILENO) ||
      SameTerminalAsStdout(gDriver.outFd)) {
    ViewDisable();
  }
  return true;
}

std::uint16_t Init(unsigned portNumber) {
  if (gDriver.open) Deinit();
  gDriver.open = true;  // so that a failed open can be released like any other
  if (!OpenBackend(portNumber)) {
    Release();
    return 0;
  }
  SetIdleFd(kIdleCaller, gDriver.inFd);
  if (!gFlushHookAdded) {
    AddFlushHook(FlushHook);
    gFlushHookAdded = true;
  }
  AddEndHook(EndHook);
  return 0x1954;
}

bool IsCallerOnStdio(const char* value) {
  const std::string_view line(value, std::strcspn(value, ","));
  return line == "stdio" || line == "fd:0" || line == "fd:1";
}

}  // namespace

void LinuxFossilDriver(Registers& regs) {
  switch (regs.ah()) {
    case 0x00:
      SetLine(regs.al());
      regs.ax = StatusWord(true);
      break;
    case 0x01:
      Transmit(regs.al());
      regs.ax = StatusWord(false);
      break;
    case 0x02:
      regs.ax = Receive();
      break;
    case 0x03: {
      FlushWithoutWaiting();
      // Bytes already waiting need no read; a read that answered shows the line is there.
      const bool lineSeen = gDriver.rxLen > 0 || ReadInput();
      regs.ax = StatusWord(true, lineSeen);
      break;
    }
    case 0x04:
      regs.ax = Init(static_cast<unsigned>(regs.dx) + 1);
      if (regs.ax == 0x1954) regs.bx = 0x1B05;  // highest function 1Bh, revision 5
      break;
    case 0x05:
      Deinit();
      break;
    case 0x06:
      if (!gDriver.open) break;
      if (regs.al() == 0) {
        DropDtr();
      } else {
        RaiseDtr();
      }
      break;
    case 0x09:
      PurgeOutput();
      break;
    case 0x0A:
      PurgeInput();
      break;
    case 0x0F:
      SetFlowControl(regs.al());
      break;
    case 0x19:
      regs.ax = TransmitBlock(regs.esdi, regs.cx);
      break;
    default:
      break;
  }
}

int FossilDriverInputFd() {
  return gDriver.open ? gDriver.inFd : -1;
}

bool FossilDriverOnStdio() {
  return gDriver.open && gDriver.kind == Backend::kStdio;
}

bool FossilDriverCallerOnStdio() {
  for (char** env = environ; env != nullptr && *env != nullptr; ++env) {
    const char* entry = *env;
    if (std::strncmp(entry, "FOSSIL_COM", 10) != 0) continue;
    const char* p = entry + 10;
    if (*p < '0' || *p > '9') continue;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '=' && IsCallerOnStdio(p + 1)) return true;
  }
  return false;
}

void FossilDriverSetDefaultLine(unsigned portNumber, const std::string& setting) {
  gDefaultLine = {portNumber, setting};
}

void FossilDriverReset() {
  Release();
  gDriver.lineLost = false;
  gDefaultLine = {};
}

}  // namespace plat
