// Code page 437 and Unicode: the glyph of every byte as the PC's screen shows it, UTF-8 out,
// and a UTF-8 decoder that can be fed one byte at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

}  // namespace plat
