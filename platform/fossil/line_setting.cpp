/*
 * Splits a port's setting at its commas into the line and its option flags, then settles telnet as
 * forced on, forced off or left open. Contradictions are judged after the last option, so the
 * order of options does not matter. LineCarriesTelnet answers the open case once the descriptor's
 * kind is known.
 */
#include "platform/fossil/line_setting.h"

#include <utility>

namespace plat {

namespace {

bool Refuse(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
  return false;
}

}  // namespace

bool ParseLineSetting(std::string_view value, LineSetting& setting, std::string* why) {
  // Cleared first, so a refused setting holds only what was read before the mistake, nothing from
  // an earlier call.
  setting = LineSetting{};
  std::size_t comma = value.find(',');
  setting.line = std::string(value.substr(0, comma));
  if (setting.line.empty()) return Refuse(why, "no line before the options");
  bool telnet = false, raw = false;
  while (comma != std::string_view::npos) {
    const std::size_t start = comma + 1;
    comma = value.find(',', start);
    // After the last comma the count is huge and substr cuts it to what is left; "stdio," gives an
    // empty option, refused as unknown.
    const std::string_view option = value.substr(start, comma - start);
    if (option == "telnet") {
      telnet = true;
    } else if (option == "raw") {
      raw = true;
    } else if (option == "negotiate") {
      setting.negotiate = true;
    } else if (option == "utf8") {
      setting.utf8 = true;
    } else {
      return Refuse(why, "unknown line option \"" + std::string(option) +
                             "\" (the options are telnet, raw, negotiate and utf8)");
    }
  }
  if (raw && (telnet || setting.negotiate)) {
    return Refuse(why, setting.negotiate ? "line options raw and negotiate contradict each other"
                                         : "line options raw and telnet contradict each other");
  }
  if (setting.negotiate) telnet = true;
  if (telnet) setting.telnet = LineSetting::Telnet::kOn;
  if (raw) setting.telnet = LineSetting::Telnet::kOff;
  return true;
}

bool LineCarriesTelnet(const LineSetting& setting, bool tcpSocket) {
  switch (setting.telnet) {
    case LineSetting::Telnet::kOn:
      return true;
    case LineSetting::Telnet::kOff:
      return false;
    case LineSetting::Telnet::kAuto:
      break;
  }
  // Only kAuto gets here: "fd:5" carries telnet on a TCP socket but not on a pipe.
  return tcpSocket;
}

}  // namespace plat
