// The Linux FOSSIL driver on real pseudo-terminal pairs and socket pairs, through the serial
// layer's operations.
#include "platform/fossil/driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/halt.h"
#include "platform/time_source.h"
#include "platform/waits.h"
#include "real_driver.h"
#include "serial/fossil.h"

namespace {

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

bool WaitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

// Reads from the far side until want bytes came, the line ended or timeoutMs passed.
std::string ReadFar(int fd, std::size_t want, int timeoutMs, int* reads = nullptr) {
  std::string got;
  const auto start = Clock::now();
  while (got.size() < want && ElapsedMs(start) < timeoutMs) {
    if (!WaitReadable(fd, 20)) continue;
    char buf[65536];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    if (reads != nullptr) ++*reads;
  }
  return got;
}

// True when the far side sees the line end within timeoutMs: end of file or a hang-up error.
bool FarSeesEnd(int fd, int timeoutMs) {
  const auto start = Clock::now();
  while (ElapsedMs(start) < timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
  return false;
}

void Send(const std::string& text) {
  for (char ch : text) FossilTransmit(static_cast<std::uint8_t>(ch));
}

// Waits for the driver to report a received byte, polling as the input loop does.
bool WaitInputReady(int ms) {
  const auto start = Clock::now();
  while (ElapsedMs(start) < ms) {
    if (FossilInputReady()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

enum class Line { kSocket, kPtyDevice, kPtyFd };

const char* LineName(Line line) {
  switch (line) {
    case Line::kSocket:
      return "socket as fd:N";
    case Line::kPtyDevice:
      return "pseudo-terminal by path";
    case Line::kPtyFd:
      return "pseudo-terminal as fd:N";
  }
  return "";
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { UseRealDriver(); }

  void TearDown() override {
    plat::FossilDriverReset();
    unsetenv("FOSSIL_COM1");
    unsetenv("FOSSIL_COM2");
    CloseFd(far_);
    CloseFd(near_);
    plat::ResetProgramEnd();
  }

  // A fresh start inside a case that runs over several lines.
  void Restart() {
    TearDown();
    SetUp();
  }

  static void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }

  // Opens COM1 on a fresh line and returns the far side (the caller's end).
  int Open(Line line, int socketType = SOCK_STREAM) {
    int pair[2] = {-1, -1};
    if (line == Line::kSocket) {
      EXPECT_EQ(socketpair(AF_UNIX, socketType, 0, pair), 0);
      far_ = pair[0];
      near_ = pair[1];
      setenv("FOSSIL_COM1", ("fd:" + std::to_string(near_)).c_str(), 1);
    } else {
      char path[128];
      EXPECT_EQ(openpty(&pair[0], &pair[1], path, nullptr, nullptr), 0);
      far_ = pair[0];
      near_ = pair[1];
      setenv("FOSSIL_COM1", line == Line::kPtyFd ? ("fd:" + std::to_string(near_)).c_str() : path,
             1);
    }
    EXPECT_TRUE(FossilInit(1));
    // By path the driver holds the only slave descriptor, as a door on a line would.
    if (line == Line::kPtyDevice) CloseFd(near_);
    return far_;
  }

  // A terminal line held by the caller's XOFF: it takes nothing until XON.
  int OpenHeldLine(Line line) {
    const int far = Open(line);
    FossilFlowControl(true);
    EXPECT_EQ(write(far, "\x13", 1), 1);
    // The terminal acts on the XOFF as it reads it, a moment after it was sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return far;
  }

  // A line whose far side reads nothing: a socket with small buffers, or a terminal.
  int OpenStalledLine(Line line) {
    const int far = Open(line);
    if (line == Line::kSocket) {
      const int small = 4096;
      EXPECT_EQ(setsockopt(near_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    }
    return far;
  }

  int far_ = -1;
  int near_ = -1;
};

// The hook hears at the init when the caller's line is the sysop's own terminal: the one the
// local keyboard reads (standard input or output is that terminal), or the one the sysop's view
// draws on (standard output, or the line is standard input/output). Any other line says nothing.
std::vector<std::pair<bool, bool>> gConsoleLineCalls;
void RecordConsoleLine(bool keyboardTerminal, bool viewTerminal) {
  gConsoleLineCalls.emplace_back(keyboardTerminal, viewTerminal);
}

TEST_F(DriverTest, TheConsoleLineHookHearsWhenTheLineIsTheSysopsTerminal) {
  enum class On { kNull, kLine };  // what standard input or output is during the init
  struct Case {
    const char* label;
    bool pty;             // the line is a pseudo-terminal (else a socket)
    const char* setting;  // "fd:N" for the line's own descriptor, or as written
    On in, out;
    bool called, keyboard, view;
  } cases[] = {
      {"terminal as fd:N, elsewhere", true, "fd:N", On::kNull, On::kNull, false, false, false},
      {"terminal as fd:N, also input", true, "fd:N", On::kLine, On::kNull, true, true, false},
      {"terminal as fd:N, also output", true, "fd:N", On::kNull, On::kLine, true, true, true},
      {"terminal as stdio", true, "stdio", On::kLine, On::kLine, true, true, true},
      {"socket as fd:N, elsewhere", false, "fd:N", On::kNull, On::kNull, false, false, false},
      {"socket as stdio", false, "stdio", On::kLine, On::kLine, true, false, true},
      {"socket as fd:1", false, "fd:1", On::kNull, On::kLine, true, false, true},
  };
  const int savedIn = dup(STDIN_FILENO);
  const int savedOut = dup(STDOUT_FILENO);
  ASSERT_GE(savedIn, 0);
  ASSERT_GE(savedOut, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int pair[2] = {-1, -1};
    if (c.pty) {
      ASSERT_EQ(openpty(&pair[0], &pair[1], nullptr, nullptr, nullptr), 0);
    } else {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    }
    const int null = open("/dev/null", O_RDWR);
    ASSERT_GE(null, 0);
    const std::string setting =
        std::string(c.setting) == "fd:N" ? "fd:" + std::to_string(pair[1]) : c.setting;
    setenv("FOSSIL_COM1", setting.c_str(), 1);
    gConsoleLineCalls.clear();
    plat::gFossilConsoleLine = RecordConsoleLine;
    // Standard output is the line here: nothing is checked until it is back.
    dup2(c.in == On::kLine ? pair[1] : null, STDIN_FILENO);
    dup2(c.out == On::kLine ? pair[1] : null, STDOUT_FILENO);
    const bool opened = FossilInit(1);
    FossilDeinit();
    dup2(savedIn, STDIN_FILENO);
    dup2(savedOut, STDOUT_FILENO);
    EXPECT_TRUE(opened);
    ASSERT_EQ(gConsoleLineCalls.size(), c.called ? 1u : 0u);
    if (c.called) {
      EXPECT_EQ(gConsoleLineCalls[0].first, c.keyboard);
      EXPECT_EQ(gConsoleLineCalls[0].second, c.view);
    }
    close(null);
    close(pair[0]);
    close(pair[1]);
  }
  close(savedIn);
  close(savedOut);

  // The reset forgets the hook and puts this driver back as the entry.
  plat::gFossilEntry = nullptr;
  plat::FossilDriverReset();
  EXPECT_EQ(plat::gFossilConsoleLine, nullptr);
  EXPECT_EQ(plat::gFossilEntry, &plat::LinuxFossilDriver);
}

TEST_F(DriverTest, InitAnswers1954hOnlyWhenThePortOpens) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  far_ = pair[0];
  near_ = pair[1];
  const int closedFd = dup(near_);
  close(closedFd);
  struct Case {
    std::string value;
    bool opens;
  } cases[] = {
      {"fd:" + std::to_string(near_), true},
      {"fd:" + std::to_string(closedFd), false},
      {"fd:", false},
      {"fd:3x", false},
      {"/nonexistent/ttyS9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    setenv("FOSSIL_COM1", c.value.c_str(), 1);
    plat::Registers regs;
    regs.setAh(0x04);
    regs.dx = 0;
    plat::LinuxFossilDriver(regs);
    EXPECT_EQ(regs.ax == 0x1954, c.opens);
    EXPECT_EQ(plat::FossilDriverInputFd() >= 0, c.opens);
    plat::FossilDriverReset();
  }
}

TEST_F(DriverTest, PortNumberIsDxPlusOne) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  far_ = pair[0];
  near_ = pair[1];
  setenv("FOSSIL_COM1", "/nonexistent/ttyS0", 1);
  setenv("FOSSIL_COM2", ("fd:" + std::to_string(near_)).c_str(), 1);
  EXPECT_FALSE(FossilInit(1));
  EXPECT_TRUE(FossilInit(2));
  EXPECT_EQ(plat::FossilDriverInputFd(), near_);
}

TEST_F(DriverTest, UnopenedPortAnswersNoCarrierAndDoesNotWait) {
  setenv("FOSSIL_COM1", "/nonexistent/ttyS0", 1);
  ASSERT_FALSE(FossilInit(1));
  Send("lost");
  EXPECT_FALSE(FossilCarrier());
  EXPECT_FALSE(FossilInputReady());
  plat::Registers regs;
  regs.setAh(0x02);
  plat::LinuxFossilDriver(regs);
  EXPECT_NE(regs.ah() & 0x80, 0);  // time-out, not a byte
  FossilSetDtr(false);
  FossilPurgeInput();
  FossilDeinit();
}

// Packets keep the driver's write boundaries: ReadFar's count of reads is the driver's count
// of writes.
TEST_F(DriverTest, OutputIsQueuedThenSentInOrderInFewWrites) {
  const int far = Open(Line::kSocket, SOCK_SEQPACKET);
  std::string text;
  for (int i = 0; i < 65536; ++i) text.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
  Send(text.substr(0, 100));
  EXPECT_FALSE(WaitReadable(far, 0)) << "function 01h only queues";
  Send(text.substr(100));
  EXPECT_TRUE(FossilCarrier());  // the status call sends what is queued
  int writes = 0;
  const std::string got = ReadFar(far, text.size(), 2000, &writes);
  EXPECT_TRUE(got == text) << "got " << got.size() << " bytes";
  EXPECT_LE(writes, 5);
}

// Function 19h as published: it takes what fits in the transmit buffer and answers how many,
// 0 when the buffer is full, and never waits for a line that takes nothing.
TEST_F(DriverTest, BlockTransferTakesWhatFitsAndNeverWaits) {
  const int far = OpenHeldLine(Line::kPtyDevice);
  std::string text;
  for (int i = 0; i < 0xFFFF; ++i) text.push_back(static_cast<char>((i * 13 + i / 257) & 0xFF));
  std::string queued;
  const auto start = Clock::now();
  for (int call = 0; call < 4; ++call) {
    plat::Registers regs;
    regs.setAh(0x19);
    regs.cx = static_cast<std::uint16_t>(text.size());
    regs.esdi = reinterpret_cast<const std::uint8_t*>(text.data());
    plat::LinuxFossilDriver(regs);
    ASSERT_LE(regs.ax, regs.cx);
    queued += text.substr(0, regs.ax);
  }
  EXPECT_LT(ElapsedMs(start), 100) << "19h waited for the line";
  EXPECT_GT(queued.size(), text.size()) << "the buffer holds more than one call's bytes";
  EXPECT_LT(queued.size(), 4 * text.size()) << "a full buffer answers 0";
  // Released, the line gets every byte that was taken, once and in order.
  ASSERT_EQ(write(far, "\x11", 1), 1);
  std::string got;
  std::thread caller([&got, far, size = queued.size()] { got = ReadFar(far, size + 1, 3000); });
  FossilDeinit();
  caller.join();
  EXPECT_TRUE(got == queued) << "got " << got.size() << " of " << queued.size() << " bytes";
}

TEST_F(DriverTest, PseudoTerminalPassesEveryByteRawBothWays) {
  for (Line line : {Line::kPtyDevice, Line::kPtyFd}) {
    SCOPED_TRACE(LineName(line));
    const int far = Open(line);
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    Send(all);
    EXPECT_TRUE(FossilCarrier());
    EXPECT_TRUE(ReadFar(far, all.size(), 1000) == all) << "no LF to CR LF, no flow control";

    const std::string typed = "x\r\n\x03\x7F\x13\x11\x1B[A\xFFy\xFF\xFF";
    ASSERT_EQ(write(far, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    ASSERT_TRUE(WaitInputReady(1000));
    std::string got;
    while (got.size() < typed.size() && WaitInputReady(500))
      got.push_back(static_cast<char>(FossilReceive()));
    EXPECT_TRUE(got == typed) << "no echo of ^C, CR kept, XON/XOFF passed as keys";
    EXPECT_FALSE(FossilInputReady());
    FossilDeinit();
    Restart();
  }
}

TEST_F(DriverTest, InputIsReadFromASocket) {
  const int far = Open(Line::kSocket);
  EXPECT_FALSE(FossilInputReady());
  ASSERT_EQ(write(far, "abc", 3), 3);
  ASSERT_TRUE(WaitInputReady(1000));
  EXPECT_EQ(FossilReceive(), 'a');
  EXPECT_EQ(FossilReceive(), 'b');
  EXPECT_EQ(FossilReceive(), 'c');
  EXPECT_FALSE(FossilInputReady());
}

// Function 18h: what has arrived, up to CX bytes, in order, and 0 at once when nothing has.
TEST_F(DriverTest, BlockReceiveTakesWhatArrivedWithoutWaiting) {
  for (Line line : {Line::kSocket, Line::kPtyDevice}) {
    SCOPED_TRACE(LineName(line));
    const int far = Open(line);
    const std::string typed = "typed \xFF\x1B[A ahead";
    ASSERT_EQ(write(far, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    ASSERT_TRUE(WaitReadable(plat::FossilDriverInputFd(), 1000));
    std::string got;
    std::uint8_t buffer[5];
    const auto start = Clock::now();
    while (got.size() < typed.size() && ElapsedMs(start) < 1000) {
      plat::Registers regs;
      regs.setAh(0x18);
      regs.cx = sizeof buffer;
      regs.esdi = buffer;
      plat::LinuxFossilDriver(regs);
      ASSERT_LE(regs.ax, regs.cx);
      got.append(reinterpret_cast<const char*>(buffer), regs.ax);
    }
    EXPECT_TRUE(got == typed) << "got " << got;
    plat::Registers regs;
    regs.setAh(0x18);
    regs.cx = sizeof buffer;
    regs.esdi = buffer;
    const auto idle = Clock::now();
    plat::LinuxFossilDriver(regs);
    EXPECT_EQ(regs.ax, 0);
    EXPECT_LT(ElapsedMs(idle), 50) << "18h waited for the line";
    Restart();
  }
}

TEST_F(DriverTest, ClosingTheFarSideIsCarrierLost) {
  for (Line line : {Line::kSocket, Line::kPtyDevice, Line::kPtyFd}) {
    SCOPED_TRACE(LineName(line));
    Open(line);
    EXPECT_TRUE(FossilCarrier());
    CloseFd(far_);
    EXPECT_FALSE(FossilCarrier());
    plat::Registers regs;
    regs.setAh(0x03);
    plat::LinuxFossilDriver(regs);
    EXPECT_EQ(regs.al() & 0x80, 0);
    EXPECT_NE(regs.al() & 0x08, 0);  // the interface's always-set bit
    const auto start = Clock::now();
    regs = plat::Registers{};
    regs.setAh(0x02);
    plat::LinuxFossilDriver(regs);
    EXPECT_NE(regs.ah() & 0x80, 0) << "receive gives up when the carrier goes";
    EXPECT_LT(ElapsedMs(start), 500);
    Send("after the carrier went");
    EXPECT_FALSE(FossilCarrier());
    Restart();
  }
}

// SIGHUP means the line is gone, whatever kind of line it is.
TEST_F(DriverTest, HangupSignalDropsTheCarrierOfEveryLine) {
  for (Line line : {Line::kSocket, Line::kPtyDevice, Line::kPtyFd}) {
    SCOPED_TRACE(LineName(line));
    Open(line);
    EXPECT_TRUE(FossilCarrier());
    plat::gHangupPending = 1;
    EXPECT_FALSE(FossilCarrier());
    Restart();
  }
}

TEST_F(DriverTest, LoweringDtrSendsWhatIsQueuedThenEndsTheLine) {
  for (Line line : {Line::kSocket, Line::kPtyDevice, Line::kPtyFd}) {
    SCOPED_TRACE(LineName(line));
    const int far = Open(line);
    Send("bye");
    FossilSetDtr(false);
    EXPECT_EQ(ReadFar(far, 3, 1000), "bye");
    EXPECT_TRUE(FarSeesEnd(far, 1000));
    EXPECT_FALSE(FossilCarrier());
    EXPECT_EQ(plat::IdleFd(plat::kIdleCaller), -1);
    FossilSetDtr(false);  // the second drop of a hang-up finds the line gone
    FossilDeinit();
    Restart();
  }
}

TEST_F(DriverTest, PurgeInputDropsWhatArrived) {
  for (Line line : {Line::kSocket, Line::kPtyDevice}) {
    SCOPED_TRACE(LineName(line));
    const int far = Open(line);
    ASSERT_EQ(write(far, "junk", 4), 4);
    ASSERT_TRUE(WaitReadable(plat::FossilDriverInputFd(), 1000));
    ASSERT_TRUE(WaitInputReady(1000));  // some in the driver's buffer, maybe some not
    FossilPurgeInput();
    EXPECT_FALSE(FossilInputReady());
    ASSERT_EQ(write(far, "k", 1), 1);
    ASSERT_TRUE(WaitInputReady(1000));
    EXPECT_EQ(FossilReceive(), 'k');
    Restart();
  }
}

TEST_F(DriverTest, PurgeOutputDropsWhatIsQueued) {
  const int far = Open(Line::kSocket);
  Send("old screen");
  FossilPurgeOutput();
  Send("Z");
  EXPECT_TRUE(FossilCarrier());
  EXPECT_EQ(ReadFar(far, 10, 200), "Z");
}

TEST_F(DriverTest, StalledPeerLosingItsCarrierDoesNotHang) {
  plat::InstallSignalHandlers();
  const pthread_t door = pthread_self();
  const struct {
    Line line;
    bool hangupSignal;  // false: the far side closes; true: SIGHUP while it stays open
  } cases[] = {{Line::kSocket, false}, {Line::kPtyDevice, false}, {Line::kPtyDevice, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << LineName(c.line) << (c.hangupSignal ? ", SIGHUP" : ""));
    Open(c.line);
    // The far side never reads; after a while the carrier goes.
    std::thread lose([&c, door, fd = far_] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (c.hangupSignal) {
        pthread_kill(door, SIGHUP);
      } else {
        close(fd);
      }
    });
    const auto start = Clock::now();
    for (int i = 0; i < 1024 * 1024; ++i) FossilTransmit('x');
    EXPECT_FALSE(FossilCarrier());
    FossilDeinit();
    const long took = ElapsedMs(start);
    lose.join();
    if (!c.hangupSignal) far_ = -1;
    EXPECT_GE(took, 150) << "the transmit waited for room while the carrier was there";
    EXPECT_LT(took, 1500);
    Restart();
  }
}

// While the caller holds the line (XOFF), only a transmit into a full buffer, the deinit and
// the DTR drop may wait for it: every other call and every wait of the door hands the line
// what it takes and returns, and what is queued stays queued.
TEST_F(DriverTest, HeldLineHoldsUpNoCallButAFullTransmit) {
  const struct {
    const char* name;
    void (*call)();
  } calls[] = {
      {"delay", [] { plat::Delay(1); }},
      {"idle wait", [] { plat::IdleWait(1); }},
      {"status", [] { FossilCarrier(); }},
      {"input ready", [] { FossilInputReady(); }},
      {"receive", [] { FossilReceive(); }},
      {"purge input", [] { FossilPurgeInput(); }},
      {"set rate", [] { FossilSetRate(2400, 8, 'N', 1); }},
      {"flow control", [] { FossilFlowControl(true); }},
      {"raise DTR", [] { FossilSetDtr(true); }},
  };
  for (Line line : {Line::kPtyDevice, Line::kPtyFd}) {
    SCOPED_TRACE(LineName(line));
    const int far = OpenHeldLine(line);
    Send("queued while held");
    for (const auto& c : calls) {
      SCOPED_TRACE(c.name);
      // Receive is called only once a byte is waiting, as the input loop calls it.
      ASSERT_EQ(write(far, "k", 1), 1);
      ASSERT_TRUE(WaitInputReady(1000));
      const auto start = Clock::now();
      c.call();
      EXPECT_LT(ElapsedMs(start), 200) << "the call waited for the held line";
      FossilPurgeInput();
    }
    EXPECT_TRUE(FossilCarrier());
    EXPECT_FALSE(WaitReadable(far, 0)) << "nothing went out while the line was held";
    ASSERT_EQ(write(far, "\x11", 1), 1);  // XON
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    plat::FlushAll();
    EXPECT_EQ(ReadFar(far, 100, 500), "queued while held") << "kept, and sent once";
    Restart();
  }
}

// With flow control on, the driver obeys the caller's XOFF and XON on a pseudo-terminal: they
// never reach the door as keys, an XOFF holds what is queued, and an XON lets it go, also
// when it comes during a delay or among keys that a purge throws away.
TEST_F(DriverTest, CallersXoffAndXonHoldAndReleaseTheOutput) {
  const struct {
    const char* name;
    // Sends the XON from the far side and does what the door would do meanwhile.
    void (*release)(int far);
  } cases[] = {
      {"XON before the next driver call",
       [](int far) {
         ASSERT_EQ(write(far, "\x11", 1), 1);
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
         FossilCarrier();
       }},
      {"XON during a delay",
       [](int far) {
         std::thread xon([far] {
           std::this_thread::sleep_for(std::chrono::milliseconds(100));
           EXPECT_EQ(write(far, "\x11", 1), 1);
         });
         plat::Delay(300);
         xon.join();
       }},
      {"XON among keys that a purge drops",
       [](int far) {
         ASSERT_EQ(write(far, "zz\x11zz", 5), 5);
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
         FossilPurgeInput();
       }},
  };
  for (Line line : {Line::kPtyDevice, Line::kPtyFd}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(LineName(line)) + ": " + c.name);
      const int far = Open(line);
      FossilFlowControl(true);
      ASSERT_EQ(write(far, "a\x13" "b", 3), 3);
      ASSERT_TRUE(WaitInputReady(1000));
      std::string keys;
      while (keys.size() < 2 && WaitInputReady(500))
        keys.push_back(static_cast<char>(FossilReceive()));
      EXPECT_EQ(keys, "ab") << "the XOFF reached the door as a key";
      Send("held back");
      plat::FlushAll();
      EXPECT_FALSE(WaitReadable(far, 200)) << "output went out past the XOFF";
      c.release(far);
      EXPECT_EQ(ReadFar(far, 9, 1000), "held back") << "the XON did not let the output go";
      EXPECT_FALSE(FossilInputReady()) << "the XON reached the door as a key";
      Restart();
    }
  }
}

// The driver reads and writes a line it shares with the BBS without changing the open file's
// status flags, so that nothing is left to restore, even after a SIGKILL.
TEST_F(DriverTest, SharedLineKeepsItsFileStatusFlags) {
  for (Line line : {Line::kSocket, Line::kPtyFd}) {
    SCOPED_TRACE(LineName(line));
    int pair[2] = {-1, -1};
    if (line == Line::kSocket) {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    } else {
      ASSERT_EQ(openpty(&pair[0], &pair[1], nullptr, nullptr, nullptr), 0);
    }
    far_ = pair[0];
    near_ = pair[1];
    const int before = fcntl(near_, F_GETFL);
    setenv("FOSSIL_COM1", ("fd:" + std::to_string(near_)).c_str(), 1);
    ASSERT_TRUE(FossilInit(1));
    EXPECT_EQ(fcntl(near_, F_GETFL), before) << "at the open";
    Send("both ways");
    EXPECT_TRUE(FossilCarrier());
    EXPECT_EQ(ReadFar(far_, 9, 1000), "both ways");
    ASSERT_EQ(write(far_, "q", 1), 1);
    ASSERT_TRUE(WaitInputReady(1000));
    EXPECT_EQ(FossilReceive(), 'q');
    // Nothing waiting: the read must not wait either.
    const auto start = Clock::now();
    EXPECT_FALSE(FossilInputReady());
    EXPECT_LT(ElapsedMs(start), 100);
    EXPECT_EQ(fcntl(near_, F_GETFL), before) << "while the line is in use";
    FossilDeinit();
    EXPECT_EQ(fcntl(near_, F_GETFL), before) << "after the deinit";
    Restart();
  }
}

std::string Pattern(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text.push_back(static_cast<char>('a' + i % 23));
  return text;
}

// Text as the door sends it: block transfers (19h), a waiting transmit when the buffer is full.
void TransmitAll(const std::string& text) {
  FossilTransmitBlock(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST_F(DriverTest, PurgeOutputDropsWhatIsStillQueuedForAStalledLine) {
  for (Line line : {Line::kSocket, Line::kPtyDevice}) {
    SCOPED_TRACE(LineName(line));
    const int far = OpenStalledLine(line);
    const std::string screen = Pattern(48 * 1024 + 100);
    TransmitAll(screen);  // what the line does not take stays queued in the driver
    FossilPurgeOutput();
    // What was on the line already arrives; nothing of what the driver still held.
    const std::string before = ReadFar(far, screen.size(), 300);
    EXPECT_LT(before.size(), 40u * 1024) << "the purge dropped what was not on the line yet";
    EXPECT_EQ(before, screen.substr(0, before.size()));
    Send("Z");
    plat::FlushAll();
    EXPECT_EQ(ReadFar(far, 1, 500), "Z");
    Restart();
  }
}

// Ctrl-Break, or a stalled caller at the end, must not hold the door while a full buffer waits
// for room on the line; a line the driver opened is closed for the caller too.
TEST_F(DriverTest, StalledPeerWithAFullBufferLetsTheDoorGo) {
  plat::InstallSignalHandlers();
  const struct {
    const char* name;
    bool breakSignal;  // false: deinit with bytes still queued
    long atLeastMs, belowMs;
  } cases[] = {{"Ctrl-Break during the send", true, 150, 1500},
               {"deinit sends for at most its limit", false, 2900, 4500}};
  for (const auto& c : cases) {
    for (Line line : {Line::kSocket, Line::kPtyDevice}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << LineName(line));
      const int far = OpenStalledLine(line);
      std::thread breaker;
      if (c.breakSignal) {
        breaker = std::thread([door = pthread_self()] {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          pthread_kill(door, SIGINT);
        });
      }
      const auto start = Clock::now();
      TransmitAll(Pattern(c.breakSignal ? 1024 * 1024 : 60 * 1024));
      FossilDeinit();
      const long took = ElapsedMs(start);
      if (breaker.joinable()) breaker.join();
      EXPECT_GE(took, c.atLeastMs);
      EXPECT_LT(took, c.belowMs);
      EXPECT_EQ(plat::FossilDriverInputFd(), -1);
      if (line == Line::kPtyDevice) {
        EXPECT_TRUE(FarSeesEnd(far, 1000));
      }
      Restart();
    }
  }
}

// A long screen and then the hang-up, as at the end of a call: every byte arrives, in order,
// and then the line ends.
TEST_F(DriverTest, LongSendThenLoweredDtrArrivesWholeThenEndsTheLine) {
  for (Line line : {Line::kSocket, Line::kPtyDevice, Line::kPtyFd}) {
    SCOPED_TRACE(LineName(line));
    const int far = Open(line);
    const std::string screen = Pattern(300 * 1024 + 7);
    std::string got;
    std::thread caller([&got, far, size = screen.size()] { got = ReadFar(far, size, 5000); });
    TransmitAll(screen);
    FossilSetDtr(false);
    caller.join();
    EXPECT_TRUE(got == screen) << "got " << got.size() << " of " << screen.size() << " bytes";
    EXPECT_TRUE(FarSeesEnd(far, 1000));
    FossilDeinit();
    Restart();
  }
}

// This process's write calls so far, from /proc/self/io.
long WriteCalls() {
  FILE* io = std::fopen("/proc/self/io", "r");
  if (io == nullptr) return -1;
  char line[128];
  long calls = -1;
  while (std::fgets(line, sizeof line, io) != nullptr) {
    if (std::sscanf(line, "syscw: %ld", &calls) == 1) break;
  }
  std::fclose(io);
  return calls;
}

// A terminal takes a write that must not wait in pieces of some kilobytes: a long screen goes
// out in writes that take all that is queued, a whole transmit buffer at a time, every byte
// once and in order.
TEST_F(DriverTest, ATerminalTakesALongScreenInFewWrites) {
  if (WriteCalls() < 0) GTEST_SKIP() << "no /proc/self/io";
  for (Line line : {Line::kPtyDevice, Line::kPtyFd}) {
    SCOPED_TRACE(LineName(line));
    const int far = Open(line);
    const std::string screen = Pattern(512 * 1024);
    std::string got;
    std::atomic<bool> finished{false};
    std::thread caller([&got, &finished, far, size = screen.size()] {
      got = ReadFar(far, size, 5000);
      finished = true;
    });
    const long before = WriteCalls();
    Send(screen);
    // The waits keep the rest going out, as at a prompt.
    const auto start = Clock::now();
    while (!finished && ElapsedMs(start) < 5000) plat::IdleWait(20);
    const long writes = WriteCalls() - before;
    caller.join();
    EXPECT_TRUE(got == screen) << "got " << got.size() << " of " << screen.size() << " bytes";
    EXPECT_LE(writes, 6) << "write calls for 512 KB";
    FossilDeinit();
    Restart();
  }
}

// The far side stops reading while a write is under way: the write ends after its slice,
// with what the line took, and the door goes on.
TEST_F(DriverTest, AWriteThatWaitsEndsAfterItsSlice) {
  const int far = OpenStalledLine(Line::kPtyDevice);
  std::atomic<bool> done{false}, rescued{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 200 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) {
      rescued = true;
      ReadFar(far, 1 << 20, 500);  // a write that never ends is let go, so the test ends
    }
  });
  Send(Pattern(60 * 1024));  // queued: the buffer is not full
  const auto start = Clock::now();
  EXPECT_TRUE(FossilCarrier());  // the status call hands the line the queue
  const long took = ElapsedMs(start);
  done = true;
  watchdog.join();
  EXPECT_FALSE(rescued) << "the write waited for the stalled line";
  EXPECT_LT(took, 200);
  const std::string got = ReadFar(far, 60 * 1024, 300);
  EXPECT_GT(got.size(), 0u) << "the line took what it had room for";
  EXPECT_LT(got.size(), 60u * 1024) << "the rest stays queued";
  EXPECT_EQ(got, Pattern(60 * 1024).substr(0, got.size()));
  FossilPurgeOutput();
  FossilDeinit();
}

TEST_F(DriverTest, WaitsFlushAndTheIdleWaitWatchesTheLine) {
  const int far = Open(Line::kSocket);
  EXPECT_EQ(plat::IdleFd(plat::kIdleCaller), near_);
  Send("screen");
  plat::FlushAll();
  EXPECT_EQ(ReadFar(far, 6, 500), "screen");
  FossilDeinit();
  EXPECT_EQ(plat::IdleFd(plat::kIdleCaller), -1);
  EXPECT_EQ(plat::FossilDriverInputFd(), -1);
}

TEST_F(DriverTest, DeinitSendsTheRestAndRestoresTheTerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  far_ = master;
  near_ = slave;
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  const int flagsBefore = fcntl(slave, F_GETFL);
  setenv("FOSSIL_COM1", ("fd:" + std::to_string(slave)).c_str(), 1);
  ASSERT_TRUE(FossilInit(1));

  termios raw{};
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  EXPECT_EQ(raw.c_iflag & ICRNL, 0u);
  EXPECT_EQ(fcntl(slave, F_GETFL), flagsBefore);

  Send("goodbye");
  FossilDeinit();
  EXPECT_EQ(ReadFar(master, 7, 500), "goodbye");
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(fcntl(slave, F_GETFL), flagsBefore);
}

int gEndTestSlave = -1;
int EndWithoutDeinit(int, char**) {
  setenv("FOSSIL_COM1", ("fd:" + std::to_string(gEndTestSlave)).c_str(), 1);
  if (!FossilInit(1)) return 1;
  Send("last words");
  return 0;  // no deinit: the end hooks must still put things back
}

TEST_F(DriverTest, ProgramEndRestoresTheTerminalWithoutDeinit) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  far_ = master;
  near_ = slave;
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  gEndTestSlave = slave;
  char name[] = "korvane";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(plat::RunProgram(EndWithoutDeinit, 1, argv), 0);
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(fcntl(slave, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(ReadFar(master, 10, 500), "last words");
}

struct LineSettingsCase {
  std::uint16_t rate;
  std::uint8_t dataBits;
  char parity;
  std::uint8_t stopBits;
  speed_t speed;
  bool twoStops;
};

// A port locked at a rate the line byte cannot say keeps it, whatever the drop file's rate;
// the word length and stop bits still come from the line byte.
TEST_F(DriverTest, LockedPortRateStandsAgainstTheLineByte) {
  int master = -1, slave = -1;
  char path[128];
  ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
  far_ = master;
  near_ = slave;
  setenv("FOSSIL_COM1", (std::string(path) + ":115200").c_str(), 1);
  ASSERT_TRUE(FossilInit(1));
  termios t{};
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B115200)) << "locked from the open on";
  FossilSetRate(2400, 8, 'N', 2);
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B115200));
  EXPECT_EQ(cfgetispeed(&t), speed_t(B115200));
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  FossilDeinit();

  // A rate that no terminal speed has is part of the name, so the open fails: exit 5, not a
  // silently wrong speed.
  setenv("FOSSIL_COM1", (std::string(path) + ":12345").c_str(), 1);
  EXPECT_FALSE(FossilInit(1));
}

// A pseudo-terminal keeps the speed and the stop bits it is given; word length and parity it
// always forces to eight bits without parity, so those are not visible here.
TEST_F(DriverTest, LineByteSetsSpeedAndStopBits) {
  const LineSettingsCase cases[] = {
      {2400, 7, 'E', 1, B2400, false},   {1200, 8, 'o', 2, B1200, true},
      {9600, 8, 'N', 1, B9600, false},   {38400, 5, 'N', 1, B38400, false},
      {600, 8, 'N', 1, B600, false},     {4800, 8, 'N', 1, B4800, false},
      {300, 6, 'N', 2, B57600, true},  // code 010 opens 57600 (see the driver)
      {57600, 8, 'N', 1, B57600, false}, {49664, 8, 'N', 1, B19200, false},
  };
  int master = -1, slave = -1;
  char path[128];
  ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
  far_ = master;
  near_ = slave;
  setenv("FOSSIL_COM1", path, 1);
  ASSERT_TRUE(FossilInit(1));
  for (const LineSettingsCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.rate << " " << int(c.dataBits) << c.parity << int(c.stopBits));
    FossilSetRate(c.rate, c.dataBits, c.parity, c.stopBits);
    termios t{};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops);
  }
  FossilFlowControl(true);
  termios t{};
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  // The caller's XON/XOFF on a pseudo-terminal is the driver's own: the kernel's would take
  // all input through its slow path.
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), tcflag_t(IXOFF));
  FossilFlowControl(false);
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
}

TEST_F(DriverTest, StdioBackendUsesStandardInputAndOutput) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  far_ = pair[0];
  near_ = pair[1];
  fflush(stdout);
  const int savedIn = dup(STDIN_FILENO), savedOut = dup(STDOUT_FILENO);
  ASSERT_GE(savedIn, 0);
  ASSERT_GE(savedOut, 0);
  dup2(near_, STDIN_FILENO);
  dup2(near_, STDOUT_FILENO);
  const int flagsBefore = fcntl(near_, F_GETFL);

  // Everything is gathered first and checked once the test's own output is back.
  setenv("FOSSIL_COM1", "stdio", 1);
  const bool callerOnStdio = plat::FossilDriverCallerOnStdio();
  const bool opened = FossilInit(1);
  const bool onStdio = plat::FossilDriverOnStdio();
  Send("hello");
  const bool carrier = FossilCarrier();
  const std::string got = ReadFar(far_, 5, 500);
  const bool typed = write(far_, "y", 1) == 1;
  const bool ready = WaitInputReady(1000);
  const std::uint8_t key = ready ? FossilReceive() : 0;
  FossilSetDtr(false);
  const bool ended = FarSeesEnd(far_, 1000);
  const bool carrierAfter = FossilCarrier();
  FossilDeinit();
  // Both numbers share one open file, as they do on a terminal.
  const int flagsAfter = fcntl(near_, F_GETFL);

  dup2(savedIn, STDIN_FILENO);
  dup2(savedOut, STDOUT_FILENO);
  close(savedIn);
  close(savedOut);
  EXPECT_TRUE(callerOnStdio);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(onStdio);
  EXPECT_TRUE(carrier);
  EXPECT_EQ(got, "hello");
  EXPECT_TRUE(typed);
  EXPECT_EQ(key, 'y');
  EXPECT_TRUE(ended);
  EXPECT_FALSE(carrierAfter);
  EXPECT_EQ(flagsAfter, flagsBefore);
}

TEST_F(DriverTest, CallerOnStdioFollowsTheEnvironment) {
  const struct {
    const char* name;
    const char* value;
    bool onStdio;
  } cases[] = {
      {"FOSSIL_COM1", "stdio", true},       {"FOSSIL_COM2", "fd:0", true},
      {"FOSSIL_COM1", "fd:1", true},        {"FOSSIL_COM1", "fd:3", false},
      {"FOSSIL_COM1", "/dev/ttyS0", false}, {"FOSSIL_COMX", "stdio", false},
      {"FOSSIL_COM1", "stdio2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << "=" << c.value);
    setenv(c.name, c.value, 1);
    EXPECT_EQ(plat::FossilDriverCallerOnStdio(), c.onStdio);
    unsetenv(c.name);
  }
  EXPECT_FALSE(plat::FossilDriverCallerOnStdio());
}

}  // namespace
