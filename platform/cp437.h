// Code page 437 and Unicode: the glyph of every byte as the PC's screen shows it, UTF-8 out,
// and a UTF-8 decoder that can be fed one byte at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// The code point of each CP437 byte's glyph: 00h is blank, the other control bytes and 7Fh are
// the pictures the PC's character generator shows for them, 80h-FFh the accented letters, box
// and block characters and signs.
extern const char32_t kCp437CodePoints[256];

// The longest UTF-8 sequence EncodeUtf8 writes.
inline constexpr std::size_t kUtf8Max = 4;

// Writes cp (at most U+10FFFF) as UTF-8; the number of bytes written.
std::size_t EncodeUtf8(char32_t cp, std::uint8_t out[kUtf8Max]);

// A CP437 byte's glyph as UTF-8; control bytes give their pictures.
std::string Cp437ToUtf8(std::uint8_t ch);
// The same, made once for every byte: the renderer looks one up per cell.
const std::string& Cp437Glyph(std::uint8_t ch);
// CP437 text as UTF-8, byte by byte through Cp437Glyph.
std::string Cp437TextToUtf8(std::string_view cp437);

// The CP437 byte a typed character stands for: ASCII as itself, the glyph of a byte 80h-FFh as
// that byte; -1 for anything else. The pictures of the control bytes give -1 too: typed, they
// would reach the door as control keys.
int Cp437FromCodePoint(char32_t cp);

// UTF-8 decoding, resumable at every byte. Only well-formed UTF-8 gives characters: no
// overlong forms, no surrogates, nothing above U+10FFFF.
struct Utf8Decoder {
  char32_t cp = 0;
  std::uint8_t need = 0;              // continuation bytes still to come
  std::uint8_t lo = 0x80, hi = 0xBF;  // the range the next continuation byte must lie in
};

enum class Utf8Step : std::uint8_t {
  kMore,       // the byte began or went on with a sequence
  kChar,       // the byte ended a character (cp holds it)
  kBad,        // the byte can begin no character; it is used up
  kBadBefore,  // the byte cut a sequence short: that sequence is no character, and the byte
               // itself is not used up (feed it again)
};

// Feeds one byte. The decoder is back at its start after every step but kMore.
Utf8Step Utf8Feed(Utf8Decoder& d, std::uint8_t byte, char32_t& cp);

// The well-formed UTF-8 character at the start of s: its length, with glyph set to its CP437
// byte (-1 when CP437 has none for it); 0 when s is only the start of one (more bytes may
// come), -1 when it is none.
int DecodeUtf8(std::string_view s, int& glyph);

// Text typed by a person (on a terminal, on a command line) from UTF-8 to CP437; false when it
// holds a character that CP437 has no glyph for, or is not UTF-8.
bool Utf8ToCp437(std::string_view utf8, std::string& cp437);

// ASCII letters to upper case; every other byte, CP437's accented letters too, as it is.
constexpr char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr std::uint8_t AsciiUpper(std::uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
}

}  // namespace plat
