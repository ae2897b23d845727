/*
 * Checks the translation between the CP437 bytes sent to a caller and the UTF-8 the caller's
 * terminal uses, in both directions. Encoding handles each byte by itself. Decoding keeps an
 * unfinished character in a Utf8Decoder, so input may be cut anywhere between calls. Tables pin
 * chosen cases, and loops cover all 256 bytes and every pair of cuts.
 */
#include "platform/fossil/line_utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace {

std::string Encode(std::string_view cp437) {
  std::string out;
  for (char c : cp437) {
    std::uint8_t bytes[plat::kUtf8Max];
    const std::size_t n = plat::LineUtf8Encode(static_cast<std::uint8_t>(c), bytes);
    out.append(reinterpret_cast<char*>(bytes), n);
  }
  return out;
}

// Each character takes at least one input byte and gives at most one output byte, so a buffer of
// the input's size is enough. An unfinished character stays in d for the next call.
std::string DecodeWith(plat::Utf8Decoder& d, std::string_view utf8) {
  std::string out(utf8.size(), '\0');
  const std::size_t n =
      plat::LineUtf8Decode(d, reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size(),
                           reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

// Starts with a fresh decoder and discards it, so a character cut off at the end of the input
// gives nothing.
std::string Decode(std::string_view utf8) {
  plat::Utf8Decoder d;
  return DecodeWith(d, utf8);
}

// These seven bytes, from bell to ESC, are acted on by the terminal and go out unchanged. The
// other control bytes are sent as pictures.
bool PassesAsControl(int b) {
  return b == 0x07 || b == 0x08 || b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x1B;
}

TEST(LineUtf8Out, ControlsTheConsoleActsOnPassTheRestAreGlyphs) {
  struct Case {
    std::string_view cp437;
    std::string_view utf8;
  } cases[] = {
      {"\x1b[2J\x1b[H\x1b[1;33;44mhi\r\n", "\x1b[2J\x1b[H\x1b[1;33;44mhi\r\n"},
      {"\a\b\t\f", "\a\b\t\f"},
      {"\xDA\xC4\xBF", "\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90"},  // box corner, line, corner
      {"\xB0\xB1\xB2\xDB", "\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\xE2\x96\x88"},  // blocks
      {"\x01\x10\x1A", "\xE2\x98\xBA\xE2\x96\xBA\xE2\x86\x92"},  // face, pointer, arrow
      {std::string_view("\0", 1), " "},                          // NUL shows blank
      {"\x7F", "\xE2\x8C\x82"},                                  // the house
      {"\xFF", "\xC2\xA0"},                                      // no-break space
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.cp437), c.utf8);
  // Apart from the seven, no control byte (C0, DEL or C1) ever reaches the caller.
  for (int b = 0; b < 256; ++b) {
    const std::string out = Encode(std::string(1, static_cast<char>(b)));
    if (PassesAsControl(b)) {
      EXPECT_EQ(out, std::string(1, static_cast<char>(b)));
      continue;
    }
    EXPECT_EQ(out, plat::Cp437ToUtf8(static_cast<std::uint8_t>(b))) << "as the view draws it";
    // Starts at 0, which lies in the refused range, so a glyph that never completes fails the
    // check as well.
    char32_t cp = 0;
    plat::Utf8Decoder d;
    for (char c : out) plat::Utf8Feed(d, static_cast<std::uint8_t>(c), cp);
    EXPECT_FALSE(cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) << std::hex << b;
  }
}

// Every byte that goes out as a printable glyph comes back as itself when the caller types
// it; the pictures of control bytes come back as nothing.
TEST(LineUtf8RoundTrip, EveryByteBackOrNothing) {
  for (int b = 0; b < 256; ++b) {
    const std::string sent = Encode(std::string(1, static_cast<char>(b)));
    const std::string back = Decode(sent);
    if (b == 0x00) {
      EXPECT_EQ(back, " ");  // NUL is drawn as a blank, which is typed as a space
    } else if (PassesAsControl(b) || (b >= 0x20 && b < 0x7F) || b >= 0x80) {
      EXPECT_EQ(back, std::string(1, static_cast<char>(b))) << std::hex << b;
    } else {
      // Left here are the other control bytes and 7F. For instance 01 goes out as E2 98 BA, and
      // typing that picture must not produce a control key.
      EXPECT_EQ(back, "") << std::hex << b;
    }
  }
}

// Malformed input is dropped without taking its neighbours along. A byte that breaks off a
// character is read anew: in E2 C3 A9 the E2 is lost, but C3 A9 still gives 82, and an Enter after
// E2 94 still arrives.
TEST(LineUtf8In, WhatTheCallerTypes) {
  struct Case {
    const char* name;
    std::string_view utf8;
    std::string_view cp437;
  } cases[] = {
      {"ascii and keys", "Yes\r\x1b[A\x7f\b", "Yes\r\x1b[A\x7f\b"},
      {"accents and boxes", "\xC3\xA9\xC3\x9F\xE2\x94\x80\xC2\xA0", "\x82\xE1\xC4\xFF"},
      {"no cp437 glyph",
       "a\xE2\x82\xAC"
       "b\xF0\x9F\x98\x80"
       "c\xC3\xB8"
       "d",
       "abcd"},
      {"control pictures", "\xE2\x98\xBA\xE2\x86\x90\xE2\x8C\x82\xE2\x97\x99", ""},
      {"c1 controls", "\xC2\x80\xC2\x9B[A", "[A"},
      {"lone continuation bytes",
       "\x80\xBF"
       "1\xA9",
       "1"},
      {"bytes that are never utf-8",
       "\xC0\xC1\xF5\xFE\xFF"
       "2",
       "2"},
      {"overlong slash and nul",
       "\xC0\xAF\xE0\x80\xAF\xC0\x80"
       "3",
       "3"},
      {"surrogate",
       "\xED\xA0\x80"
       "4",
       "4"},
      {"cut short by enter", "\xE2\x94\r", "\r"},
      {"cut short by a new start", "\xE2\xC3\xA9", "\x82"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.utf8), c.cp437) << c.name;
}

TEST(LineUtf8In, CharactersCutAnywhereBetweenReads) {
  const std::string typed =
      "A\xC3\xA9\xE2\x94\x80\xF0\x9F\x98\x80"
      "b\xE2\x94\r\xC2\xA0\x80z\xE2\x95\x94";
  const std::string whole = Decode(typed);
  ASSERT_EQ(whole,
            "A\x82\xC4"
            "b\r\xFFz\xC9");
  for (std::size_t cut1 = 0; cut1 <= typed.size(); ++cut1) {
    // Two cuts are needed to bring a three-byte character in single bytes, E2, 94 and 80. Equal
    // cuts give an empty middle read, which must not disturb the decoder.
    for (std::size_t cut2 = cut1; cut2 <= typed.size(); ++cut2) {
      plat::Utf8Decoder d;
      std::string got = DecodeWith(d, std::string_view(typed).substr(0, cut1));
      got += DecodeWith(d, std::string_view(typed).substr(cut1, cut2 - cut1));
      got += DecodeWith(d, std::string_view(typed).substr(cut2));
      EXPECT_EQ(got, whole) << "cut at " << cut1 << " and " << cut2;
    }
  }
}

TEST(LineUtf8In, TranslatesInPlace) {
  // The fixed seed gives the same bytes on each run, many of them broken sequences.
  std::mt19937 rng(17);
  std::string bytes;
  for (int i = 0; i < 4096; ++i) bytes += static_cast<char>(rng());
  // Computed first, because the decoding below overwrites its own input. That works only while the
  // write position never passes the read position.
  const std::string expected = Decode(bytes);
  plat::Utf8Decoder d;
  auto* p = reinterpret_cast<std::uint8_t*>(bytes.data());
  const std::size_t n = plat::LineUtf8Decode(d, p, bytes.size(), p);
  EXPECT_EQ(bytes.substr(0, n), expected);
}

}  // namespace
