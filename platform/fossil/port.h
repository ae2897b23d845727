// The driver's insides, shared by its files: the port's state (port.cpp), the line back ends
// (lines.cpp) and the one entry (dispatch.cpp). Nothing outside platform/fossil/ includes it.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/cp437.h"
#include "platform/fossil/line_setting.h"
#include "platform/fossil/telnet.h"
#include "platform/raw_mode.h"
#include "platform/shared_fd.h"

namespace plat::fossil {

// The kind of line open, as its setting named it (line_setting.h): kFd is an inherited
// descriptor, kConnect a connection the driver made and owns.
enum class Backend { kNone, kDevice, kStdio, kFd, kConnect };

// The transmit buffer is a ring: a line that takes a few kilobytes at a time costs next to no
// copying. 128 KB, so that a terminal that may be waited on takes a long screen in writes as
// large as cat's.
constexpr std::size_t kTxSize = 131072;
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
  bool isPty = false;       // a pseudo-terminal, whose XON/XOFF the driver obeys itself
  bool modemLines = false;  // TIOCMGET works: carrier is DCD, DTR is an ioctl
  RawMode raw;              // the modes of a terminal line before the driver made it raw
  // Latched: the far side went away, SIGHUP came, or DTR closed the line.
  bool lineLost = false;
  // The last write left bytes behind: the line is asked again only once poll reports room.
  bool lineFull = false;
  // The caller's XON/XOFF, obeyed by the driver (SetFlowControl): an XOFF holds all output
  // until an XON. The line is read before a write unless it has been read since the last one,
  // so that an XOFF sent while a screen goes out stops it at the next write.
  bool obeysXoff = false;
  bool heldByXoff = false;
  bool readSinceSend = false;
  bool reading = false;         // inside ReadInput, which may hand over telnet answers
  std::uint64_t bytesRead = 0;  // all the line has brought, counted as read
  speed_t lockedSpeed = 0;      // a device whose rate is locked in FOSSIL_COM<n> ("dev:115200")
  unsigned char tx[kTxSize];
  std::size_t txHead = 0, txLen = 0;
  unsigned char rx[kRxSize];
  std::size_t rxHead = 0, rxLen = 0;
  // The last read filled the room it had: the line may hold more.
  bool readFull = false;
  // How the caller's stream is carried (line_setting.h): the telnet protocol, UTF-8.
  bool telnet = false;
  bool utf8 = false;
  // Telnet is told from the bytes: the filter turns on at the first IAC of a command, and a
  // last IAC of a read waits for the byte after it.
  bool telnetFromBytes = false;
  bool iacWaiting = false;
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

// The line a door named for one port, used while that port's FOSSIL_COM<n> is unset or gives
// options alone; why, when not empty, says why the door could name none.
struct DefaultLine {
  unsigned port = 0;
  bool set = false;
  LineSetting line;
  std::string origin;
  std::string why;
};

extern DriverState gDriver;
extern std::string gOpenError;
extern std::string gDropKind;
extern DefaultLine gDefaultLine;
// The line the sysop named on the door's command line: it stands for every port.
extern std::string gSysopLine;

// --- the port (port.cpp) ---------------------------------------------------------------------
void MarkLineLost();
bool CarrierPresent(bool lineSeen = false);
bool ReadInput();
bool HandOver();
// Bytes wait for the line: the queue or the line's own telnet answers. Asked before HandOver
// on every status call and every byte received, so that nothing queued costs nothing.
inline bool Queued() {
  return gDriver.txLen > 0 || gDriver.replies.len > 0;
}
void SendRestBeforeClose();
std::uint16_t StatusWord(bool probe, bool lineSeen = false);
void PurgeOutput();
void PurgeInput();
std::uint16_t Receive();
// Function 18h: up to most received bytes into dest without waiting; how many.
std::uint16_t ReceiveBlock(std::uint8_t* dest, std::uint16_t most);
std::uint16_t TransmitBlock(const std::uint8_t* data, std::uint16_t count);
void Transmit(std::uint8_t ch);
void ResetStream();
void Release();
void Deinit();
std::uint16_t Init(unsigned portNumber);

// --- the line back ends (lines.cpp) ----------------------------------------------------------
// The line of port portNumber: the command line's, else FOSSIL_COM<n>, else the door's
// default line, else /dev/ttyS<n-1>; options alone go on the default. source says where it
// came from, for the sysop. False, with why, for a setting that names no line.
bool ResolveLine(unsigned portNumber, LineSetting& line, std::string& source, std::string* why);
// Opens the line that port portNumber names, or notes in gOpenError why not.
bool OpenBackend(unsigned portNumber);
void CloseOwnFiles();
void DropDtr();
void RaiseDtr();
void SetLine(std::uint8_t line);
void SetFlowControl(std::uint8_t mask);

}  // namespace plat::fossil
