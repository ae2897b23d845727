/*
 * Reads two kinds of text for a Network Caller ID client: a server's line, into its kind and the
 * fields of a live call, and a server address, into host and port. Nothing is kept between calls,
 * so following the greeting and startup lines in order is up to the caller. Fields are bounded but
 * not judged here: ReadCallerNumber and CaptureLine decide later whether number, date and time are
 * usable.
 */
#include "tools/capture/ncid_lines.h"

namespace capture {

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "*KEY*value*KEY*value*...": each field in turn, a value running to the next "*" or the end.
void ReadFields(std::string_view s, CallerIdCall& call) {
  if (s.empty() || s.front() != '*') return;
  s.remove_prefix(1);
  while (!s.empty()) {
    const std::size_t keyEnd = s.find('*');
    if (keyEnd == std::string_view::npos) return;
    const std::string_view key = s.substr(0, keyEnd);
    s.remove_prefix(keyEnd + 1);
    const std::size_t valueEnd = s.find('*');
    // A valueEnd of npos makes substr take the rest of the text. An empty value, as in
    // *NMBR**NAME*, ends at 0 and leaves NAME as the next key.
    const std::string_view value = Trim(s.substr(0, valueEnd));
    s.remove_prefix(valueEnd == std::string_view::npos ? s.size() : valueEnd + 1);
    // 12212026 gives 1221. A date of another length is left empty, so CaptureLine falls back on
    // the current one.
    if (key == "DATE") {
      // MMDDYYYY; the capture keeps month and day.
      call.date = value.size() == 8 ? std::string(value.substr(0, 4)) : std::string();
    } else if (key == "TIME") {
      call.time = Bounded(value);
    } else if (key == "LINE") {
      call.line = Bounded(value);
    } else if (key == "NMBR") {
      call.number = BoundedNumber(value);
    } else if (key == "NAME") {
      call.name = Bounded(value);
    }
  }
}

}  // namespace

NcidLine ReadNcidLine(std::string_view line) {
  NcidLine out;
  if (StartsWith(line, "200")) {
    out.kind = NcidLineKind::kGreeting;
  } else if (StartsWith(line, "300")) {
    out.kind = NcidLineKind::kStartupDone;
  } else if (StartsWith(line, "CID:")) {
    // The colon in the prefix keeps CIDLOG: and CIDINFO: lines from being taken for live calls.
    out.kind = NcidLineKind::kCall;
    out.call.line = "-";
    ReadFields(Trim(line.substr(4)), out.call);
    // A LINE field with an empty value has overwritten the default, so it is put back; one mapping
    // for "-" then serves both cases.
    if (out.call.line.empty()) out.call.line = "-";
  }
  return out;
}

}  // namespace capture

namespace capture {

bool SplitHostPort(std::string_view address, std::string& host, std::string& port,
                   std::string& error) {
  host.clear();
  // Set first, so that an address without a port leaves with the default.
  port = kNcidPort;
  bool hasPort = false;
  std::string_view portText;
  if (!address.empty() && address.front() == '[') {
    const std::size_t close = address.find(']');
    const std::string_view rest =
        close == std::string_view::npos ? std::string_view() : address.substr(close + 1);
    if (close == std::string_view::npos || (!rest.empty() && rest.front() != ':')) {
      error = "not HOST[:PORT]: " + Printable(address);
      return false;
    }
    // [::1]:4000 gives the host ::1 and the port text 4000.
    host = address.substr(1, close - 1);
    hasPort = !rest.empty();
    if (hasPort) portText = rest.substr(1);
  } else if (const std::size_t colon = address.find(':');
             colon != std::string_view::npos &&
             address.find(':', colon + 1) == std::string_view::npos) {
    // Exactly one colon means HOST:PORT. Two or more, as in ::1, go to the last branch as a bare
    // IPv6 address.
    host = address.substr(0, colon);
    hasPort = true;
    portText = address.substr(colon + 1);
  } else {
    host = address;  // a name, an IPv4 address, or an IPv6 address without a port
  }
  if (host.empty()) {
    error = "no host in " + Printable(address);
    return false;
  }
  if (hasPort) {
    unsigned long n = 0;
    // An accepted text has one to five digits, so n stays within 99999. For other texts n may be
    // meaningless or wrap, but ok is false by then and decides.
    bool ok = !portText.empty() && portText.size() <= 5;
    for (char c : portText) {
      if (c < '0' || c > '9') ok = false;
      n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    if (!ok || n < 1 || n > 65535) {
      error = "not a port from 1 to 65535: " + Printable(portText);
      return false;
    }
    port = portText;
  }
  return true;
}

}  // namespace capture
