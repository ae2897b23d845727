// Code page 437 as a caller's ANSI terminal shows it: bytes 80h-FFh are the PC's glyphs, and
// bytes below 80h stay what they are, so escape sequences and control bytes still act.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace e2e {

// The Unicode code point of a CP437 byte from 80h up; bytes below 80h map to themselves.
char32_t Cp437ToCodePoint(std::uint8_t byte);

// A terminal stream in CP437 turned into UTF-8 for an emulator that reads UTF-8.
std::string Cp437StreamToUtf8(std::string_view bytes);

// One code point as UTF-8.
std::string CodePointToUtf8(char32_t cp);

// UTF-8 text as code points (malformed bytes become U+FFFD).
std::u32string Utf8ToCodePoints(std::string_view utf8);

}  // namespace e2e
