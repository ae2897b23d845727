// The Linux stand-in for a resident FOSSIL driver: one port at a time, on a serial device or
// pseudo-terminal, on standard input/output, or on an inherited descriptor. Single-threaded:
// like a UART's interrupt behind a DOS program, the queue goes out whenever the door calls the
// driver or waits, in writes as large as the line takes, and never waits for a held line
// except where a FOSSIL driver waits (a transmit into a full buffer, the deinit, the DTR drop).
#include "platform/fossil_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/halt.h"
#include "platform/keyboard.h"
#include "platform/line_setting.h"
#include "platform/line_utf8.h"
#include "platform/shared_fd.h"
#include "platform/telnet.h"
#include "platform/time_source.h"
#include "platform/view.h"
#include "platform/waits.h"

extern char** environ;

namespace plat {

FossilEntry gFossilEntry = LinuxFossilDriver;

namespace {

enum class Backend { kNone, kDevice, kStdio, kFd };

// The transmit buffer is a ring: a line that takes a few kilobytes at a time costs next to no
// copying.
constexpr std::size_t kTxSize = 65536;
static_assert((kTxSize & (kTxSize - 1)) == 0, "the ring's size is a power of two");
constexpr std::size_t kRxSize = 4096;
// Deinit and a lowered DTR send what is queued for at most this long.
constexpr std::uint64_t kCloseFlushMs = 3000;
// Longest single poll while waiting for the line, so that the carrier is looked at regularly.
constexpr int kPollSliceMs = 100;

struct DriverState {
  bool open = false;
  Backend kind = Backend::kNone;
  int inFd = -1, outFd = -1;
  // How the line is read and written without waiting; one open file when inFd is outFd.
  SharedFd in, out;
  bool ownsFd = false;      // the driver opened the device and closes it
  bool isSocket = false;    // shutdown on DTR low
  bool isTty = false;       // the input descriptor is a terminal
  bool modemLines = false;  // TIOCMGET works: carrier is DCD, DTR is an ioctl
  bool termiosSaved = false;
  int termiosFd = -1;
  termios savedTermios{};
  // Latched: the far side went away, SIGHUP came, or DTR closed the line.
  bool lineLost = false;
  // The last write left bytes behind: the line is asked again only once poll reports room.
  bool lineFull = false;
  speed_t lockedSpeed = 0;  // a device whose rate is locked in FOSSIL_COM<n> ("dev:115200")
  unsigned char tx[kTxSize];
  std::size_t txHead = 0, txLen = 0;
  unsigned char rx[kRxSize];
  std::size_t rxHead = 0, rxLen = 0;
  // The last read filled the room it had: the line may hold more.
  bool readFull = false;
  // How the caller's stream is carried (line_setting.h): the telnet protocol, UTF-8.
  bool telnet = false;
  bool utf8 = false;
  TelnetState telnetState;
  Utf8Decoder utf8In;
  // The line's own telnet answers: they go out ahead of the queue, and a purge of output
  // leaves them.
  TelnetReplies replies;
  // Bytes received but not filtered yet: the answers had no room left. The line is not read
  // again before they are.
  unsigned char held[kRxSize];
  std::size_t heldLen = 0;
  // The line took the first FFh of a doubled one; the second must follow before anything else.
  bool midIac = false;
};

DriverState gDriver;
bool gHooksAdded = false;
// Why the last init answered "no driver": the setting, the device or descriptor, the error.
std::string gOpenError;

// The line a door named for one port, used while that port's FOSSIL_COM<n> is unset.
struct DefaultLine {
  unsigned port = 0;
  std::string setting;
};
DefaultLine gDefaultLine;

bool IsTtyFd(int fd) {
  termios t{};
  return tcgetattr(fd, &t) == 0;
}

bool IsSocketFd(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// A TCP connection: the kind of socket that carries telnet unless the setting says otherwise.
bool IsTcpSocket(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  int type = 0;
  socklen_t typeLength = sizeof type;
  return getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
         (address.ss_family == AF_INET || address.ss_family == AF_INET6) &&
         getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_STREAM;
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

bool FdValid(int fd) {
  return fd >= 0 && fcntl(fd, F_GETFL) != -1;
}

void MarkLineLost() {
  gDriver.lineLost = true;
  gDriver.txHead = gDriver.txLen = 0;
  gDriver.midIac = false;
}

// The carrier, without reading or writing: no SIGHUP, the far side still there and, on a
// device with modem lines, DCD up. lineSeen: a read has just shown the far side there, so it
// is not polled for again.
bool CarrierPresent(bool lineSeen = false) {
  if (!gDriver.open || gDriver.lineLost) return false;
  // A hang-up signal means the line is gone, whatever kind of line it is.
  if (gHangupPending) {
    MarkLineLost();
    return false;
  }
  pollfd p{PollFd(gDriver.in), static_cast<short>(POLLIN | POLLRDHUP), 0};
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

// The one place where bytes read from the line enter the receive buffer; there is room for
// them.
void TakeReceived(const unsigned char* bytes, std::size_t n) {
  if (gDriver.rxHead + gDriver.rxLen + n > kRxSize) {
    // Keep the waiting bytes at the front so the new ones fit behind them.
    std::memmove(gDriver.rx, gDriver.rx + gDriver.rxHead, gDriver.rxLen);
    gDriver.rxHead = 0;
  }
  std::memcpy(gDriver.rx + gDriver.rxHead + gDriver.rxLen, bytes, n);
  gDriver.rxLen += n;
}

bool HandOver();

// Keeps bytes whose telnet commands cannot be answered yet. While they wait the line is not
// read, so the idle waits watch it only for room for the answers.
void HoldBack(const unsigned char* bytes, std::size_t n) {
  std::memcpy(gDriver.held, bytes, n);
  gDriver.heldLen = n;
  SetIdleFd(kIdleCaller, -1);
}

// Takes the telnet protocol out of n bytes in place and queues its answers; the data bytes
// left. When the answers fill up and the line does not take them now, the rest is held back.
std::size_t FilterTelnet(unsigned char* bytes, std::size_t n) {
  std::size_t used = 0, len = 0;
  for (;;) {
    std::size_t got = 0;
    used += TelnetReceive(gDriver.telnetState, bytes + used, n - used, bytes + len, got,
                          gDriver.replies);
    len += got;
    if (used == n) return len;
    HandOver();
    if (kTelnetRepliesRoom - gDriver.replies.len < kTelnetReplyMax) {
      HoldBack(bytes + used, n - used);
      return len;
    }
  }
}

// The caller's bytes as the door reads them, in place: the telnet protocol out, then UTF-8
// read as CP437. The data bytes left.
std::size_t FilterReceived(unsigned char* bytes, std::size_t n) {
  if (gDriver.telnet) n = FilterTelnet(bytes, n);
  if (gDriver.utf8) n = LineUtf8Decode(gDriver.utf8In, bytes, n, bytes);
  return n;
}

// Filters the bytes held back, once the receive buffer has room for all of them; true when
// none are left held.
bool TakeHeld() {
  if (kRxSize - gDriver.rxLen < gDriver.heldLen) return false;
  unsigned char chunk[kRxSize];
  const std::size_t n = gDriver.heldLen;
  std::memcpy(chunk, gDriver.held, n);
  gDriver.heldLen = 0;
  TakeReceived(chunk, FilterReceived(chunk, n));
  if (gDriver.heldLen > 0) return false;
  SetIdleFd(kIdleCaller, PollFd(gDriver.in));
  return true;
}

// Reads what has arrived into the receive buffer without waiting. True when the line answered
// the read (bytes, or none yet): it is still there. A read that fills less than the room has
// taken all the line held, so no second read is made for it. Both count the bytes as the line
// brought them: a read of telnet commands alone is the line answering too.
bool ReadInput() {
  gDriver.readFull = false;
  if (!gDriver.open || gDriver.lineLost) return false;
  if (gDriver.heldLen > 0 && !TakeHeld()) return false;
  bool answered = false;
  while (gDriver.rxLen < kRxSize) {
    unsigned char chunk[kRxSize];
    const std::size_t room = kRxSize - gDriver.rxLen;
    const ssize_t n = ReadNow(gDriver.in, chunk, room);
    if (n > 0) {
      TakeReceived(chunk, FilterReceived(chunk, static_cast<std::size_t>(n)));
      answered = true;
      gDriver.readFull = static_cast<std::size_t>(n) == room;
      if (!gDriver.readFull || gDriver.heldLen > 0) return true;
      continue;
    }
    gDriver.readFull = false;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // End of file, or EIO from a terminal whose other side has gone.
    MarkLineLost();
    return false;
  }
  return answered;
}

// The one place where queued bytes go out to the line: what it takes now, without waiting.
// A line that refuses for good (EPIPE, ECONNRESET, EIO) is lost.
std::size_t SendToLine(const unsigned char* data, std::size_t len) {
  const ssize_t n = WriteNow(gDriver.out, data, len);
  if (n < 0) {
    MarkLineLost();
    return 0;
  }
  gDriver.lineFull = static_cast<std::size_t>(n) < len;
  return static_cast<std::size_t>(n);
}

// Follows the doubled FFh bytes of a telnet line as the line takes them: after an odd run of
// FFh the second of a pair is still queued.
void NoteSent(const unsigned char* bytes, std::size_t n) {
  if (!gDriver.telnet) return;
  std::size_t run = 0;
  while (run < n && bytes[n - 1 - run] == kTelnetIac) ++run;
  gDriver.midIac = (run == n && gDriver.midIac) != (run % 2 == 1);
}

// The bytes at the front of the queue that finish a character the line has taken part of: the
// second FFh of a pair, the rest of a UTF-8 sequence.
std::size_t UnitRest() {
  if (gDriver.txLen == 0) return 0;
  if (gDriver.midIac) return 1;
  std::size_t n = 0;
  while (gDriver.utf8 && n < gDriver.txLen && n + 1 < kUtf8Max &&
         (gDriver.tx[(gDriver.txHead + n) & (kTxSize - 1)] & 0xC0) == 0x80) {
    ++n;
  }
  return n;
}

// Sends up to most bytes from the front of the queue in one write; the bytes the line took.
std::size_t SendQueued(std::size_t most) {
  const std::size_t run = std::min({most, gDriver.txLen, kTxSize - gDriver.txHead});
  const std::size_t n = SendToLine(gDriver.tx + gDriver.txHead, run);
  NoteSent(gDriver.tx + gDriver.txHead, n);
  gDriver.txHead = (gDriver.txHead + n) & (kTxSize - 1);
  gDriver.txLen -= n;
  if (gDriver.txLen == 0) gDriver.txHead = 0;
  return n;
}

// The line's telnet answers go out ahead of the queue, between two characters; sets progress
// when the line took bytes. True when no answer is left waiting.
bool HandOverReplies(bool& progress) {
  for (std::size_t rest = UnitRest(); rest > 0; rest = UnitRest()) {
    if (SendQueued(rest) == 0) return false;
    progress = true;
  }
  if (!gDriver.open || gDriver.lineLost) return false;
  TelnetReplies& r = gDriver.replies;
  const std::size_t n = SendToLine(r.bytes, r.len);
  if (n == 0) return false;
  progress = true;
  std::memmove(r.bytes, r.bytes + n, r.len - n);
  r.len -= n;
  return r.len == 0;
}

// --- writes that may wait a little -----------------------------------------------------------
// A terminal takes a write that must not wait in pieces of some kilobytes; a write that may
// wait takes a whole block as the far side reads it. So a terminal that has room is handed the
// whole queue in one such write, cut short by a timer after kLineSliceMs: a held line or a far
// side that stops reading holds the door no longer than that.
constexpr int kLineSliceMs = 10;

struct SliceTimer {
  int state = 0;  // 0: not made yet; 1: ready; -1: none to be had
  timer_t timer{};
  pid_t thread = 0;  // the thread its signal goes to: the one that writes
};
SliceTimer gSlice;

void EndOfSlice(int) {}

// The timer, its signal aimed at the calling thread; false where there is none.
bool SliceTimerReady() {
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  if (gSlice.state == 1 && gSlice.thread == self) return true;
  if (gSlice.state == -1) return false;
  if (gSlice.state == 1) timer_delete(gSlice.timer);
  struct sigaction act {};
  sigemptyset(&act.sa_mask);
  act.sa_flags = 0;  // no SA_RESTART: the write returns with what it has written
  act.sa_handler = EndOfSlice;
  sigevent ev{};
  ev.sigev_notify = SIGEV_THREAD_ID;
  ev.sigev_signo = SIGRTMIN;
  ev._sigev_un._tid = self;
  const bool made = sigaction(SIGRTMIN, &act, nullptr) == 0 &&
                    timer_create(CLOCK_MONOTONIC, &ev, &gSlice.timer) == 0;
  gSlice.state = made ? 1 : -1;
  gSlice.thread = self;
  return made;
}

void SetSliceTimer(int ms) {
  itimerspec t{};
  t.it_value.tv_nsec = static_cast<long>(ms) * 1000000L;
  timer_settime(gSlice.timer, 0, &t, nullptr);
}

// The descriptor of a terminal line that a write may wait on, or -1: the shared descriptor
// when it waits as the BBS gave it, or the device's own open file, which the driver may set.
int WaitingWriteFd() {
  const SharedFd& out = gDriver.out;
  if (out.kind != FdKind::kTerminal) return -1;
  if (out.nonBlocking && !gDriver.ownsFd) return -1;
  return SliceTimerReady() ? out.fd : -1;
}

// One write of all that is queued, both runs of the ring, that waits kLineSliceMs at most;
// true when the line took some.
bool SendWaiting(int fd) {
  const std::size_t first = std::min(gDriver.txLen, kTxSize - gDriver.txHead);
  iovec parts[2] = {{gDriver.tx + gDriver.txHead, first}, {gDriver.tx, gDriver.txLen - first}};
  const bool ownFile = gDriver.out.nonBlocking;
  if (ownFile) fcntl(fd, F_SETFL, 0);  // the open set no status flag but O_NONBLOCK
  SetSliceTimer(kLineSliceMs);
  const ssize_t n = writev(fd, parts, parts[1].iov_len > 0 ? 2 : 1);
  const int err = errno;
  SetSliceTimer(0);
  if (ownFile) fcntl(fd, F_SETFL, O_NONBLOCK);
  if (n < 0) {
    if (err != EINTR && err != EAGAIN) MarkLineLost();
    return false;
  }
  const std::size_t taken = static_cast<std::size_t>(n);
  NoteSent(gDriver.tx + gDriver.txHead, std::min(taken, first));
  if (taken > first) NoteSent(gDriver.tx, taken - first);
  gDriver.txHead = (gDriver.txHead + static_cast<std::size_t>(n)) & (kTxSize - 1);
  gDriver.txLen -= static_cast<std::size_t>(n);
  if (gDriver.txLen == 0) gDriver.txHead = 0;
  gDriver.lineFull = gDriver.txLen > 0;
  return n > 0;
}

// Hands the line as much of the queue as it takes now, oldest bytes first; true when it took
// some. A terminal with room gets it all in a write that may wait its slice.
bool HandOver() {
  bool progress = false;
  const int waitingFd = gDriver.txLen > 0 ? WaitingWriteFd() : -1;
  if (waitingFd >= 0) {
    if (!WritableNow(gDriver.out)) return false;
    if (gDriver.replies.len > 0 && !HandOverReplies(progress)) return progress;
    if (!gDriver.open || gDriver.lineLost) return progress;
    return SendWaiting(waitingFd) || progress;
  }
  if (gDriver.lineFull && !WritableNow(gDriver.out)) return false;
  if (gDriver.replies.len > 0 && !HandOverReplies(progress)) return progress;
  while (gDriver.txLen > 0 && gDriver.open && !gDriver.lineLost) {
    const std::size_t run = std::min(gDriver.txLen, kTxSize - gDriver.txHead);
    const std::size_t n = SendQueued(run);
    if (n == 0) break;
    progress = true;
    if (n < run) break;  // the line is full for now
  }
  return progress;
}

// Waits while the line takes the queue: until it has room for room bytes (kTxSize: until it is
// empty), limitMs has passed (0: no limit), the carrier has gone (the queue is then dropped) or
// Ctrl-Break has come. True when the wait got what it waited for.
bool WaitForLine(std::size_t room, std::uint64_t limitMs) {
  const std::uint64_t start = RealMonotonicMs();
  auto done = [room] { return kTxSize - gDriver.txLen >= room; };
  for (;;) {
    HandOver();
    if (!gDriver.open || gDriver.lineLost) return false;
    if (done()) return true;
    if (!CarrierPresent()) return false;
    // Ctrl-Break ends the door at its next console output; a full line must not hold it.
    if (gBreakPending) return false;
    const std::uint64_t waited = RealMonotonicMs() - start;
    if (limitMs != 0 && waited >= limitMs) return false;
    int slice = kPollSliceMs;
    if (limitMs != 0 && limitMs - waited < static_cast<std::uint64_t>(slice))
      slice = static_cast<int>(limitMs - waited);
    pollfd p[3] = {{PollFd(gDriver.out), POLLOUT, 0},
                   {PollFd(gDriver.in), static_cast<short>(POLLRDHUP), 0},
                   {SignalWakeFd(), POLLIN, 0}};
    // poll passes over a descriptor of -1 (no signal pipe).
    if (poll(p, 3, slice) > 0 && (p[2].revents & POLLIN) != 0) DrainSignalWake();
  }
}

// Drops what is queued once the line has had kCloseFlushMs to take it.
void SendRestBeforeClose() {
  if (!WaitForLine(kTxSize, kCloseFlushMs)) gDriver.txHead = gDriver.txLen = 0;
}

// Before every wait of the door: what the line takes now.
void FlushHook() {
  if (gDriver.open && (gDriver.txLen > 0 || gDriver.replies.len > 0)) HandOver();
}

// For the waits, which keep the queue going out while they wait.
int PendingOutputFd() {
  const bool pending = gDriver.txLen > 0 || gDriver.replies.len > 0;
  return gDriver.open && !gDriver.lineLost && pending ? PollFd(gDriver.out) : -1;
}

// A carrier that only the modem-line query shows (DCD on a port the kernel does not hang up)
// is looked at this often while the door waits; every other line ends the wait by itself.
constexpr std::uint64_t kCarrierQueryMs = 500;
std::uint64_t CarrierQueryDue() {
  if (!gDriver.open || gDriver.lineLost || !gDriver.modemLines) return kNothingDue;
  return MonotonicMs() + kCarrierQueryMs;
}

// Status as functions 01h and 03h answer it: AH line status, AL modem status. Without probe
// the carrier bit is what is already known, so a transmit costs no system call.
std::uint16_t StatusWord(bool probe, bool lineSeen = false) {
  // First: finding the line lost empties the transmit buffer.
  const bool carrier = probe ? CarrierPresent(lineSeen) : gDriver.open && !gDriver.lineLost;
  std::uint8_t line = 0;
  if (gDriver.rxLen > 0) line |= 0x01;        // receive data ready
  if (gDriver.txLen < kTxSize) line |= 0x20;  // transmit buffer has room
  if (gDriver.txLen == 0) line |= 0x40;       // nothing left to send
  std::uint8_t modem = 0x08;                  // always set by the interface
  if (carrier) modem |= 0x80;                 // carrier detect
  return static_cast<std::uint16_t>((line << 8) | modem);
}

// Lets go of the open files the driver made for the line: the door's own, and the device.
void CloseOwnFiles() {
  const bool oneFile = gDriver.in.own == gDriver.out.own;
  CloseShared(gDriver.in);
  if (oneFile) {
    gDriver.out = SharedFd{};
  } else {
    CloseShared(gDriver.out);
  }
  if (gDriver.ownsFd && gDriver.inFd >= 0) close(gDriver.inFd);
  gDriver.ownsFd = false;
}

// Closes the line from our side. A descriptor the driver did not open is replaced by
// /dev/null rather than closed, so no later open takes its number.
void CloseLine() {
  LeaveRawMode();
  if (gDriver.isSocket) shutdown(gDriver.outFd, SHUT_RDWR);
  const bool shared = !gDriver.ownsFd;
  CloseOwnFiles();
  if (shared && !gDriver.isSocket) {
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
  SendRestBeforeClose();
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
  HandOver();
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
  HandOver();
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
  HandOver();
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

// The telnet answers stay, and so does the rest of a character the line is in the middle of:
// the caller's client would read half of one with what comes next.
void PurgeOutput() {
  gDriver.txLen = UnitRest();
  if (gDriver.txLen == 0) gDriver.txHead = 0;
  if (gDriver.isTty && !gDriver.lineLost) tcflush(gDriver.outFd, TCOFLUSH);
}

// What is discarded still goes through the telnet filter, which keeps its place in the
// protocol; a UTF-8 character cut short is dropped with the rest.
void PurgeInput() {
  HandOver();
  gDriver.rxLen = gDriver.rxHead = 0;
  if (!gDriver.open || gDriver.lineLost) return;
  if (gDriver.isTty) tcflush(gDriver.inFd, TCIFLUSH);
  // Discard what the terminal flush cannot reach (sockets, pipes), a bounded amount at once.
  for (int i = 0; i < 16 && !gDriver.lineLost; ++i) {
    ReadInput();
    gDriver.rxLen = gDriver.rxHead = 0;
    if (!gDriver.readFull) break;
  }
  gDriver.utf8In = Utf8Decoder{};
}

// Waits for a received byte; answers AH bit 7 (time-out) when the carrier goes first. What is
// queued keeps going out meanwhile.
std::uint16_t Receive() {
  for (;;) {
    HandOver();
    if (gDriver.rxLen == 0) ReadInput();
    if (gDriver.rxLen > 0) {
      const std::uint8_t ch = gDriver.rx[gDriver.rxHead];
      ++gDriver.rxHead;
      if (--gDriver.rxLen == 0) gDriver.rxHead = 0;
      return ch;
    }
    if (!CarrierPresent() || gBreakPending) return 0x8000;
    // Bytes held back wait for room for the answers, not for more input.
    pollfd p[3] = {{gDriver.heldLen > 0 ? -1 : PollFd(gDriver.in), POLLIN, 0},
                   {SignalWakeFd(), POLLIN, 0},
                   {PendingOutputFd(), POLLOUT, 0}};
    if (poll(p, 3, kPollSliceMs) > 0 && (p[1].revents & POLLIN) != 0) DrainSignalWake();
  }
}

// The most bytes one byte of the door becomes on the line, and the bytes it becomes: UTF-8 for
// a UTF-8 caller, FFh doubled on a telnet line.
constexpr std::size_t kEncodedMax = kUtf8Max;
static_assert(kEncodedMax >= 2, "room for a doubled FFh");

bool Encoded() {
  return gDriver.telnet || gDriver.utf8;
}

std::size_t Encode(std::uint8_t ch, std::uint8_t out[kEncodedMax]) {
  if (!gDriver.utf8) return TelnetEscapeOutput(&ch, 1, out);
  // UTF-8 has no FFh byte: nothing is doubled.
  return LineUtf8Encode(ch, out);
}

bool HasRoom(std::size_t n) {
  return kTxSize - gDriver.txLen >= n;
}

// Puts n bytes behind the queue; there is room for them.
void Enqueue(const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    gDriver.tx[(gDriver.txHead + gDriver.txLen) & (kTxSize - 1)] = bytes[i];
    ++gDriver.txLen;
  }
}

// Function 19h on a line that encodes: whole characters only, as many as there is room for.
std::uint16_t TransmitBlockEncoded(const std::uint8_t* data, std::uint16_t count) {
  if (!HasRoom(std::size_t{count} * kEncodedMax) && !gBreakPending) HandOver();
  std::uint16_t done = 0;
  for (; done < count; ++done) {
    std::uint8_t bytes[kEncodedMax];
    const std::size_t n = Encode(data[done], bytes);
    if (!HasRoom(n)) break;
    Enqueue(bytes, n);
  }
  return done;
}

// Function 01h on a line that encodes: waits as a full buffer does until the whole character
// fits.
void TransmitEncoded(std::uint8_t ch) {
  std::uint8_t bytes[kEncodedMax];
  const std::size_t n = Encode(ch, bytes);
  if (!HasRoom(n) && (gBreakPending || (!(HandOver() && HasRoom(n)) && !WaitForLine(n, 0)))) {
    return;
  }
  Enqueue(bytes, n);
}

// Function 19h as published: queues as many of count bytes as the buffer has room for, after
// handing the line what it takes now, and answers how many; 0 when the buffer is full. It
// never waits.
std::uint16_t TransmitBlock(const std::uint8_t* data, std::uint16_t count) {
  if (!gDriver.open || gDriver.lineLost || data == nullptr) return 0;
  if (Encoded()) return TransmitBlockEncoded(data, count);
  // After Ctrl-Break the door ends at its next console output: a full line is not asked again.
  if (kTxSize - gDriver.txLen < count && !gBreakPending) HandOver();
  std::size_t done = 0;
  while (done < count && gDriver.txLen < kTxSize) {
    const std::size_t tail = (gDriver.txHead + gDriver.txLen) & (kTxSize - 1);
    const std::size_t room = std::min(kTxSize - gDriver.txLen, kTxSize - tail);
    const std::size_t n = std::min<std::size_t>(count - done, room);
    std::memcpy(gDriver.tx + tail, data + done, n);
    gDriver.txLen += n;
    done += n;
  }
  return static_cast<std::uint16_t>(done);
}

// Function 01h: a full buffer waits for the line to take some of it; the byte is dropped when
// the carrier goes or Ctrl-Break comes first.
void Transmit(std::uint8_t ch) {
  if (!gDriver.open || gDriver.lineLost) return;
  if (Encoded()) {
    TransmitEncoded(ch);
    return;
  }
  if (gDriver.txLen == kTxSize && (gBreakPending || (!HandOver() && !WaitForLine(1, 0)))) return;
  gDriver.tx[(gDriver.txHead + gDriver.txLen) & (kTxSize - 1)] = ch;
  ++gDriver.txLen;
}

// The caller's stream as it is before any line: no protocol, nothing received or owed.
void ResetStream() {
  gDriver.telnet = gDriver.utf8 = false;
  gDriver.telnetState = TelnetState{};
  gDriver.utf8In = Utf8Decoder{};
  gDriver.replies.len = 0;
  gDriver.heldLen = 0;
  gDriver.midIac = gDriver.readFull = false;
}

// Puts everything back as it was before init: terminal modes, and closes what the driver
// opened. Sends nothing. The shared descriptors' file status flags were never changed.
void Release() {
  if (!gDriver.open) return;
  LeaveRawMode();
  CloseOwnFiles();
  SetIdleFd(kIdleCaller, -1);
  gDriver.open = false;
  gDriver.kind = Backend::kNone;
  gDriver.inFd = gDriver.outFd = -1;
  gDriver.isSocket = gDriver.isTty = gDriver.modemLines = false;
  gDriver.lineLost = gDriver.lineFull = false;
  gDriver.lockedSpeed = 0;
  gDriver.txHead = gDriver.txLen = gDriver.rxLen = gDriver.rxHead = 0;
  ResetStream();
}

void Deinit() {
  if (!gDriver.open) return;
  SendRestBeforeClose();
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

// The line's setting as the sysop wrote it, for the message of a port that does not open.
std::string SettingText(unsigned portNumber, const char* env, const std::string& value) {
  const std::string name = "FOSSIL_COM" + std::to_string(portNumber);
  if (env == nullptr || *env == '\0') {
    return "COM" + std::to_string(portNumber) + " (" + name + " not set, default " + value + ")";
  }
  return "COM" + std::to_string(portNumber) + " (" + name + "=" + value + ")";
}

// Why the port did not open, with the system's error text.
void NoteOpenError(const std::string& setting, const std::string& what, int error) {
  gOpenError = setting + ": " + what + ": " + std::strerror(error);
}

// The caller's stream as the line's options and its kind ask: telnet by default on a TCP
// socket, and a line that negotiates sends its opening first.
void SetUpStream(const LineSetting& line) {
  ResetStream();
  gDriver.telnet = LineCarriesTelnet(line, IsTcpSocket(gDriver.inFd));
  gDriver.utf8 = line.utf8;
  if (line.negotiate) TelnetOpening(gDriver.telnetState, gDriver.replies);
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
  const std::string setting = SettingText(portNumber, env, value);
  LineSetting line;
  std::string why;
  if (!ParseLineSetting(value, line, &why)) {
    gOpenError = setting + ": " + why;
    return false;
  }
  value = line.line;

  if (value == "stdio") {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
      if (!FdValid(fd)) {
        NoteOpenError(setting, fd == STDIN_FILENO ? "standard input" : "standard output", errno);
        return false;
      }
    }
    gDriver.kind = Backend::kStdio;
    gDriver.inFd = STDIN_FILENO;
    gDriver.outFd = STDOUT_FILENO;
  } else if (value.rfind("fd:", 0) == 0) {
    int fd = -1;
    if (!ParseFd(value, fd)) {
      NoteOpenError(setting, "not a descriptor number", EINVAL);
      return false;
    }
    if (!FdValid(fd)) {
      NoteOpenError(setting, "descriptor " + std::to_string(fd), errno);
      return false;
    }
    gDriver.kind = Backend::kFd;
    gDriver.inFd = gDriver.outFd = fd;
  } else {
    std::string path = value;
    gDriver.lockedSpeed = LockedSpeed(path);
    // The driver's own open file of the device: it may wait for nothing.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      NoteOpenError(setting, "cannot open " + path, errno);
      return false;
    }
    gDriver.kind = Backend::kDevice;
    gDriver.inFd = gDriver.outFd = fd;
    gDriver.ownsFd = true;
  }

  gDriver.isSocket = IsSocketFd(gDriver.outFd);
  gDriver.isTty = IsTtyFd(gDriver.inFd);
  if (gDriver.inFd == gDriver.outFd) {
    gDriver.in = gDriver.out = OpenShared(gDriver.inFd, O_RDWR);
  } else {
    gDriver.in = OpenShared(gDriver.inFd, O_RDONLY);
    gDriver.out = OpenShared(gDriver.outFd, O_WRONLY);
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
  SetUpStream(line);
  return true;
}

std::uint16_t Init(unsigned portNumber) {
  if (gDriver.open) Deinit();
  gOpenError.clear();
  gDriver.open = true;  // so that a failed open can be released like any other
  if (!OpenBackend(portNumber)) {
    Release();
    return 0;
  }
  SetIdleFd(kIdleCaller, PollFd(gDriver.in));
  if (!gHooksAdded) {
    AddFlushHook(FlushHook);
    AddOutputPump(PendingOutputFd, HandOver);
    AddDueHook(CarrierQueryDue);
    gHooksAdded = true;
  }
  AddEndHook(EndHook);
  HandOver();  // a line that negotiates opens at once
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
      HandOver();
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

void FossilDriverWindowSize(std::uint16_t& width, std::uint16_t& height) {
  width = gDriver.telnetState.width;
  height = gDriver.telnetState.height;
}

std::string FossilDriverTerminalType() {
  return gDriver.telnetState.terminalType;
}

void FossilDriverSetDefaultLine(unsigned portNumber, const std::string& setting) {
  gDefaultLine = {portNumber, setting};
}

std::string FossilDriverOpenError() {
  return gOpenError;
}

void FossilDriverReset() {
  Release();
  gDriver.lineLost = false;
  gDefaultLine = {};
  gOpenError.clear();
}

}  // namespace plat
