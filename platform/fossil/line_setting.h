// A port's line setting, the value of FOSSIL_COM<n>: the line ("stdio", "fd:N" or a device
// path), then options after commas: "telnet" or "raw" (the telnet protocol forced on or off;
// by default it is on exactly for a TCP socket), "negotiate" (the line negotiates telnet
// itself, for a door started by inetd or a socket unit; implies "telnet"), "utf8" (the caller's
// terminal reads and sends UTF-8).
#pragma once

#include <string>
#include <string_view>

namespace plat {

struct LineSetting {
  enum class Telnet : unsigned char { kAuto, kOn, kOff };
  std::string line;  // "stdio", "fd:N" or a device path, as written
  Telnet telnet = Telnet::kAuto;
  bool negotiate = false;
  bool utf8 = false;
};

// Reads a setting. False for an empty line, an option it does not know (options are lower
// case), or options that contradict each other ("raw" with "telnet" or "negotiate"): a
// setting that cannot be meant as written opens no line. why, when given, then says which
// mistake it is, for the sysop.
bool ParseLineSetting(std::string_view value, LineSetting& setting, std::string* why = nullptr);

// Whether the line carries the telnet protocol, given whether it turned out a TCP socket.
bool LineCarriesTelnet(const LineSetting& setting, bool tcpSocket);

}  // namespace plat
