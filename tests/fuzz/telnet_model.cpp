#include "telnet_model.h"

#include <algorithm>

#include "fuzz_support.h"
#include "platform/cp437.h"
#include "platform/fossil/telnet.h"

namespace {

constexpr std::uint8_t IAC = 0xFF, SB = 0xFA, SE = 0xF0, WILL = 0xFB, DO = 0xFD;

// A subnegotiation's content as the filter keeps it.
void ModelReport(TelnetModel& m, std::uint8_t option, const std::string& d) {
  if (d.size() > plat::kTelnetSbKeep) return;
  if (option == plat::kTelnetNaws && d.size() == 4) {
    auto at = [&d](int i) { return static_cast<std::uint8_t>(d[static_cast<std::size_t>(i)]); };
    m.width = static_cast<std::uint16_t>(at(0) * 256 + at(1));
    m.height = static_cast<std::uint16_t>(at(2) * 256 + at(3));
  } else if (option == plat::kTelnetTtype && d.size() >= 2 && d.size() <= 41 && d[0] == 0 &&
             std::all_of(d.begin() + 1, d.end(), [](char c) { return c > 0x20 && c < 0x7F; })) {
    m.terminalType = d.substr(1);
  }
}

}  // namespace

// The whole stream at once: data bytes with the CR rule, commands skipped, subnegotiations up
// to IAC SE (or up to an IAC that starts a command instead).
TelnetModel ModelTelnet(std::string_view s) {
  TelnetModel m;
  bool afterCr = false;
  auto data = [&](std::uint8_t b) {
    if (afterCr && (b == 0 || b == '\n')) {
      afterCr = false;
      return;
    }
    m.data += static_cast<char>(b);
    afterCr = b == '\r';
  };
  auto at = [&s](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::size_t i = 0;
  while (i < s.size()) {
    if (at(i) != IAC) {
      data(at(i++));
      continue;
    }
    if (i + 1 >= s.size()) break;
    const std::uint8_t c = at(i + 1);
    if (c == IAC) {
      data(IAC);
      i += 2;
    } else if (c >= WILL) {
      if (i + 2 < s.size()) ++m.requests;
      i += 3;
    } else if (c == SB) {
      if (i + 2 >= s.size()) break;
      const std::uint8_t option = at(i + 2);
      std::size_t k = option == IAC ? i + 2 : i + 3;  // an IAC in the option's place escapes
      std::string content;
      for (;;) {
        if (k >= s.size()) return m;  // not ended yet
        if (at(k) != IAC) {
          content += s[k++];
          continue;
        }
        if (k + 1 >= s.size()) return m;
        if (at(k + 1) == SE) {
          ModelReport(m, option, content);
          i = k + 2;
          break;
        }
        if (at(k + 1) == IAC) {
          content += static_cast<char>(IAC);
          k += 2;
          continue;
        }
        i = k;  // the command that cut it short is read as any other
        break;
      }
    } else {
      i += 2;
    }
  }
  return m;
}

// UTF-8 by the table of well-formed sequences: a sequence cut short is dropped up to the byte
// that cut it, which starts afresh; characters map to the CP437 bytes 80h-FFh that show them.
std::string ModelUtf8(std::string_view s) {
  std::string out;
  auto at = [&s](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t b = at(i);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    int len = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    if (b >= 0xE0 && b <= 0xEF) len = 3;
    if (b >= 0xF0 && b <= 0xF4) len = 4;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
    if (len == 0) {
      ++i;
      continue;
    }
    std::size_t k = 1;
    while (k < static_cast<std::size_t>(len) && i + k < s.size()) {
      const std::uint8_t c = at(i + k);
      if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) break;
      ++k;
    }
    if (k < static_cast<std::size_t>(len)) {
      i += k;
      continue;
    }
    char32_t cp = b & (0x7F >> len);
    for (std::size_t j = 1; j < k; ++j) cp = cp << 6 | (at(i + j) & 0x3F);
    for (int ch = 0x80; ch < 0x100; ++ch) {
      if (plat::kCp437CodePoints[ch] == cp) out += static_cast<char>(ch);
    }
    i += k;
  }
  return out;
}

// Only commands and requests for the terminal type go back; agreement only to what the line
// does.
void CheckReplies(std::string_view r, int requests) {
  const std::string send = {char(IAC), char(SB), char(plat::kTelnetTtype), 1, char(IAC), char(SE)};
  int answers = 0;
  for (std::size_t i = 0; i < r.size();) {
    if (r.substr(i, send.size()) == send) {
      i += send.size();
      continue;
    }
    Require(i + 3 <= r.size() && static_cast<std::uint8_t>(r[i]) == IAC, "a whole command");
    const auto verb = static_cast<std::uint8_t>(r[i + 1]);
    const auto option = static_cast<std::uint8_t>(r[i + 2]);
    Require(verb >= WILL, "WILL, WONT, DO or DONT");
    if (verb == WILL) {
      Require(option == plat::kTelnetEcho || option == plat::kTelnetSga ||
                  option == plat::kTelnetBinary,
              "WILL only for what the line does");
    }
    if (verb == DO) {
      Require(option == plat::kTelnetSga || option == plat::kTelnetBinary ||
                  option == plat::kTelnetNaws || option == plat::kTelnetTtype,
              "DO only for what the line takes");
    }
    ++answers;
    i += 3;
  }
  Require(answers <= requests, "at most one answer a request");
}
