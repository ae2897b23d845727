// The Linux stand-in for a resident FOSSIL driver: one port at a time, on a serial device or
// pseudo-terminal, on standard input/output, or on an inherited descriptor. Single-threaded:
// like a UART's interrupt behind a DOS program, the queue goes out whenever the door calls the
// driver or waits, in writes as large as the line takes, and never waits for a held line
// except where a FOSSIL driver waits (a transmit into a full buffer, the deinit, the DTR drop).
#include "platform/fossil/port.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fossil/line_utf8.h"
#include "platform/halt.h"
#include "platform/time_source.h"
#include "platform/waits.h"

namespace plat::fossil {

DriverState gDriver;

namespace {

bool gHooksAdded = false;

}  // namespace

void MarkLineLost() {
  gDriver.lineLost = true;
  gDriver.heldByXoff = false;
  gDriver.txHead = gDriver.txLen = 0;
  gDriver.midIac = false;
}

// The carrier, without reading or writing: no SIGHUP, the far side still there and, on a
// device with modem lines, DCD up. lineSeen: a read has just shown the far side there, so it
// is not polled for again.
bool CarrierPresent(bool lineSeen) {
  if (!gDriver.open || gDriver.lineLost) return false;
  // A hang-up signal means the line is gone, whatever kind of line it is.
  if (gHangupPending) {
    MarkLineLost();
    return false;
  }
  if (!lineSeen) {
    pollfd p{PollFd(gDriver.in), static_cast<short>(POLLIN | POLLRDHUP), 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) != 0) {
      MarkLineLost();
      return false;
    }
  }
  if (gDriver.modemLines) {
    int bits = 0;
    if (ioctl(gDriver.inFd, TIOCMGET, &bits) == 0) return (bits & TIOCM_CAR) != 0;
  }
  return true;
}

namespace {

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

// A line that may carry telnet passes its bytes as data until the protocol shows; from that
// IAC on they go through the filter. A last lone IAC waits for the byte after it.
std::size_t WatchForTelnet(unsigned char* bytes, std::size_t n) {
  bool endsInIac = false;
  const std::size_t start = TelnetStart(bytes, n, endsInIac);
  if (start == n) {
    gDriver.iacWaiting = endsInIac;
    return endsInIac ? n - 1 : n;
  }
  gDriver.telnet = true;
  gDriver.telnetFromBytes = false;
  return start + FilterTelnet(bytes + start, n - start);
}

constexpr unsigned char kXon = 0x11;
constexpr unsigned char kXoff = 0x13;

// The caller's XON and XOFF out of n bytes in place, each acted on as it comes: an XOFF holds
// the output, an XON lets it go. The bytes left.
std::size_t TakeFlowControl(unsigned char* bytes, std::size_t n) {
  if (std::memchr(bytes, kXoff, n) == nullptr && std::memchr(bytes, kXon, n) == nullptr) return n;
  std::size_t len = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (bytes[i] == kXoff) {
      gDriver.heldByXoff = true;
    } else if (bytes[i] == kXon) {
      gDriver.heldByXoff = false;
    } else {
      bytes[len++] = bytes[i];
    }
  }
  return len;
}

// The caller's bytes as the door reads them, in place: the telnet protocol out, the XON/XOFF
// the driver obeys, then UTF-8 read as CP437. The data bytes left.
std::size_t FilterReceived(unsigned char* bytes, std::size_t n) {
  if (gDriver.telnet) {
    n = FilterTelnet(bytes, n);
  } else if (gDriver.telnetFromBytes) {
    n = WatchForTelnet(bytes, n);
  }
  if (gDriver.obeysXoff) n = TakeFlowControl(bytes, n);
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

// Marks the time inside ReadInput, whose telnet answers may be handed over: the hand-over does
// not read the line again from there.
struct ReadingNow {
  bool was = gDriver.reading;
  ReadingNow() { gDriver.reading = true; }
  ~ReadingNow() { gDriver.reading = was; }
  ReadingNow(const ReadingNow&) = delete;
  ReadingNow& operator=(const ReadingNow&) = delete;
};

// Up to most received bytes out of the receive buffer into dest, oldest first; how many.
std::size_t TakeFromReceived(std::uint8_t* dest, std::size_t most) {
  const std::size_t n = std::min(most, gDriver.rxLen);
  std::memcpy(dest, gDriver.rx + gDriver.rxHead, n);
  gDriver.rxHead += n;
  gDriver.rxLen -= n;
  if (gDriver.rxLen == 0) gDriver.rxHead = 0;
  return n;
}

}  // namespace

// Reads what has arrived into the receive buffer without waiting. True when the line answered
// the read (bytes, or none yet): it is still there. A read that fills less than the room has
// taken all the line held, so no second read is made for it. Both count the bytes as the line
// brought them: a read of telnet commands alone is the line answering too.
bool ReadInput() {
  gDriver.readFull = false;
  if (!gDriver.open || gDriver.lineLost) return false;
  gDriver.readSinceSend = true;
  ReadingNow reading;
  if (gDriver.heldLen > 0 && !TakeHeld()) return false;
  bool answered = false;
  while (gDriver.rxLen < kRxSize) {
    unsigned char chunk[kRxSize];
    // An IAC kept back from the last read goes in front of what follows it.
    const std::size_t lead = gDriver.iacWaiting ? 1 : 0;
    const std::size_t room = kRxSize - gDriver.rxLen;
    if (room <= lead) return answered;
    chunk[0] = kTelnetIac;
    const ssize_t n = ReadNow(gDriver.in, chunk + lead, room - lead);
    if (n > 0) {
      gDriver.bytesRead += static_cast<std::size_t>(n);
      gDriver.iacWaiting = false;
      TakeReceived(chunk, FilterReceived(chunk, static_cast<std::size_t>(n) + lead));
      answered = true;
      gDriver.readFull = static_cast<std::size_t>(n) == room - lead;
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

namespace {

// The one place where queued bytes go out to the line: what it takes now, without waiting.
// A line that refuses for good (EPIPE, ECONNRESET, EIO) is lost.
std::size_t SendToLine(const unsigned char* data, std::size_t len) {
  const ssize_t n = WriteNow(gDriver.out, data, len);
  if (n < 0) {
    MarkLineLost();
    return 0;
  }
  gDriver.lineFull = static_cast<std::size_t>(n) < len;
  if (n > 0) gDriver.readSinceSend = false;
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

// The timer's signal goes to the thread that made it: a write from another thread (a test)
// makes one of its own. A thread is known by the address of its own copy of a variable, which
// needs no system call.
thread_local char tThisThread;

struct SliceTimer {
  int state = 0;  // 0: not made yet; 1: ready; -1: none to be had
  timer_t timer{};
  const char* thread = nullptr;  // the thread its signal goes to: the one that writes
};

SliceTimer gSlice;

void EndOfSlice(int) {}

// A child of fork has none of its parent's timers.
void ForgetSliceTimer() {
  gSlice.state = 0;
}

// The timer, its signal aimed at the calling thread; false where there is none. Asked before
// every write that may wait, so it costs no system call once the timer is there.
bool SliceTimerReady() {
  if (gSlice.state == 1 && gSlice.thread == &tThisThread) return true;
  if (gSlice.state == -1) return false;
  if (gSlice.state == 1) timer_delete(gSlice.timer);
  static const bool forkHandled = pthread_atfork(nullptr, nullptr, ForgetSliceTimer) == 0;
  struct sigaction act {};
  sigemptyset(&act.sa_mask);
  act.sa_flags = 0;  // no SA_RESTART: the write returns with what it has written
  act.sa_handler = EndOfSlice;
  sigevent ev{};
  ev.sigev_notify = SIGEV_THREAD_ID;
  ev.sigev_signo = SIGRTMIN;
  ev._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
  const bool made = forkHandled && sigaction(SIGRTMIN, &act, nullptr) == 0 &&
                    timer_create(CLOCK_MONOTONIC, &ev, &gSlice.timer) == 0;
  gSlice.state = made ? 1 : -1;
  gSlice.thread = &tThisThread;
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
    // A slice that took nothing: the line is held, and is asked before it is written again.
    gDriver.lineFull = true;
    return false;
  }
  const std::size_t taken = static_cast<std::size_t>(n);
  NoteSent(gDriver.tx + gDriver.txHead, std::min(taken, first));
  if (taken > first) NoteSent(gDriver.tx, taken - first);
  gDriver.txHead = (gDriver.txHead + static_cast<std::size_t>(n)) & (kTxSize - 1);
  gDriver.txLen -= static_cast<std::size_t>(n);
  if (gDriver.txLen == 0) gDriver.txHead = 0;
  gDriver.lineFull = gDriver.txLen > 0;
  if (n > 0) gDriver.readSinceSend = false;
  return n > 0;
}

// On a line whose XON/XOFF the driver obeys: whether output may go now. The line is read
// first while it is held, or when it has not been read since the last write. A caller who
// fills the receive buffer behind his XOFF, so that no XON could be read, holds it no longer.
bool OutputAllowed() {
  if ((gDriver.heldByXoff || !gDriver.readSinceSend) && !gDriver.reading) ReadInput();
  if (gDriver.heldByXoff && (gDriver.rxLen == kRxSize || gDriver.heldLen > 0)) {
    gDriver.heldByXoff = false;
  }
  return !gDriver.heldByXoff;
}

}  // namespace

// Hands the line as much of the queue as it takes now, oldest bytes first; true when it took
// some. A terminal with room gets it all in a write that may wait its slice.
bool HandOver() {
  if (gDriver.obeysXoff && !OutputAllowed()) return false;
  bool progress = false;
  const int waitingFd = gDriver.txLen > 0 ? WaitingWriteFd() : -1;
  if (waitingFd >= 0) {
    // A line that took the last write whole is written again without asking it first; one
    // that was full is asked, so a held line never holds the door for a whole slice twice.
    if (gDriver.lineFull && !WritableNow(gDriver.out)) return false;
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

namespace {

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
    // A line held by the caller's XOFF waits for input that may bring the XON.
    const bool held = gDriver.heldByXoff;
    pollfd p[3] = {
        {held ? -1 : PollFd(gDriver.out), POLLOUT, 0},
        {PollFd(gDriver.in), static_cast<short>(held ? POLLIN | POLLRDHUP : POLLRDHUP), 0},
        {SignalWakeFd(), POLLIN, 0}};
    // poll passes over a descriptor of -1 (no signal pipe).
    if (poll(p, 3, slice) > 0 && (p[2].revents & POLLIN) != 0) DrainSignalWake();
  }
}

}  // namespace

// Drops what is queued once the line has had kCloseFlushMs to take it.
void SendRestBeforeClose() {
  if (!WaitForLine(kTxSize, kCloseFlushMs)) gDriver.txHead = gDriver.txLen = 0;
}

namespace {

// Before every wait of the door: what the line takes now.
void FlushHook() {
  if (gDriver.open && (gDriver.txLen > 0 || gDriver.replies.len > 0)) HandOver();
}

// For the waits, which keep the queue going out while they wait: room on the line, or, while
// the caller's XOFF holds it, input that may bring the XON.
int PendingOutputFd(short& events) {
  const bool pending = gDriver.txLen > 0 || gDriver.replies.len > 0;
  if (!gDriver.open || gDriver.lineLost || !pending) return -1;
  events = gDriver.heldByXoff ? POLLIN : POLLOUT;
  return PollFd(gDriver.heldByXoff ? gDriver.in : gDriver.out);
}

// The waits' hand-over: it did something when the line took bytes, or when a held line was
// read, so that the wait watches it again only for what comes next.
bool PumpOutput() {
  const std::uint64_t before = gDriver.bytesRead;
  return HandOver() || gDriver.bytesRead != before;
}

// A carrier that only the modem-line query shows (DCD on a port the kernel does not hang up)
// is looked at this often while the door waits; every other line ends the wait by itself.
constexpr std::uint64_t kCarrierQueryMs = 500;

std::uint64_t CarrierQueryDue() {
  if (!gDriver.open || gDriver.lineLost || !gDriver.modemLines) return kNothingDue;
  return MonotonicMs() + kCarrierQueryMs;
}

}  // namespace

// Status as functions 01h and 03h answer it: AH line status, AL modem status. Without probe
// the carrier bit is what is already known, so a transmit costs no system call.
std::uint16_t StatusWord(bool probe, bool lineSeen) {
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
  // A line whose XON/XOFF the driver obeys is read through, so that no XON is thrown away.
  if (gDriver.isTty && !gDriver.obeysXoff) tcflush(gDriver.inFd, TCIFLUSH);
  // Discard what the terminal flush cannot reach (sockets, pipes), a bounded amount at once.
  for (int i = 0; i < 16 && !gDriver.lineLost; ++i) {
    ReadInput();
    gDriver.rxLen = gDriver.rxHead = 0;
    if (!gDriver.readFull) break;
  }
  if (gDriver.obeysXoff && gDriver.readFull && !gDriver.lineLost) tcflush(gDriver.inFd, TCIFLUSH);
  gDriver.utf8In = Utf8Decoder{};
}

// Waits for a received byte; answers AH bit 7 (time-out) when the carrier goes first. What is
// queued keeps going out meanwhile.
std::uint16_t Receive() {
  for (;;) {
    if (Queued()) HandOver();
    if (gDriver.rxLen == 0) ReadInput();
    std::uint8_t ch = 0;
    if (TakeFromReceived(&ch, 1) == 1) return ch;
    if (!CarrierPresent() || gBreakPending) return 0x8000;
    NoteWaitOrSend();
    // Bytes held back wait for room for the answers, not for more input.
    short events = POLLOUT;
    const int outFd = PendingOutputFd(events);
    pollfd p[3] = {{gDriver.heldLen > 0 ? -1 : PollFd(gDriver.in), POLLIN, 0},
                   {SignalWakeFd(), POLLIN, 0},
                   {outFd, events, 0}};
    if (poll(p, 3, kPollSliceMs) > 0 && (p[1].revents & POLLIN) != 0) DrainSignalWake();
  }
}

// What is queued keeps going out, as with every byte received; the line is read only when
// nothing is waiting already.
std::uint16_t ReceiveBlock(std::uint8_t* dest, std::uint16_t most) {
  if (Queued()) HandOver();
  if (gDriver.rxLen == 0) ReadInput();
  return static_cast<std::uint16_t>(TakeFromReceived(dest, most));
}

namespace {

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

}  // namespace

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
  gDriver.telnetFromBytes = gDriver.iacWaiting = false;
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
  LeaveRawMode(gDriver.raw);
  CloseOwnFiles();
  SetIdleFd(kIdleCaller, -1);
  gDriver.open = false;
  gDriver.kind = Backend::kNone;
  gDriver.inFd = gDriver.outFd = -1;
  gDriver.isSocket = gDriver.isTty = gDriver.isPty = gDriver.modemLines = false;
  gDriver.lineLost = gDriver.lineFull = false;
  gDriver.obeysXoff = gDriver.heldByXoff = gDriver.readSinceSend = false;
  gDriver.lockedSpeed = 0;
  gDriver.txHead = gDriver.txLen = gDriver.rxLen = gDriver.rxHead = 0;
  ResetStream();
}

void Deinit() {
  if (!gDriver.open) return;
  SendRestBeforeClose();
  Release();
}

namespace {

// At every end of the program: what is queued goes out (bounded), modes are restored.
void EndHook() {
  Deinit();
}

}  // namespace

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
    AddOutputPump(PendingOutputFd, PumpOutput);
    AddDueHook(CarrierQueryDue);
    gHooksAdded = true;
  }
  AddEndHook(EndHook);
  HandOver();  // a line that negotiates opens at once
  return 0x1954;
}

}  // namespace plat::fossil
