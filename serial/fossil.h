// The serial link: eleven operations, each one call of the FOSSIL driver.
#pragma once

#include <cstddef>
#include <cstdint>

struct SerialPortState {
  std::uint16_t portIndex = 0;  // driver's 0-based port (COM1 = 0), passed in DX
};
extern SerialPortState SerialPort;

bool FossilInit(std::uint8_t portNumber);
void FossilSetRate(std::uint16_t rate, std::uint8_t dataBits, char parity, std::uint8_t stopBits);
void FossilTransmit(std::uint8_t ch);
// Queues count bytes in as few driver calls as the driver takes them (function 19h); while the
// carrier holds, nothing is dropped.
void FossilTransmitBlock(const std::uint8_t* data, std::size_t count);
std::uint8_t FossilReceive();
// Takes up to most received bytes into buffer in one driver call (function 18h), without
// waiting; answers how many, 0 when none is waiting.
std::size_t FossilReceiveBlock(std::uint8_t* buffer, std::size_t most);
bool FossilCarrier();
bool FossilInputReady();
// Both answers of one status call (function 03h), for a loop that asks both for every key.
struct FossilLineState {
  bool carrier = false;
  bool inputReady = false;
};
FossilLineState FossilStatus();
void FossilDeinit();
void FossilSetDtr(bool raise);
void FossilPurgeOutput();
void FossilPurgeInput();
void FossilFlowControl(bool on);

// The line byte of function 00h for these settings.
std::uint8_t FossilLineByte(std::uint16_t rate, std::uint8_t dataBits, char parity,
                            std::uint8_t stopBits);

void ResetSerialPort();
