/*
 * Turns the text of a line setting into a LineSetting and back, and answers what its telnet choice
 * means for a given line. ParseLineSetting cuts the value at its first comma, has ParseLine sort
 * the front part by its form, then reads the options behind it. The options are checked against
 * each other only after the last one is read, so their order does not matter. No state is kept
 * between calls, and nothing here opens a line or touches a descriptor.
 */
#include "platform/fossil/line_setting.h"

#include <climits>
#include <utility>

namespace plat {

namespace {

// The result is false on every path, so a parser can report and fail in one return statement.
bool Refuse(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
  return false;
}

// A plain decimal number of at most digits digits, up to most.
bool Decimal(std::string_view text, std::size_t digits, long most, long& n) {
  // The digit limit also bounds n before the comparison with most: ten digits reach 9999999999 at
  // the highest, which a 64-bit long holds. Leading zeros count as digits, so "007" gives 7 but
  // "0007" fails a limit of 3.
  if (text.empty() || text.size() > digits) return false;
  n = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    n = n * 10 + (ch - '0');
  }
  return n <= most;
}

bool Ipv4(std::string_view host) {
  int parts = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = host.find('.', start);
    long n = 0;
    // After the last dot, dot is npos and the oversized length is clipped to the end of the text.
    // "1.2.3." leaves an empty fourth part, which Decimal refuses.
    if (!Decimal(host.substr(start, dot - start), 3, 255, n)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

// "connect:HOST:PORT": a numeric IPv4 address, "localhost", or an IPv6 address in brackets.
bool ParseConnect(std::string_view rest, LineSetting& s, std::string* why) {
  // The last colon is the one before the port, as an IPv6 address has colons of its own:
  // "[::1]:23" splits into "[::1]" and "23".
  const std::size_t colon = rest.rfind(':');
  long port = 0;
  if (colon == std::string_view::npos || !Decimal(rest.substr(colon + 1), 5, 65535, port) ||
      port == 0) {
    return Refuse(why, "\"connect:" + std::string(rest) +
                           "\" names no port: write connect:127.0.0.1:PORT, PORT 1 to 65535");
  }
  std::string_view host = rest.substr(0, colon);
  if (host == "localhost") {
    // The host must be numeric, because ConnectLine passes it to inet_pton, which looks up no
    // names.
    s.host = "127.0.0.1";
  } else if (host.size() > 2 && host.front() == '[' && host.back() == ']' &&
             host.find_first_not_of("0123456789abcdefABCDEF:.", 1) == host.size() - 1) {
    // Only the characters have been checked here; whether they form an address shows when
    // inet_pton reads them.
    s.host = std::string(host.substr(1, host.size() - 2));
  } else if (Ipv4(host)) {
    s.host = std::string(host);
  } else {
    return Refuse(why, "\"" + std::string(host) +
                           "\" is no numeric address to connect to (127.0.0.1, [::1] or "
                           "localhost)");
  }
  s.port = static_cast<unsigned>(port);
  return true;
}

bool ParseLine(std::string_view line, LineSetting& s, std::string* why) {
  s.line = std::string(line);
  if (line.empty()) {
    s.kind = LineKind::kOptionsOnly;
  } else if (line == "stdio") {
    s.kind = LineKind::kStdio;
  } else if (line.substr(0, 3) == "fd:") {
    long fd = 0;
    // Ten digits are enough for INT_MAX, 2147483647, and that upper limit keeps the cast to int
    // exact.
    if (!Decimal(line.substr(3), 10, INT_MAX, fd)) {
      return Refuse(why, "\"" + s.line + "\" names no descriptor number");
    }
    s.kind = LineKind::kInherited;
    s.fd = static_cast<int>(fd);
  } else if (line.substr(0, 8) == "connect:") {
    s.kind = LineKind::kConnect;
    return ParseConnect(line.substr(8), s, why);
  } else {
    // Any other text is taken for a path, so "STDIO" is a device name too. A rate such as
    // ":115200" stays in the line until OpenBackend splits it off.
    s.kind = LineKind::kDevice;
  }
  return true;
}

}  // namespace

bool ParseLineSetting(std::string_view value, LineSetting& setting, std::string* why) {
  // Clears what an earlier parse left. After a false return the setting may be partly filled, so
  // use it only on true.
  setting = LineSetting{};
  if (value.empty()) return Refuse(why, "an empty setting names no line");
  std::size_t comma = value.find(',');
  if (!ParseLine(value.substr(0, comma), setting, why)) return false;
  bool telnet = false, raw = false, relay = false, utf8 = false, cp437 = false;
  while (comma != std::string_view::npos) {
    const std::size_t start = comma + 1;
    // In "fd:5,telnet,utf8" the commas are at 4 and 11: the first pass reads "telnet", the second
    // finds no comma and reads "utf8" to the end. A trailing comma yields an empty option, which
    // is refused as unknown.
    comma = value.find(',', start);
    const std::string_view option = value.substr(start, comma - start);
    if (option == "telnet") {
      telnet = true;
    } else if (option == "raw") {
      raw = true;
    } else if (option == "relay") {
      relay = true;
    } else if (option == "negotiate") {
      setting.negotiate = true;
    } else if (option == "utf8") {
      utf8 = true;
    } else if (option == "cp437") {
      cp437 = true;
    } else {
      return Refuse(why, "unknown line option \"" + std::string(option) +
                             "\" (the options are telnet, raw, relay, negotiate, utf8 and "
                             "cp437)");
    }
  }
  if (raw && (telnet || relay || setting.negotiate)) {
    return Refuse(why, std::string("line options raw and ") +
                           (setting.negotiate ? "negotiate"
                            : relay           ? "relay"
                                              : "telnet") +
                           " contradict each other");
  }
  if (relay && (telnet || setting.negotiate)) {
    return Refuse(why, std::string("line options relay and ") +
                           (setting.negotiate ? "negotiate" : "telnet") + " contradict each other");
  }
  if (utf8 && cp437) return Refuse(why, "line options utf8 and cp437 contradict each other");
  // Done after the checks, so that a refusal names "negotiate" as written and not the telnet it
  // implies.
  if (setting.negotiate) telnet = true;
  if (telnet) setting.telnet = LineSetting::Telnet::kOn;
  if (raw) setting.telnet = LineSetting::Telnet::kOff;
  if (relay) setting.telnet = LineSetting::Telnet::kFromBytes;
  if (utf8) setting.charset = LineSetting::Charset::kUtf8;
  if (cp437) setting.charset = LineSetting::Charset::kCp437;
  return true;
}

LineSetting WithOptions(LineSetting line, const LineSetting& options) {
  // kAuto means the options said nothing, so the line keeps its own choice.
  if (options.telnet != LineSetting::Telnet::kAuto) line.telnet = options.telnet;
  if (options.negotiate) {
    line.negotiate = true;
    line.telnet = LineSetting::Telnet::kOn;
  }
  if (options.charset != LineSetting::Charset::kAuto) line.charset = options.charset;
  return line;
}

std::string LineSettingText(const LineSetting& setting) {
  std::string text = setting.line;
  switch (setting.telnet) {
    case LineSetting::Telnet::kOn:
      // "negotiate" implies telnet when read back, so "stdio,telnet,negotiate" is written as
      // "stdio,negotiate".
      if (!setting.negotiate) text += ",telnet";
      break;
    case LineSetting::Telnet::kOff:
      text += ",raw";
      break;
    case LineSetting::Telnet::kFromBytes:
      text += ",relay";
      break;
    case LineSetting::Telnet::kAuto:
      break;
  }
  if (setting.negotiate) text += ",negotiate";
  if (setting.charset == LineSetting::Charset::kUtf8) text += ",utf8";
  if (setting.charset == LineSetting::Charset::kCp437) text += ",cp437";
  return text;
}

bool LineCarriesTelnet(const LineSetting& setting, bool tcpSocket) {
  switch (setting.telnet) {
    case LineSetting::Telnet::kOn:
      return true;
    case LineSetting::Telnet::kOff:
    case LineSetting::Telnet::kFromBytes:
      return false;
    case LineSetting::Telnet::kAuto:
      break;
  }
  return tcpSocket;
}

// Cannot be true together with LineCarriesTelnet: under kAuto a TCP socket gets the one and other
// lines the other, and under kOff both are false.
bool LineTellsTelnetFromBytes(const LineSetting& setting, bool tcpSocket) {
  return setting.telnet == LineSetting::Telnet::kFromBytes ||
         (setting.telnet == LineSetting::Telnet::kAuto && !tcpSocket);
}

// Asked for "fd:N" lines only: a pipe is refused there, while "stdio" accepts one on descriptors 0
// and 1.
bool FdIsLine(FdWhat what) {
  return what == FdWhat::kTerminal || what == FdWhat::kTcpSocket || what == FdWhat::kLocalSocket;
}

// Each text must read on after "descriptor 5 is", as InheritedLine builds its message that way.
const char* FdWhatText(FdWhat what) {
  switch (what) {
    case FdWhat::kClosed:
      return "not open";
    case FdWhat::kTerminal:
      return "a terminal";
    case FdWhat::kTcpSocket:
      return "a connected TCP socket";
    case FdWhat::kLocalSocket:
      return "a connected local socket";
    case FdWhat::kPipe:
      return "a pipe";
    case FdWhat::kRegularFile:
      return "a regular file";
    case FdWhat::kDirectory:
      return "a directory";
    case FdWhat::kCharDevice:
      return "a device that is no terminal";
    case FdWhat::kListeningSocket:
      return "a listening socket";
    case FdWhat::kUnconnectedSocket:
      return "an unconnected socket";
    case FdWhat::kDatagramSocket:
      return "a datagram socket";
    case FdWhat::kOther:
      break;
  }
  return "no file a line can be";
}

}  // namespace plat
