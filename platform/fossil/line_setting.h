// A port's line setting, the value of FOSSIL_COM<n>: the line ("stdio", "fd:N",
// "connect:HOST:PORT" or a device path), then options after commas: "telnet" or "raw" (the
// telnet protocol forced on or off; by default it is on from the start for a TCP socket and
// told from the bytes on every other line), "relay" (a BBS between the caller and the door has
// taken telnet out already: it is told from the bytes even on a TCP socket), "negotiate" (the
// line negotiates telnet itself, for a door started by inetd or a socket unit; implies
// "telnet"), "utf8" or "cp437" (the character set of the caller's terminal). A setting of
// options alone (",utf8") adds them to the line the door names from its drop file.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// What kind of line a setting names; the driver opens and drops each its own way.
enum class LineKind : unsigned char {
  kOptionsOnly,  // no line, only options for the line named elsewhere
  kDevice,       // a serial device or pseudo-terminal the driver opens by its path
  kStdio,        // standard input and output
  kInherited,    // a descriptor the BBS left open: a socket or a terminal
  kConnect,      // a TCP connection the driver makes to a port the BBS listens on
};

struct LineSetting {
  enum class Telnet : unsigned char { kAuto, kOn, kOff, kFromBytes };
  enum class Charset : unsigned char { kAuto, kUtf8, kCp437 };
  LineKind kind = LineKind::kOptionsOnly;
  std::string line;  // the line as written: "stdio", "fd:N", "connect:H:P" or a device path
  int fd = -1;       // kInherited
  std::string host;  // kConnect: a numeric address ("localhost" is 127.0.0.1)
  unsigned port = 0;
  Telnet telnet = Telnet::kAuto;
  bool negotiate = false;
  Charset charset = Charset::kAuto;
  bool utf8() const { return charset == Charset::kUtf8; }
};

// Reads a setting. False for an empty setting, a line that is none of the forms, an option it
// does not know (options are lower case), or options that contradict each other ("raw" with
// "telnet", "relay" or "negotiate"; "utf8" with "cp437"): a setting that cannot be meant as
// written opens no line. why, when given, then says which mistake it is, for the sysop.
bool ParseLineSetting(std::string_view value, LineSetting& setting, std::string* why = nullptr);

// The options of a setting of options alone, put on a line: what they say replaces what the
// line said.
LineSetting WithOptions(LineSetting line, const LineSetting& options);

// The setting written out again, as a sysop would write it ("fd:5,telnet,utf8").
std::string LineSettingText(const LineSetting& setting);

// What a descriptor handed to the door turned out to be.
enum class FdWhat : unsigned char {
  kClosed,
  kTerminal,
  kTcpSocket,    // a connected TCP socket
  kLocalSocket,  // a connected local stream socket: a socket pair, a relay's end
  kPipe,         // a pipe or FIFO
  kRegularFile,
  kDirectory,
  kCharDevice,  // a character device that is no terminal (/dev/null)
  kListeningSocket,
  kUnconnectedSocket,
  kDatagramSocket,
  kOther,
};
// A descriptor carries a caller only as a terminal or a connected stream socket.
bool FdIsLine(FdWhat what);
// "a regular file", "a listening socket", ... for the sysop's messages.
const char* FdWhatText(FdWhat what);

// Whether the line carries the telnet protocol from the start, given whether it turned out a
// TCP socket.
bool LineCarriesTelnet(const LineSetting& setting, bool tcpSocket);
// Whether the line watches its bytes for the telnet protocol until it meets it.
bool LineTellsTelnetFromBytes(const LineSetting& setting, bool tcpSocket);

}  // namespace plat
