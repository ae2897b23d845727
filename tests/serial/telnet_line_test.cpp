// The driver on a telnet line: a real TCP connection on the loopback, the caller's client at
// the far end. Nothing of the protocol reaches the door, no data byte is lost, FFh goes out
// doubled; UTF-8 callers both ways; and the lines that carry plain bytes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "bytes.h"
#include "platform/fossil/driver.h"
#include "platform/halt.h"
#include "platform/time_source.h"
#include "platform/waits.h"
#include "real_driver.h"
#include "serial/fossil.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int IAC = 0xFF, DONT = 0xFE, DO = 0xFD, WONT = 0xFC, WILL = 0xFB, SB = 0xFA, SE = 0xF0;
constexpr int NOP = 0xF1, GA = 0xF9, AYT = 0xF6, DM = 0xF2, BRK = 0xF3, IP = 0xF4;
constexpr int BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31, LINEMODE = 34;

long ElapsedMs(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// What the descriptor holds now, without waiting.
std::string ReadNow(int fd) {
  std::string got;
  char buf[65536];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, std::size_t(n));
  return got;
}

// Reads until want bytes came or timeoutMs passed.
std::string ReadFar(int fd, std::size_t want, int timeoutMs) {
  std::string got;
  const auto start = Clock::now();
  while (got.size() < want && ElapsedMs(start) < timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[65536];
    const ssize_t n = read(fd, buf, std::min(sizeof buf, want - got.size()));
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

int Unread(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Everything the door can read now; the line has had all the far side wrote.
std::string DoorReads() {
  std::string got;
  while (FossilInputReady()) got.push_back(static_cast<char>(FossilReceive()));
  return got;
}

// The client sends bytes and the door reads until its socket holds nothing more: they have all
// gone through the driver, protocol bytes included. What the door read comes back.
std::string Deliver(int farFd, int doorFd, std::string_view bytes) {
  WriteAll(farFd, bytes);
  const auto start = Clock::now();
  while (Unread(doorFd) < static_cast<int>(bytes.size()) && ElapsedMs(start) < 1000) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  std::string got;
  do {
    got += DoorReads();
  } while (Unread(doorFd) > 0 && ElapsedMs(start) < 2000);
  return got + DoorReads();
}

// Sends text through function 01h.
void Send(std::string_view text) {
  for (char ch : text) FossilTransmit(static_cast<std::uint8_t>(ch));
}

class TelnetLineTest : public ::testing::Test {
 protected:
  void SetUp() override { UseRealDriver(); }
  void TearDown() override {
    Close();
    plat::FossilDriverReset();
    unsetenv("FOSSIL_COM1");
    plat::ResetProgramEnd();
  }
  void Close() {
    plat::FossilDriverReset();
    for (int* fd : {&door_, &far_}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }

  // A TCP connection on the loopback: the door gets the accepted end, as from a BBS.
  void Connect() {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    far_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(far_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    door_ = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    ASSERT_GE(door_, 0);
  }

  void SocketPair() {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    far_ = pair[0];
    door_ = pair[1];
  }

  // Opens COM1 on the door's end with the given options after the line.
  void Open(const std::string& options = "") {
    setenv("FOSSIL_COM1", ("fd:" + std::to_string(door_) + options).c_str(), 1);
    ASSERT_TRUE(FossilInit(1)) << plat::FossilDriverOpenError();
  }

  void OpenTcp(const std::string& options = "") {
    Close();
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(Open(options));
  }

  // What the driver has sent back to the far side so far.
  std::string Answers() {
    plat::FlushAll();
    return ReadNow(far_);
  }

  int door_ = -1;
  int far_ = -1;
};

struct ShapeCase {
  const char* name;
  std::string wire;     // what the client sends
  std::string door;     // what the door reads
  std::string answers;  // what the line sends back
  std::uint16_t width = 0, height = 0;
  std::string terminalType;
};

// Every shape of command the client may send, with data around it, and what the door and the
// client get. Each is sent whole, then cut in two at every byte.
TEST_F(TelnetLineTest, EveryCommandShapeIsTakenOutSplitAnywhere) {
  const std::string longSb = Bytes({IAC, SB, 99}) + std::string(300, 'x') + Bytes({IAC, SE});
  const ShapeCase cases[] = {
      {"WILL of an option the door does not take", "a" + Bytes({IAC, WILL, LINEMODE}) + "b", "ab",
       Bytes({IAC, DONT, LINEMODE})},
      {"WILL SGA", Bytes({IAC, WILL, SGA}) + "k", "k", Bytes({IAC, DO, SGA})},
      {"WONT ECHO", "k" + Bytes({IAC, WONT, ECHO}), "k", Bytes({IAC, DONT, ECHO})},
      {"DO ECHO", Bytes({IAC, DO, ECHO}) + "k", "k", Bytes({IAC, WILL, ECHO})},
      {"DO of an option the door does not do", Bytes({IAC, DO, 99}), "", Bytes({IAC, WONT, 99})},
      {"DONT BINARY", Bytes({IAC, DONT, BINARY}) + "z", "z", Bytes({IAC, WONT, BINARY})},
      {"two-byte commands",
       "1" + Bytes({IAC, NOP, IAC, GA}) + "2" + Bytes({IAC, AYT, IAC, DM, IAC, BRK, IAC, IP}) + "3",
       "123", ""},
      {"window size", "w" + Bytes({IAC, SB, NAWS, 0, 78, 0, 24, IAC, SE}) + "h", "wh", "", 78, 24},
      {"window size holding FFh", Bytes({IAC, SB, NAWS, 1, IAC, IAC, 0, 50, IAC, SE}) + "y", "y",
       "", 511, 50},
      {"terminal type", Bytes({IAC, SB, TTYPE, 0}) + "XTERM-256COLOR" + Bytes({IAC, SE}) + "t", "t",
       "", 0, 0, "XTERM-256COLOR"},
      {"a long subnegotiation", "<" + longSb + ">", "<>", ""},
      {"WILL TTYPE asks for it", Bytes({IAC, WILL, TTYPE}), "",
       Bytes({IAC, DO, TTYPE, IAC, SB, TTYPE, 1, IAC, SE})},
      {"IAC IAC is FFh", "a" + Bytes({IAC, IAC}) + "b" + Bytes({IAC, IAC, IAC, IAC}),
       "a\xFF"
       "b\xFF\xFF",
       ""},
      {"CR NUL and CR LF are the caller's Enter", "a\r" + Bytes({0}) + "b\r\nc", "a\rb\rc", ""},
      {"a lone CR stays", "a\rb\r\r\n" + Bytes({0}) + "\r", std::string("a\rb\r\r") + '\0' + "\r",
       ""},
      {"NUL and LF on their own stay", Bytes({0}) + "\n" + Bytes({'x', 0}),
       std::string("\0\nx\0", 4), ""},
  };
  for (const ShapeCase& c : cases) {
    for (std::size_t cut = 0; cut < c.wire.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << c.name << ", cut after " << cut << " of " << c.wire.size()
                                      << " bytes: " << Hex(c.wire));
      ASSERT_NO_FATAL_FAILURE(OpenTcp());
      std::string door;
      if (cut > 0) door += Deliver(far_, door_, c.wire.substr(0, cut));
      door += Deliver(far_, door_, c.wire.substr(cut));
      EXPECT_EQ(Hex(door), Hex(c.door));
      EXPECT_EQ(Hex(Answers()), Hex(c.answers));
      std::uint16_t width = 1, height = 1;
      plat::FossilDriverWindowSize(width, height);
      EXPECT_EQ(width, c.width);
      EXPECT_EQ(height, c.height);
      EXPECT_EQ(plat::FossilDriverTerminalType(), c.terminalType);
      EXPECT_TRUE(FossilCarrier());
    }
  }
}

// A read that brings only protocol bytes is the line answering, not the line gone, and the
// purge of input reads past it to the data behind.
TEST_F(TelnetLineTest, ProtocolAloneIsTheLineAnsweringAndThePurgeReadsPastIt) {
  ASSERT_NO_FATAL_FAILURE(OpenTcp());
  std::string nops;
  for (int i = 0; i < 6000; ++i) nops += Bytes({IAC, NOP});
  const std::string sent = nops + "junk";
  WriteAll(far_, sent);
  const auto start = Clock::now();
  while (Unread(door_) < static_cast<int>(sent.size()) && ElapsedMs(start) < 1000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FossilPurgeInput();
  EXPECT_FALSE(FossilInputReady()) << "the purge left data behind the protocol bytes";
  EXPECT_TRUE(FossilCarrier());
  EXPECT_EQ(Deliver(far_, door_, Bytes({IAC, NOP})), "");
  EXPECT_TRUE(FossilCarrier());
  EXPECT_EQ(Deliver(far_, door_, "k"), "k");
  // The purge kept the filter's place: a command cut by it is still a command.
  EXPECT_EQ(Deliver(far_, door_, Bytes({IAC, SB, NAWS, 0})), "");
  FossilPurgeInput();
  EXPECT_EQ(Deliver(far_, door_, Bytes({80, 0, 25, IAC, SE}) + "m"), "m");
  std::uint16_t width = 0, height = 0;
  plat::FossilDriverWindowSize(width, height);
  EXPECT_EQ(width, 80);
  EXPECT_EQ(height, 25);
  close(far_);
  far_ = -1;
  EXPECT_FALSE(FossilCarrier());
}

TEST_F(TelnetLineTest, FfhGoesOutDoubledByEveryTransmit) {
  ASSERT_NO_FATAL_FAILURE(OpenTcp());
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  Send(all);
  plat::FlushAll();
  std::string expected = all + "\xFF";
  EXPECT_EQ(Hex(ReadFar(far_, expected.size(), 1000)), Hex(expected)) << "function 01h";
  const std::string block =
      "\xFF"
      "a\xFF\xFF";
  plat::Registers regs;
  regs.setAh(0x19);
  regs.cx = static_cast<std::uint16_t>(block.size());
  regs.esdi = reinterpret_cast<const std::uint8_t*>(block.data());
  plat::LinuxFossilDriver(regs);
  EXPECT_EQ(regs.ax, block.size()) << "function 19h counts the door's bytes";
  plat::FlushAll();
  EXPECT_EQ(Hex(ReadFar(far_, 7, 1000)), Hex("\xFF\xFF"
                                             "a\xFF\xFF\xFF\xFF"))
      << "function 19h";
}

// Random data with commands of every kind between, written in reads of random sizes while the
// client reads the answers: the door reads exactly the data.
TEST_F(TelnetLineTest, TenMegabytesOfRandomDataWithCommandsMixedIn) {
  ASSERT_NO_FATAL_FAILURE(OpenTcp());
  std::mt19937 random(20240517);
  std::string wire, data;
  constexpr std::size_t kData = 10u * 1024 * 1024;
  wire.reserve(kData * 5 / 4);
  data.reserve(kData);
  std::size_t commands = 0;
  auto byte = [&random] { return static_cast<char>(random() & 0xFF); };
  while (data.size() < kData) {
    const unsigned pick = random() % 64;
    if (pick == 0) {
      ++commands;
      const int verb = WILL + static_cast<int>(random() % 4);
      wire += Bytes({IAC, verb});
      wire += byte();
    } else if (pick == 1) {
      ++commands;
      // A subnegotiation of any option, whose FFh bytes are doubled.
      wire += Bytes({IAC, SB});
      wire += static_cast<char>(random() % 255);
      for (unsigned n = random() % 90; n > 0; --n) {
        const char b = byte();
        wire += b;
        if (b == '\xFF') wire += b;
      }
      wire += Bytes({IAC, SE});
    } else if (pick == 2) {
      ++commands;
      wire += Bytes({IAC, 0xF1 + static_cast<int>(random() % 9)});  // NOP to GA
    } else {
      const char b = byte();
      data += b;
      wire += b;
      if (b == '\xFF') {
        wire += b;
      } else if (b == '\r') {
        // Enter as a client sends it, or a CR with an ordinary byte after it.
        switch (random() % 3) {
          case 0:
            wire += '\0';
            break;
          case 1:
            wire += '\n';
            break;
          default:
            data += 'x';
            wire += 'x';
        }
      }
    }
  }
  ASSERT_GT(commands, kData / 40);

  std::atomic<bool> written{false}, done{false};
  std::string answers;
  std::thread client([&] {
    std::mt19937 cuts(7);
    std::size_t at = 0;
    while (at < wire.size()) {
      const std::size_t n = std::min<std::size_t>(wire.size() - at, 1 + cuts() % 3000);
      WriteAll(far_, std::string_view(wire).substr(at, n));
      at += n;
      answers += ReadNow(far_);
    }
    written = true;
    while (!done) {
      answers += ReadNow(far_);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    answers += ReadNow(far_);
  });
  // The door reads until the client has written everything and the line is quiet.
  std::string door;
  door.reserve(kData);
  const auto start = Clock::now();
  for (auto quiet = Clock::now(); ElapsedMs(start) < 60000;) {
    if (FossilInputReady()) {
      door.push_back(static_cast<char>(FossilReceive()));
      quiet = Clock::now();
    } else if (written && ElapsedMs(quiet) > 200) {
      break;
    } else {
      plat::IdleWait(20);
    }
  }
  plat::FlushAll();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  done = true;
  client.join();
  EXPECT_FALSE(FossilInputReady()) << "more than the data reached the door";
  ASSERT_EQ(door.size(), data.size());
  std::size_t first = 0;
  while (first < data.size() && door[first] == data[first]) ++first;
  EXPECT_EQ(first, data.size()) << "the door's bytes differ from the data first at byte " << first;
  // The answers are whole commands, and the terminal-type requests that go with them.
  const std::string send = Bytes({IAC, SB, TTYPE, 1, IAC, SE});
  std::size_t i = 0, count = 0;
  while (i < answers.size()) {
    if (answers.compare(i, send.size(), send) == 0) {
      i += send.size();
      continue;
    }
    ASSERT_LE(i + 3, answers.size()) << "a cut answer at " << i;
    ASSERT_EQ(answers[i], '\xFF') << "at " << i;
    ASSERT_GE(static_cast<unsigned char>(answers[i + 1]), WILL) << "at " << i;
    i += 3;
    ++count;
  }
  EXPECT_GT(count, 0u);
  EXPECT_LE(count, commands);
}

// A client that floods the line with requests and reads none of the answers: the driver stops
// reading until the line takes the answers, loses none of them and none of the data, and the
// idle waits do not spin on the input it leaves unread.
TEST_F(TelnetLineTest, AnswersThatTheLineDoesNotTakeHoldTheInputBack) {
  ASSERT_NO_FATAL_FAILURE(OpenTcp());
  const int small = 4096;
  ASSERT_EQ(setsockopt(door_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  constexpr int kRequests = 200000;
  std::string flood;
  for (int i = 0; i < kRequests; ++i) flood += Bytes({IAC, WILL, 99});
  std::thread client([&] { WriteAll(far_, flood + "end"); });
  // The door reads as far as it can before the answers fill the line.
  bool held = false, data = false;
  const auto start = Clock::now();
  while (!held && !data && ElapsedMs(start) < 5000) {
    data = FossilInputReady();
    held = plat::IdleFd(plat::kIdleCaller) == -1;
  }
  EXPECT_FALSE(data) << "a request reached the door";
  EXPECT_TRUE(held) << "the answers never filled the line";
  const auto idle = Clock::now();
  plat::IdleWait(200);
  EXPECT_GE(ElapsedMs(idle), 150) << "the idle wait woke for the input held back";
  // Now the client reads: everything goes through.
  std::string answers, door;
  const auto reading = Clock::now();
  while (door.find("end") == std::string::npos && ElapsedMs(reading) < 20000) {
    answers += ReadNow(far_);
    door += DoorReads();
    plat::IdleWait(5);
  }
  client.join();
  plat::FlushAll();
  answers += ReadFar(far_, static_cast<std::size_t>(kRequests) * 3 - answers.size(), 2000);
  EXPECT_EQ(door, "end");
  std::string expected;
  for (int i = 0; i < kRequests; ++i) expected += Bytes({IAC, DONT, 99});
  EXPECT_TRUE(answers == expected)
      << answers.size() << " bytes of answers, " << expected.size() << " expected";
  EXPECT_EQ(plat::IdleFd(plat::kIdleCaller), door_);
}

// A UTF-8 caller: the door's CP437 goes out as UTF-8, with the bytes the terminal acts on as
// they are, and what the caller types comes back as CP437, a character cut between two reads
// included; a character CP437 lacks, or bytes that are not UTF-8, become nothing.
TEST_F(TelnetLineTest, Utf8CallerBothWaysThroughTheDriver) {
  for (const char* options : {",utf8", ",utf8,raw"}) {
    SCOPED_TRACE(options);
    ASSERT_NO_FATAL_FAILURE(OpenTcp(options));
    Send("\x1B[2J\xC9\xCD\xBB\r\n\x01\x82\xFF\x07\x08\x09\x0C\x7F");
    plat::FlushAll();
    const std::string out = "\x1B[2J\u2554\u2550\u2557\r\n\u263A\u00E9\u00A0\x07\x08\x09\x0C\u2302";
    EXPECT_EQ(Hex(ReadFar(far_, out.size(), 1000)), Hex(out));
    EXPECT_EQ(Hex(Deliver(far_, door_, "a\u00E9\u20AC\xC3")), Hex("a\x82"));
    // CR LF is one Enter only where telnet is on.
    const std::string enter = std::string(options) == ",utf8" ? "\r" : "\r\n";
    EXPECT_EQ(Hex(Deliver(far_, door_, "\xA9\u2591\xC0\xAF\u263A\u00A0\r\n")),
              Hex("\x82\xB0\xFF" + enter));
  }
}

// A TCP socket carries telnet from the start unless set to raw; a socket that is not TCP (a
// socketpair, a relay's end) from its first command on, unless set to raw.
TEST_F(TelnetLineTest, WhichLinesCarryTelnet) {
  const std::string command = Bytes({IAC, WILL, ECHO, IAC, IAC, 'k'});
  struct Case {
    const char* name;
    bool tcp;
    const char* options;
    bool telnet;
  } cases[] = {{"TCP", true, "", true},
               {"TCP, raw", true, ",raw", false},
               {"TCP, telnet", true, ",telnet", true},
               {"socketpair, told from the bytes", false, "", true},
               {"socketpair, raw", false, ",raw", false},
               {"TCP behind a relay, told from the bytes", true, ",relay", true},
               {"socketpair, telnet", false, ",telnet", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Close();
    if (c.tcp) {
      ASSERT_NO_FATAL_FAILURE(Connect());
    } else {
      ASSERT_NO_FATAL_FAILURE(SocketPair());
    }
    ASSERT_NO_FATAL_FAILURE(Open(c.options));
    EXPECT_EQ(Hex(Deliver(far_, door_, command)), Hex(c.telnet ? "\xFFk" : command));
    Send("\xFF");
    EXPECT_EQ(Hex(Answers()), Hex(c.telnet ? Bytes({IAC, DONT, ECHO, IAC, IAC}) : "\xFF"));
  }
}

// A door that no BBS started negotiates itself at once, answers nothing that answers its own
// requests, asks for the terminal type once the client will send it, and refuses the rest.
TEST_F(TelnetLineTest, NegotiateSendsTheOpeningAtInit) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_NO_FATAL_FAILURE(Open(",negotiate"));
  const std::string opening =
      Bytes({IAC, WILL, ECHO, IAC,    WILL, SGA, IAC,  WILL, BINARY, IAC,  DO,
             SGA, IAC,  DO,   BINARY, IAC,  DO,  NAWS, IAC,  DO,     TTYPE});
  EXPECT_EQ(Hex(ReadNow(far_)), Hex(opening)) << "sent by the init itself";
  // The start-up purges output right after the init.
  FossilPurgeInput();
  FossilPurgeOutput();
  // What Debian's telnet client answers.
  const std::string client =
      Bytes({IAC,    DO,  ECHO, IAC,    DO,  SGA,  IAC,  WILL,  SGA, IAC,  DO,
             BINARY, IAC, WILL, BINARY, IAC, WILL, NAWS, IAC,   SB,  NAWS, 0,
             80,     0,   25,   IAC,    SE,  IAC,  WILL, TTYPE, IAC, WILL, LINEMODE});
  EXPECT_EQ(Deliver(far_, door_, client), "");
  EXPECT_EQ(Hex(Answers()), Hex(Bytes({IAC, SB, TTYPE, 1, IAC, SE, IAC, DONT, LINEMODE})));
  EXPECT_EQ(Deliver(far_, door_, Bytes({IAC, SB, TTYPE, 0}) + "XTERM" + Bytes({IAC, SE}) + "a\r"),
            "a\r");
  EXPECT_EQ(plat::FossilDriverTerminalType(), "XTERM");
  std::uint16_t width = 0, height = 0;
  plat::FossilDriverWindowSize(width, height);
  EXPECT_EQ(width, 80);
  EXPECT_EQ(height, 25);
  EXPECT_EQ(Answers(), "");
}

// Bytes the kernel has taken from the door's socket and not yet handed to the client's reads.
int OnTheWay(int doorFd, int farFd) {
  int queued = 0;
  if (ioctl(doorFd, TIOCOUTQ, &queued) != 0) return -1;
  return queued + Unread(farFd);
}

// A purge of output drops what is queued but not the line's answers, and no character the line
// is in the middle of: half a doubled FFh or half a UTF-8 sequence would garble what follows.
TEST_F(TelnetLineTest, PurgeOutputKeepsTheAnswersAndWholeCharacters) {
  struct Case {
    const char* options;
    char fill;       // the door's byte that fills the line
    int unit;        // the bytes it is on the line
    char firstByte;  // the first of them
  } cases[] = {{"", '\xFF', 2, '\xFF'}, {",utf8", '\x82', 2, '\xC3'}, {",utf8", '\xC9', 3, '\xE2'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "options \"" << c.options << "\", " << Hex({&c.fill, 1}));
    bool cutInside = false;
    // The line takes about as much each time: one more byte before the fill moves the cut.
    for (int shift = 0; shift < 12 && !cutInside; ++shift) {
      ASSERT_NO_FATAL_FAILURE(OpenTcp(c.options));
      const int small = 4096;
      ASSERT_EQ(setsockopt(door_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
      ASSERT_EQ(setsockopt(far_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
      Send(std::string(static_cast<std::size_t>(shift), 'a'));
      Send(std::string(40000, c.fill));
      // The door hands the line what it takes, until it takes no more.
      int taken = -1;
      for (int last = -2; taken != last;) {
        last = taken;
        EXPECT_TRUE(FossilCarrier());
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        taken = OnTheWay(door_, far_);
      }
      WriteAll(far_, Bytes({IAC, DO, ECHO}));
      const auto start = Clock::now();
      while (Unread(door_) > 0 && ElapsedMs(start) < 1000) FossilInputReady();
      cutInside = (OnTheWay(door_, far_) - shift) % c.unit != 0;
      FossilPurgeOutput();
      Send("Z");
      // The client reads everything now.
      std::string got;
      const auto reading = Clock::now();
      while (got.find('Z') == std::string::npos && ElapsedMs(reading) < 3000) {
        plat::FlushAll();
        got += ReadFar(far_, 65536, 20);
      }
      const std::string answer = Bytes({IAC, WILL, ECHO});
      const std::size_t at = got.find(answer, static_cast<std::size_t>(shift));
      ASSERT_NE(at, std::string::npos) << "the answer was dropped";
      // Before the answer: the shift, then whole characters only.
      const std::size_t fill = at - static_cast<std::size_t>(shift);
      EXPECT_EQ(fill % static_cast<std::size_t>(c.unit), 0u) << "a character cut by the purge";
      EXPECT_EQ(got.substr(at + answer.size()), "Z");
      ASSERT_GT(fill, 0u);
      EXPECT_LT(fill, 40000u * static_cast<std::size_t>(c.unit)) << "nothing was purged";
      EXPECT_EQ(got[static_cast<std::size_t>(shift)], c.firstByte);
    }
    EXPECT_TRUE(cutInside) << "the purge never came in the middle of a character";
  }
}

}  // namespace
