#include "platform/fossil/line_utf8.h"

namespace plat {

namespace {

bool ActsOnConsole(std::uint8_t ch) {
  switch (ch) {
    case 0x07:  // BEL
    case 0x08:  // BS
    case 0x09:  // TAB
    case 0x0A:  // LF
    case 0x0C:  // FF
    case 0x0D:  // CR
    case 0x1B:  // ESC
      return true;
    default:
      return false;
  }
}

}  // namespace

std::size_t LineUtf8Encode(std::uint8_t ch, std::uint8_t out[kUtf8Max]) {
  if (ActsOnConsole(ch)) {
    out[0] = ch;
    return 1;
  }
  return EncodeUtf8(kCp437CodePoints[ch], out);
}

std::size_t LineUtf8Decode(Utf8Decoder& d, const std::uint8_t* in, std::size_t n,
                           std::uint8_t* out) {
  std::size_t len = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char32_t cp = 0;
    Utf8Step step = Utf8Feed(d, in[i], cp);
    // The byte that cut a sequence short may begin the next character.
    if (step == Utf8Step::kBadBefore) step = Utf8Feed(d, in[i], cp);
    if (step != Utf8Step::kChar) continue;
    const int ch = Cp437FromCodePoint(cp);
    if (ch >= 0) out[len++] = static_cast<std::uint8_t>(ch);
  }
  return len;
}

}  // namespace plat
