/*
 * Converts between CP437 bytes and Unicode in both directions around one table of code points.
 * Outward, a byte indexes the table and its code point is encoded as UTF-8; whole texts use a
 * cache of the finished strings. Inward, a resumable decoder assembles a code point from bytes,
 * and a binary search over a sorted copy of the table's upper half finds its CP437 byte. Decoder
 * state lives with the caller, so separate streams do not disturb each other.
 */
#include "platform/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace plat {

// The header's extern declaration gives this constexpr array external linkage; without it the
// array would be private to this file.
constexpr char32_t kCp437CodePoints[256] = {
    // 00h-1Fh: the control bytes' pictures (00h blank).
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    // 20h-7Eh: ASCII.
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E,
    0x2302,  // 7Fh: the house
    // 80h-FFh: accented letters, box drawing, blocks, Greek and mathematical signs.
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

namespace {

// The glyphs of 80h-FFh sorted by code point, for the way back.
constexpr auto kHighByCodePoint = [] {
  std::array<std::pair<char32_t, std::uint8_t>, 128> t{};
  // The code point comes first in the pair, so the sort orders by it and the search can rely on
  // that.
  for (int i = 0; i < 128; ++i) t[i] = {kCp437CodePoints[0x80 + i], std::uint8_t(0x80 + i)};
  std::sort(t.begin(), t.end());
  return t;
}();

}  // namespace

std::size_t EncodeUtf8(char32_t cp, std::uint8_t out[kUtf8Max]) {
  if (cp < 0x80) {
    out[0] = static_cast<std::uint8_t>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<std::uint8_t>(0xC0 | (cp >> 6));
    out[1] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
    return 2;
  }
  // Three bytes carry 4, 6 and 6 bits: U+2502 becomes E2 94 82.
  if (cp < 0x10000) {
    out[0] = static_cast<std::uint8_t>(0xE0 | (cp >> 12));
    out[1] = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<std::uint8_t>(0xF0 | (cp >> 18));
  out[1] = static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
  return 4;
}

std::string Cp437ToUtf8(std::uint8_t ch) {
  std::uint8_t bytes[kUtf8Max];
  const std::size_t n = EncodeUtf8(kCp437CodePoints[ch], bytes);
  return std::string(reinterpret_cast<const char*>(bytes), n);
}

int Cp437FromCodePoint(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  // Byte 0 in the key sorts before every stored byte (80h and up), so the search lands on an equal
  // code point, not past it. U+00E9 finds 82h.
  const auto* it = std::lower_bound(kHighByCodePoint.begin(), kHighByCodePoint.end(),
                                    std::pair<char32_t, std::uint8_t>{cp, 0});
  return it != kHighByCodePoint.end() && it->first == cp ? it->second : -1;
}

Utf8Step Utf8Feed(Utf8Decoder& d, std::uint8_t byte, char32_t& cp) {
  if (d.need > 0) {
    if (byte < d.lo || byte > d.hi) {
      // Reset before reporting, so the same byte can be fed again as a possible start.
      d = Utf8Decoder{};
      return Utf8Step::kBadBefore;
    }
    // Each continuation byte adds six bits: for E2 94 82, cp goes 2h, 94h, 2502h.
    d.cp = (d.cp << 6) | (byte & 0x3F);
    // A narrowed range applies only to the first continuation byte; later ones may be anything
    // from 80h to BFh.
    d.lo = 0x80;
    d.hi = 0xBF;
    if (--d.need > 0) return Utf8Step::kMore;
    cp = d.cp;
    d = Utf8Decoder{};
    return Utf8Step::kChar;
  }
  if (byte < 0x80) {
    cp = byte;
    return Utf8Step::kChar;
  }
  if (byte >= 0xC2 && byte <= 0xDF) {
    d.need = 1;
    d.cp = byte & 0x1F;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    d.need = 2;
    d.cp = byte & 0x0F;
    // E0 followed by 80h-9Fh would encode a value below 800h, which fits in two bytes.
    if (byte == 0xE0) d.lo = 0xA0;  // no overlong forms
    // ED A0 would begin U+D800, the first surrogate.
    if (byte == 0xED) d.hi = 0x9F;  // no surrogates
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    d.need = 3;
    d.cp = byte & 0x07;
    // F0 90 80 80 is U+10000, the lowest value that needs four bytes.
    if (byte == 0xF0) d.lo = 0x90;
    if (byte == 0xF4) d.hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return Utf8Step::kBad;  // a continuation byte without a start, C0h, C1h, F5h-FFh
  }
  return Utf8Step::kMore;
}

const std::string& Cp437Glyph(std::uint8_t ch) {
  // Built on the first call and kept until exit, so returned references stay valid.
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    for (int b = 0; b < 256; ++b) t[b] = Cp437ToUtf8(static_cast<std::uint8_t>(b));
    return t;
  }();
  return table[ch];
}

std::string Cp437TextToUtf8(std::string_view cp437) {
  std::string out;
  for (char ch : cp437) out += Cp437Glyph(static_cast<std::uint8_t>(ch));
  return out;
}

int DecodeUtf8(std::string_view s, int& glyph) {
  Utf8Decoder d;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = 0;
    switch (Utf8Feed(d, static_cast<std::uint8_t>(s[i]), cp)) {
      case Utf8Step::kMore:
        continue;
      case Utf8Step::kChar:
        // A valid character without a CP437 byte still returns its length, with glyph -1, so
        // callers must check both.
        glyph = Cp437FromCodePoint(cp);
        return static_cast<int>(i + 1);
      case Utf8Step::kBad:
      case Utf8Step::kBadBefore:
        return -1;
    }
  }
  // The bytes ran out inside a sequence, or s was empty.
  return 0;
}

bool Utf8ToCp437(std::string_view utf8, std::string& cp437) {
  // The output is emptied before the input is read, so utf8 must not view cp437's own storage. On
  // failure it keeps what was converted so far.
  cp437.clear();
  for (std::size_t i = 0; i < utf8.size();) {
    auto ch = static_cast<std::uint8_t>(utf8[i]);
    if (ch < 0x80) {
      cp437 += static_cast<char>(ch);
      ++i;
      continue;
    }
    int glyph = -1;
    int len = DecodeUtf8(utf8.substr(i), glyph);
    // A length of 0, a sequence cut off by the end of the text, is a failure here because no more
    // bytes will follow.
    if (len <= 0 || glyph < 0) return false;
    cp437 += static_cast<char>(glyph);
    i += static_cast<std::size_t>(len);
  }
  return true;
}

}  // namespace plat
