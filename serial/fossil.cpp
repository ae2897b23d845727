#include "serial/fossil.h"

#include "platform/cp437.h"
#include "platform/fossil/driver.h"
#include "platform/reset.h"
#include "platform/waits.h"

SerialPortState SerialPort;

namespace {

// One call of the driver on the open port; the answer comes back in the registers.
plat::Registers CallDriver(std::uint8_t function, std::uint8_t al = 0) {
  plat::Registers regs;
  regs.setAh(function);
  regs.setAl(al);
  regs.dx = SerialPort.portIndex;
  plat::gFossilEntry(regs);
  return regs;
}

// One call of a block function (18h, 19h) on up to count bytes at data; how many it answers
// it moved, never more than it was offered.
std::size_t CallBlock(std::uint8_t function, const std::uint8_t* data, std::size_t count) {
  plat::Registers regs;
  regs.setAh(function);
  regs.cx = static_cast<std::uint16_t>(count > 0xFFFF ? 0xFFFF : count);
  regs.dx = SerialPort.portIndex;
  regs.esdi = data;
  plat::gFossilEntry(regs);
  return regs.ax < regs.cx ? regs.ax : regs.cx;
}

// Rate bits 7-5 of the line byte. 57600 has no code of its own and shares 300's; any rate not
// listed adds nothing, which is the 19200 code.
struct RateCode {
  std::uint16_t rate;
  std::uint8_t code;
};
constexpr RateCode kRateCodes[] = {
    {300, 0x40},  {600, 0x60},   {1200, 0x80},  {2400, 0xA0},  {4800, 0xC0},
    {9600, 0xE0}, {19200, 0x00}, {38400, 0x20}, {57600, 0x40},
};

}  // namespace

bool FossilInit(std::uint8_t portNumber) {
  SerialPort.portIndex = static_cast<std::uint8_t>(portNumber - 1);
  // BX stays 0: no break-flag address is offered to the driver.
  return CallDriver(0x04).ax == 0x1954;
}

std::uint8_t FossilLineByte(std::uint16_t rate, std::uint8_t dataBits, char parity,
                            std::uint8_t stopBits) {
  std::uint8_t line = static_cast<std::uint8_t>((dataBits - 5) & 0x03);
  line |= static_cast<std::uint8_t>(((stopBits - 1) & 0x01) << 2);
  const char upper = plat::AsciiUpper(parity);
  if (upper == 'O') line |= 0x08;
  if (upper == 'E') line |= 0x18;
  for (const RateCode& entry : kRateCodes) {
    if (entry.rate == rate) {
      line |= entry.code;
      break;
    }
  }
  return line;
}

void FossilSetRate(std::uint16_t rate, std::uint8_t dataBits, char parity, std::uint8_t stopBits) {
  if (rate == 0) return;
  CallDriver(0x00, FossilLineByte(rate, dataBits, parity, stopBits));
}

// Whatever the driver, a byte sent is something the input loop's batches of keys stop at.
void FossilTransmit(std::uint8_t ch) {
  plat::NoteWaitOrSend();
  CallDriver(0x01, ch);
}

// Function 19h answers how many bytes it took, 0 when the buffer is full. Then one byte goes
// with 01h, which waits for room, and the rest follows: nothing is dropped while the carrier
// holds, and nothing spins while the line is held.
void FossilTransmitBlock(const std::uint8_t* data, std::size_t count) {
  plat::NoteWaitOrSend();
  while (count > 0) {
    const std::size_t taken = CallBlock(0x19, data, count);
    data += taken;
    count -= taken;
    if (count == 0 || taken > 0) continue;
    // Without a carrier after the waiting transmit, the rest is dropped as a transmit drops it.
    if ((CallDriver(0x01, *data).al() & 0x80) == 0) return;
    ++data;
    --count;
  }
}

std::uint8_t FossilReceive() {
  return CallDriver(0x02).al();
}

std::size_t FossilReceiveBlock(std::uint8_t* buffer, std::size_t most) {
  return CallBlock(0x18, buffer, most);
}

bool FossilCarrier() {
  return (CallDriver(0x03).al() & 0x80) != 0;
}

bool FossilInputReady() {
  return (CallDriver(0x03).ah() & 0x01) != 0;
}

FossilLineState FossilStatus() {
  const plat::Registers regs = CallDriver(0x03);
  return {(regs.al() & 0x80) != 0, (regs.ah() & 0x01) != 0};
}

void FossilDeinit() {
  CallDriver(0x05);
}

void FossilSetDtr(bool raise) {
  CallDriver(0x06, raise ? 0x01 : 0x00);
}

void FossilPurgeOutput() {
  CallDriver(0x09);
}

void FossilPurgeInput() {
  CallDriver(0x0A);
}

void FossilFlowControl(bool on) {
  CallDriver(0x0F, on ? 0xFF : 0x00);
}

void ResetSerialPort() {
  SerialPort = SerialPortState{};
}

namespace {
[[maybe_unused]] const bool kResetRegistered =
    plat::RegisterReset(plat::kResetLayers, ResetSerialPort);
}  // namespace
