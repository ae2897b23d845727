/*
 * Splits a comma-separated setting into a line name and its options, then decides whether the line
 * carries telnet: an explicit choice wins, otherwise a TCP socket does.
 */
#include "platform/line_setting.h"

namespace plat {

bool ParseLineSetting(std::string_view value, LineSetting& setting) {
  setting = LineSetting{};
  std::size_t comma = value.find(',');
  setting.line = std::string(value.substr(0, comma));
  if (setting.line.empty()) return false;
  bool telnet = false, raw = false;
  while (comma != std::string_view::npos) {
    const std::size_t start = comma + 1;
    comma = value.find(',', start);
    // At the last option comma is npos, so the oversized count makes substr stop at the end; "x,"
    // yields an empty option and is refused.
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
      return false;
    }
  }
  // Done after the loop, so negotiate conflicts with raw in either order.
  if (setting.negotiate) telnet = true;
  if (telnet && raw) return false;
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
  return tcpSocket;
}

}  // namespace plat
