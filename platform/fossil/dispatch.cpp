// The driver's one entry, as an interrupt vector: the function in AH picks what is done with
// the registers, and a few queries about the open port for the door's start-up and the sysop.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/fossil/driver.h"
#include "platform/fossil/port.h"
#include "platform/reset.h"

extern char** environ;

namespace plat {

FossilEntry gFossilEntry = LinuxFossilDriver;
ConsoleLineHook gFossilConsoleLine = nullptr;

using namespace fossil;

namespace {

bool IsCallerOnStdio(const char* value) {
  // Options after the first comma are cut off, so "fd:0,telnet" compares as "fd:0". The whole
  // remainder must match, which keeps "fd:10" from passing for "fd:1".
  const std::string_view line(value, std::strcspn(value, ","));
  return line == "stdio" || line == "fd:0" || line == "fd:1";
}

}  // namespace

// Results go back in the same registers that carried the request. A function without a case leaves
// them all untouched, so AX then still holds the function number.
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
      // Queued output is handed over before the status is taken, so a caller that only polls for
      // status still moves its output along.
      if (Queued()) HandOver();
      // Bytes already waiting need no read; a read that answered shows the line is there.
      const bool lineSeen = gDriver.rxLen > 0 || ReadInput();
      regs.ax = StatusWord(true, lineSeen);
      break;
    }
    case 0x04:
      // DX counts ports from 0 and the driver from 1, so DX 0 opens port 1. The sum is made in
      // unsigned, so DX 0xFFFF gives 65536 and does not wrap to 0.
      regs.ax = Init(static_cast<unsigned>(regs.dx) + 1);
      if (regs.ax == 0x1954) regs.bx = 0x1B05;  // highest function 1Bh, revision 5
      break;
    case 0x05:
      Deinit();
      break;
    case 0x06:
      // With no port open there is no line to signal on, and the request is ignored.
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
    case 0x18:
      // The one function that writes the caller's buffer.
      regs.ax = ReceiveBlock(const_cast<std::uint8_t*>(regs.esdi), regs.cx);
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
  // No port number is known here, so the whole environment is searched and one matching entry is
  // enough.
  for (char** env = environ; env != nullptr && *env != nullptr; ++env) {
    const char* entry = *env;
    if (std::strncmp(entry, "FOSSIL_COM", 10) != 0) continue;
    const char* p = entry + 10;
    // At least one digit must follow the prefix, and "=" must follow the digits.
    // "FOSSIL_COM12=fd:0,telnet" passes with the value "fd:0,telnet", while "FOSSIL_COMX=stdio" is
    // skipped.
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
  // There is one default line, not one per port: setting it again, even for another port, replaces
  // the earlier one. The record is built before the parse because the parse writes into its line
  // and why fields.
  gDefaultLine = DefaultLine{portNumber, true, {}, {}, {}};
  ParseLineSetting(setting, gDefaultLine.line, &gDefaultLine.why);
}

void FossilDriverSetDefaultLine(unsigned portNumber, const LineSetting& line,
                                const std::string& origin) {
  gDefaultLine = DefaultLine{portNumber, true, line, origin, {}};
}

void FossilDriverSetNoDefaultLine(unsigned portNumber, const std::string& why) {
  gDefaultLine = DefaultLine{portNumber, true, {}, {}, why};
}

void FossilDriverSetSysopLine(const std::string& setting) {
  gSysopLine = setting;
}

bool FossilDriverSysopNamesLine(unsigned portNumber) {
  // The command line's setting carries no port number, so it answers for every port.
  if (!gSysopLine.empty()) return true;
  const std::string name = "FOSSIL_COM" + std::to_string(portNumber);
  const char* env = std::getenv(name.c_str());
  // A value that starts with a comma, such as ",telnet", gives options alone and names no line;
  // "fd:5,telnet" does name one.
  return env != nullptr && *env != '\0' && *env != ',';
}

bool FossilDriverLineOf(unsigned portNumber, LineSetting& line, std::string& source,
                        std::string& why) {
  return ResolveLine(portNumber, line, source, &why);
}

std::string FossilDriverOpenError() {
  return gOpenError;
}

void FossilDriverReset() {
  // The port is released first, so the fields cleared below stay cleared whatever the release
  // leaves in them.
  Release();
  gDriver.lineLost = false;
  gDefaultLine = {};
  gSysopLine.clear();
  gOpenError.clear();
  gDropKind.clear();
  gFossilEntry = LinuxFossilDriver;
  gFossilConsoleLine = nullptr;
}

namespace {
// Nothing reads this constant; it exists for its initialiser, which registers the reset during
// static initialisation without a call from elsewhere.
[[maybe_unused]] const bool kResetRegistered = RegisterReset(kResetDevices, FossilDriverReset);
}  // namespace

}  // namespace plat
