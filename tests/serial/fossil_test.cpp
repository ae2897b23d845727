#include "serial/fossil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "fixtures/recording_driver.h"
#include "platform/time_source.h"

namespace {

using namespace std::string_literals;

class FossilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::UseManualClock(plat::Date{1999, 3, 21}, plat::TimeOfDay{14, 5, 0, 0});
    ResetSerialPort();
    InstallRecordingDriver();
  }
  void TearDown() override { plat::gFossilEntry = plat::LinuxFossilDriver; }

  // Opens COM3 (DX = 2) and forgets the init call, so a case sees only its own calls.
  void OpenCom3() {
    ASSERT_TRUE(FossilInit(3));
    gRecorder.calls.clear();
  }
};

struct InitCase {
  std::uint8_t portNumber;
  std::uint16_t answer;
  bool present;
  // Expected both in SerialPort and in DX. It is the port number less one, and it is stored even
  // when no driver answers: port 4 with answer 0 still leaves 3.
  std::uint16_t portIndex;
};

TEST_F(FossilTest, InitIsPresentOnlyFor1954hAndKeepsThePortIndex) {
  // The refused answers are near misses: 0x1955 is one off, 0x5419 has the two bytes swapped, and
  // 0x0400 is AX as a call with AH 04h and AL zero would leave it if nothing changed it.
  const InitCase cases[] =
      {
          {1, 0x1954, true, 0},    {2, 0x1954, true, 1},  {4, 0x0000, false, 3},
          {1, 0x1955, false, 0},   {1, 0x5419, false, 0}, {1, 0x0400, false, 0},
          {0, 0x1954, true, 0xFF},  // port 0 wraps in eight bits
      };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "port " << int(c.portNumber) << " answer " << c.answer);
    InstallRecordingDriver();
    gRecorder.initAnswer = c.answer;
    EXPECT_EQ(FossilInit(c.portNumber), c.present);
    EXPECT_EQ(SerialPort.portIndex, c.portIndex);
    ASSERT_EQ(gRecorder.calls.size(), 1u);
    EXPECT_EQ(gRecorder.calls[0].ah, 0x04);
    EXPECT_EQ(gRecorder.calls[0].dx, c.portIndex);
  }
}

struct LineCase {
  std::uint16_t rate;
  std::uint8_t dataBits;
  char parity;
  std::uint8_t stopBits;
  // Bits 7-5 hold the rate code, bits 4-3 the parity, bit 2 the second stop bit and bits 1-0 the
  // data bits less five. For 2400 7E1 that is 101, 11, 0 and 10, giving 0xBA; for 1200 8O2 it is
  // 100, 01, 1 and 11, giving 0x8F.
  std::uint8_t line;
};

TEST_F(FossilTest, SetRateSendsTheLineByte) {
  const LineCase cases[] = {
      // Every row of the rate table with 8N1.
      {300, 8, 'N', 1, 0x43},
      {600, 8, 'N', 1, 0x63},
      {1200, 8, 'N', 1, 0x83},
      {2400, 8, 'N', 1, 0xA3},
      {4800, 8, 'N', 1, 0xC3},
      {9600, 8, 'N', 1, 0xE3},
      {19200, 8, 'N', 1, 0x03},
      {38400, 8, 'N', 1, 0x23},
      {57600, 8, 'N', 1, 0x43},  // the same code as 300
      {49664, 8, 'N', 1, 0x03},  // 115200 cut to 16 bits: the 19200 code
      {14400, 8, 'N', 1, 0x03},
      {1, 8, 'N', 1, 0x03},
      // Word length, parity and stop bits.
      {2400, 7, 'e', 1, 0xBA},
      {1200, 8, 'o', 2, 0x8F},
      {2400, 7, 'E', 1, 0xBA},
      {1200, 8, 'O', 2, 0x8F},
      {9600, 5, 'N', 1, 0xE0},
      {9600, 6, 'n', 2, 0xE5},
      {9600, 8, 'M', 1, 0xE3},  // mark is not a parity this layer knows
      {9600, 8, 'S', 1, 0xE3},
      {9600, 8, ' ', 1, 0xE3},
  };
  OpenCom3();
  for (const LineCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.rate << " " << int(c.dataBits) << c.parity << int(c.stopBits));
    gRecorder.calls.clear();
    FossilSetRate(c.rate, c.dataBits, c.parity, c.stopBits);
    ASSERT_EQ(gRecorder.calls.size(), 1u);
    EXPECT_EQ(gRecorder.calls[0].ah, 0x00);
    EXPECT_EQ(gRecorder.calls[0].al, c.line);
    EXPECT_EQ(gRecorder.calls[0].dx, 2);
    // The pure function has to agree with the byte that was sent, so both are held to the same
    // table.
    EXPECT_EQ(FossilLineByte(c.rate, c.dataBits, c.parity, c.stopBits), c.line);
  }
}

// A rate of zero leaves the line as it is, whatever the other arguments say, whereas an unlisted
// rate such as 1 does send a byte.
TEST_F(FossilTest, RateZeroMakesNoCall) {
  OpenCom3();
  FossilSetRate(0, 8, 'N', 1);
  FossilSetRate(0, 7, 'E', 2);
  EXPECT_TRUE(gRecorder.calls.empty());
}

struct CallCase {
  const char* name;
  // The lambdas discard results, so operations that return a value fit the same table as those
  // that don't.
  std::function<void()> op;
  // AL is expected to be zero for operations that take no argument, so no leftover value may reach
  // the driver.
  std::uint8_t ah, al;
};

TEST_F(FossilTest, EachOperationIsOneCallOnThePort) {
  const CallCase cases[] = {
      {"transmit", [] { FossilTransmit(0xB3); }, 0x01, 0xB3},
      {"receive", [] { FossilReceive(); }, 0x02, 0x00},
      {"carrier", [] { FossilCarrier(); }, 0x03, 0x00},
      {"input ready", [] { FossilInputReady(); }, 0x03, 0x00},
      {"deinit", [] { FossilDeinit(); }, 0x05, 0x00},
      {"raise DTR", [] { FossilSetDtr(true); }, 0x06, 0x01},
      {"lower DTR", [] { FossilSetDtr(false); }, 0x06, 0x00},
      {"purge output", [] { FossilPurgeOutput(); }, 0x09, 0x00},
      {"purge input", [] { FossilPurgeInput(); }, 0x0A, 0x00},
      {"receive block",
       [] {
         std::uint8_t buffer[4];
         FossilReceiveBlock(buffer, sizeof buffer);
       },
       0x18, 0x00},
      {"flow on", [] { FossilFlowControl(true); }, 0x0F, 0xFF},
      {"flow off", [] { FossilFlowControl(false); }, 0x0F, 0x00},
  };
  OpenCom3();
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.name);
    gRecorder.calls.clear();
    c.op();
    ASSERT_EQ(gRecorder.calls.size(), 1u);
    EXPECT_EQ(gRecorder.calls[0].ah, c.ah);
    EXPECT_EQ(gRecorder.calls[0].al, c.al);
    EXPECT_EQ(gRecorder.calls[0].dx, 2);
  }
}

TEST_F(FossilTest, TransmitAndReceivePassBytesInOrder) {
  OpenCom3();
  // The s suffix keeps the length, so the text goes on past the embedded zero byte instead of
  // ending there.
  const std::string text = "Caller ID\r\n\x00\xFF\x1B[0m"s;
  for (char ch : text) FossilTransmit(static_cast<std::uint8_t>(ch));
  EXPECT_EQ(gRecorder.sent, text);

  gRecorder.Type("y\x1B\xE9");
  EXPECT_EQ(FossilReceive(), 'y');
  EXPECT_EQ(FossilReceive(), 0x1B);
  EXPECT_EQ(FossilReceive(), 0xE9);
}

// A driver that answers status calls with a fixed AX, to see which bits are read.
std::uint16_t gStatusAnswer = 0;
void StatusDriver(plat::Registers& regs) {
  if (regs.ah() == 0x03) regs.ax = gStatusAnswer;
  if (regs.ah() == 0x02) regs.ax = gStatusAnswer;
}

struct StatusCase {
  std::uint16_t ax;
  bool carrier, ready;
};

TEST_F(FossilTest, CarrierReadsAlBit7AndReadyReadsAhBit0Alone) {
  // 0x0180 sets just the two bits that count, and 0xFE7F sets all the others, so reading any wrong
  // bit fails one of the rows.
  const StatusCase cases[] = {
      {0x0000, false, false}, {0x0180, true, true},   {0xFE7F, false, false},
      {0x0080, true, false},  {0x0100, false, true},  {0x8001, false, false},  // bytes swapped
      {0x6188, true, true},   {0x6008, false, false},
  };
  plat::gFossilEntry = StatusDriver;
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.ax);
    gStatusAnswer = c.ax;
    EXPECT_EQ(FossilCarrier(), c.carrier);
    EXPECT_EQ(FossilInputReady(), c.ready);
  }
  gStatusAnswer = 0x9A41;
  EXPECT_EQ(FossilReceive(), 0x41);  // the character is AL, not AH
}

TEST_F(FossilTest, RecordingDriverPlaysArrivalsAndCarrierOnTheClock) {
  OpenCom3();
  const std::uint64_t t0 = plat::MonotonicMs();
  // Times are absolute on the manual clock and take effect at the exact millisecond: the input is
  // ready at t0 + 500 and the carrier is gone at t0 + 1000.
  gRecorder.Arrive(t0 + 500, "ab");
  gRecorder.carrierLostAtMs = t0 + 1000;
  EXPECT_FALSE(FossilInputReady());
  EXPECT_TRUE(FossilCarrier());
  plat::AdvanceManualClock(500);
  EXPECT_TRUE(FossilInputReady());
  EXPECT_EQ(FossilReceive(), 'a');
  // One byte, 'b', is still waiting here; the purge must drop it without touching the carrier.
  FossilPurgeInput();
  EXPECT_FALSE(FossilInputReady());
  EXPECT_TRUE(FossilCarrier());
  plat::AdvanceManualClock(500);
  EXPECT_FALSE(FossilCarrier());
}

// A driver that answers 19h as published: it takes what fits in a small buffer and answers
// how many, 0 when the buffer is full; 01h waits until the line has taken the buffer. Its
// carrier goes once carrierAfter bytes have been taken (0: never).
struct PublishedDriver {
  std::size_t room = 7;  // the buffer's size
  std::size_t queued = 0;
  std::size_t carrierAfter = 0;
  std::string taken;
  int blockCalls = 0, waitingTransmits = 0;
  bool Carrier() const { return carrierAfter == 0 || taken.size() < carrierAfter; }
};
// The entry function receives only registers, so its state lives here, and each scenario assigns a
// fresh value before transferring.
PublishedDriver gPublished;

void PublishedEntry(plat::Registers& regs) {
  PublishedDriver& d = gPublished;
  // Bit 13 of AX is set while the buffer has room, and bit 7 while the carrier is up.
  const auto status = [&d] {
    return static_cast<std::uint16_t>((d.queued < d.room ? 0x6000 : 0x4000) |
                                      (d.Carrier() ? 0x88 : 0x08));
  };
  if (regs.ah() == 0x19) {
    ++d.blockCalls;
    // Every other call finds the buffer full, as a slow line leaves it.
    if (d.blockCalls % 2 == 0) d.queued = d.room;
    std::size_t n = d.Carrier() ? std::min<std::size_t>(regs.cx, d.room - d.queued) : 0;
    // Cuts a block at the point where the carrier drops: with carrierAfter 100 and 98 bytes taken,
    // at most 2 more go in. The subtraction can't wrap, since nothing is taken once the limit is
    // reached.
    if (d.carrierAfter != 0) n = std::min(n, d.carrierAfter - d.taken.size());
    d.taken.append(reinterpret_cast<const char*>(regs.esdi), n);
    d.queued += n;
    regs.ax = static_cast<std::uint16_t>(n);
  } else if (regs.ah() == 0x01) {
    ++d.waitingTransmits;
    d.queued = 0;  // the wait: the line took the buffer
    if (d.Carrier()) d.taken.push_back(static_cast<char>(regs.al()));
    regs.ax = status();
  } else if (regs.ah() == 0x03) {
    regs.ax = status();
  }
}

TEST_F(FossilTest, BlockTransferToAPublishedDriverLosesNothingOnAFullBuffer) {
  std::string text;
  // 37 is odd, so the pattern runs through all 256 byte values before it repeats, and a lost,
  // doubled or reordered byte shows up in the comparison.
  for (int i = 0; i < 1000; ++i) text.push_back(static_cast<char>(i * 37 % 256));
  gPublished = PublishedDriver{};
  plat::gFossilEntry = PublishedEntry;
  FossilTransmitBlock(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  EXPECT_TRUE(gPublished.taken == text) << "taken " << gPublished.taken.size() << " of 1000";
  EXPECT_GT(gPublished.waitingTransmits, 0) << "a full buffer is waited out with 01h";

  // Once the carrier has gone the rest is dropped, and the transfer ends.
  gPublished = PublishedDriver{};
  gPublished.carrierAfter = 100;
  FossilTransmitBlock(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  EXPECT_EQ(gPublished.taken, text.substr(0, 100));
  // Sending the other 900 bytes one at a time would far exceed this bound, so it shows that the
  // sender stops soon after the loss.
  EXPECT_LT(gPublished.blockCalls + gPublished.waitingTransmits, 100);
}

// Function 18h takes what is waiting, up to CX bytes into ES:DI, and answers how many in AX;
// an answer larger than CX is no reason to read past the buffer.
TEST_F(FossilTest, ReceiveBlockTakesWhatIsWaitingUpToTheBuffer) {
  OpenCom3();
  gRecorder.Type("caller");
  std::uint8_t buffer[4] = {};
  ASSERT_EQ(FossilReceiveBlock(buffer, 4), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), 4), "call");
  ASSERT_EQ(FossilReceiveBlock(buffer, 4), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), 2), "er");
  EXPECT_EQ(FossilReceiveBlock(buffer, 4), 0u) << "nothing waiting: no wait, none taken";

  plat::gFossilEntry = [](plat::Registers& regs) { regs.ax = 0xFFFF; };
  EXPECT_EQ(FossilReceiveBlock(buffer, 4), 4u);
}

TEST_F(FossilTest, ResetForgetsThePort) {
  // Port 5 gives index 4, so the zero checked below can only come from the reset.
  ASSERT_TRUE(FossilInit(5));
  ResetSerialPort();
  EXPECT_EQ(SerialPort.portIndex, 0);
}

}  // namespace
