#include "platform/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <string_view>

namespace {

// glibc's converter is a second source for the printable half of the table.
TEST(Cp437Table, PrintableBytesAgreeWithGlibc) {
  iconv_t cd = iconv_open("UTF-32LE", "CP437");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int b = 0x20; b < 0x100; ++b) {
    if (b == 0x7F) continue;  // a control byte to glibc, the house on the screen
    char in[1] = {static_cast<char>(b)};
    char32_t out = 0;
    char* inp = in;
    char* outp = reinterpret_cast<char*>(&out);
    std::size_t inLeft = 1, outLeft = sizeof out;
    ASSERT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), static_cast<std::size_t>(-1)) << b;
    EXPECT_EQ(std::uint32_t{plat::kCp437CodePoints[b]}, std::uint32_t{out})
        << "byte " << std::hex << b;
  }
  iconv_close(cd);
}

TEST(Cp437Table, TypedCharactersComeBackAsTheirBytes) {
  for (int b = 0x80; b < 0x100; ++b) {
    EXPECT_EQ(plat::Cp437FromCodePoint(plat::kCp437CodePoints[b]), b) << std::hex << b;
  }
  for (int b = 0; b < 0x80; ++b) EXPECT_EQ(plat::Cp437FromCodePoint(char32_t(b)), b);
  // The pictures of the control bytes and of 7Fh are not the way to type them.
  for (int b = 1; b < 0x20; ++b) {
    EXPECT_EQ(plat::Cp437FromCodePoint(plat::kCp437CodePoints[b]), -1) << std::hex << b;
  }
  EXPECT_EQ(plat::Cp437FromCodePoint(0x2302), -1);
  EXPECT_EQ(plat::Cp437FromCodePoint(0x20AC), -1);   // the euro sign is not in CP437
  EXPECT_EQ(plat::Cp437FromCodePoint(0x1F600), -1);  // nor is an emoji
}

TEST(Utf8Encode, EveryLengthAndItsLimits) {
  struct Case {
    char32_t cp;
    std::string_view utf8;
  } cases[] = {
      {0x00, std::string_view("\0", 1)},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x2500, "\xE2\x94\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    std::uint8_t out[plat::kUtf8Max];
    const std::size_t n = plat::EncodeUtf8(c.cp, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.utf8)
        << std::hex << std::uint32_t{c.cp};
  }
}

// What a stream decodes to, one byte at a time: the characters as U+XXXX, and "!" wherever a
// sequence turned out no character.
std::string Decode(std::string_view bytes) {
  plat::Utf8Decoder d;
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char32_t cp = 0;
    switch (plat::Utf8Feed(d, static_cast<std::uint8_t>(bytes[i]), cp)) {
      case plat::Utf8Step::kMore:
        break;
      case plat::Utf8Step::kChar: {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(cp));
        out += buf;
        break;
      }
      case plat::Utf8Step::kBad:
        out += "! ";
        break;
      case plat::Utf8Step::kBadBefore:
        out += "! ";
        --i;  // the byte is fed again
        break;
    }
  }
  if (d.need > 0) out += "...";
  return out;
}

TEST(Utf8Decode, WellFormedCharactersOnly) {
  struct Case {
    std::string_view bytes;
    std::string_view decoded;
  } cases[] = {
      {"A\xC3\xA9\xE2\x94\x80\xF0\x9F\x98\x80", "0041 00E9 2500 1F600 "},
      {"\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "0080 07FF 0800 FFFF 10FFFF "},
      {"\x80", "! "},                    // a continuation byte without a start
      {"\xBF\xBF", "! ! "},              //
      {"\xC0\xAF", "! ! "},              // overlong '/'
      {"\xC1\xBF", "! ! "},              // overlong DEL
      {"\xE0\x80\xAF", "! ! ! "},        // overlong '/' in three bytes
      {"\xF0\x80\x80\xAF", "! ! ! ! "},  // and in four
      {"\xED\xA0\x80", "! ! ! "},        // a surrogate
      {"\xF4\x90\x80\x80", "! ! ! ! "},  // above U+10FFFF
      {"\xF5\x80\x80\x80", "! ! ! ! "},  // no lead byte
      {"\xFE\xFF", "! ! "},
      {"\xE2\x94"
       "A",
       "! 0041 "},                  // cut short by ASCII: the ASCII counts
      {"\xE2\xC3\xA9", "! 00E9 "},  // cut short by a new start
      {"\xF0\x9F\x98"
       "\r",
       "! 000D "},          //
      {"\xE2\x94", "..."},  // not ended yet
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.decoded) << c.decoded;
}

}  // namespace
