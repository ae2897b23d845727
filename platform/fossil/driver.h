// The stand-in for a resident FOSSIL driver on interrupt 14h: one entry that takes the
// registers and answers as the published interface does. The serial layer calls it through
// gFossilEntry, like an interrupt vector, so tests can install a recording driver.
#pragma once

#include <cstdint>
#include <string>

#include "platform/fossil/line_setting.h"

namespace plat {

struct Registers {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  // ES:DI of the block functions: the caller's buffer, read by 19h and filled by 18h.
  const std::uint8_t* esdi = nullptr;
  std::uint8_t ah() const { return static_cast<std::uint8_t>(ax >> 8); }
  std::uint8_t al() const { return static_cast<std::uint8_t>(ax & 0xFF); }
  void setAh(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0x00FF) | (v << 8)); }
  void setAl(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0xFF00) | v); }
};

using FossilEntry = void (*)(Registers& regs);
extern FossilEntry gFossilEntry;

// The Linux driver. Per port n (DX + 1) the environment variable FOSSIL_COM<n> picks the back
// end: a device path (termios), "stdio" (standard input and output), or "fd:N" (an inherited
// descriptor such as a telnet socket); line options may follow after a comma ("fd:5,telnet",
// line_setting.h): the telnet protocol and UTF-8 are handled here, so the door reads and
// writes plain CP437. Unset, COM<n> is the default line given for it, or else /dev/ttyS<n-1>.
void LinuxFossilDriver(Registers& regs);

// The line of port portNumber (1 = COM1) while FOSSIL_COM<n> is unset or gives options alone:
// the line that a BBS named to the door, which the sysop's setting still overrides. origin
// says for the sysop where it came from ("DOOR32.SYS: ..."). The form with why names no line:
// the door found none in what the BBS handed over, and why says so.
void FossilDriverSetDefaultLine(unsigned portNumber, const std::string& setting);
void FossilDriverSetDefaultLine(unsigned portNumber, const LineSetting& line,
                                const std::string& origin);
void FossilDriverSetNoDefaultLine(unsigned portNumber, const std::string& why);
// The line the sysop named on the door's command line (--line=): it wins over FOSSIL_COM<n>
// for every port. Empty: none.
void FossilDriverSetSysopLine(const std::string& setting);
// The sysop's own setting of a port, when there is one that names a line (the command line's,
// else FOSSIL_COM<n>); false when the door's line stands, with options alone or none.
bool FossilDriverSysopNamesLine(unsigned portNumber);
// The line port portNumber would open, as the driver resolves it, and where it comes from
// ("COM1 (FOSSIL_COM1=fd:3)"). False, with why, for a setting that names no line.
bool FossilDriverLineOf(unsigned portNumber, LineSetting& line, std::string& source,
                        std::string& why);
// What a descriptor is: the door's start-up tells the caller's line from it.
FdWhat FossilDescribeFd(int fd);

// The descriptor the caller's bytes arrive on (-1 when no port is open); for idle waits.
int FossilDriverInputFd();
// True when the open port is this process's standard input/output.
bool FossilDriverOnStdio();
// True when the environment puts a caller's port on this process's standard input/output
// (some FOSSIL_COM<n> is "stdio", "fd:0" or "fd:1"); decides the console view at start-up.
bool FossilDriverCallerOnStdio();
// Why the last init answered "no driver", for the sysop: the line's setting, then the option
// it refused, or the device or descriptor and the system's error text. Empty after an init that
// opened the port.
std::string FossilDriverOpenError();
// How a lowered DTR cut the caller's line since the port was opened: "dtr" (a modem line),
// "hangup" (a terminal device hung up and closed), "shutdown" (a socket), "closed" (standard
// input/output or a descriptor given up, which a BBS that holds the line may not notice);
// empty when it has not.
std::string FossilDriverDropKind();
// What the caller's telnet client reported of its window (0 and 0 until it does) and its
// terminal type (empty until it does); kept for the sysop, used by nothing else.
void FossilDriverWindowSize(std::uint16_t& width, std::uint16_t& height);
std::string FossilDriverTerminalType();
// Called at an init when the caller's line is the sysop's own terminal, before the line is made
// raw: keyboardTerminal when it is the terminal the local keyboard reads (the caller's keys
// must never be taken for the sysop's: ESC k would be Alt-K), viewTerminal when the sysop's
// view would draw over it. Null, the default: nothing is done.
using ConsoleLineHook = void (*)(bool keyboardTerminal, bool viewTerminal);
extern ConsoleLineHook gFossilConsoleLine;

// Back to nothing open, no default line, this driver as the entry and no console-line hook;
// closes what the driver opened (tests).
void FossilDriverReset();

}  // namespace plat
