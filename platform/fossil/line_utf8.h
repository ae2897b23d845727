// A caller's line in UTF-8: the door's CP437 goes out as UTF-8 and the caller's UTF-8 comes
// back as CP437, so that the door inside stays CP437.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/cp437.h"

namespace plat {

// Writes one byte of the door's output as the caller's terminal must get it; the bytes
// written. The control bytes that the console acts on (BEL, BS, TAB, LF, FF, CR, ESC) go as
// themselves, so that the caller's terminal acts on them too and escape sequences stay whole;
// every other byte, the other control bytes included, goes as the glyph the console shows.
std::size_t LineUtf8Encode(std::uint8_t ch, std::uint8_t out[kUtf8Max]);

// Translates n bytes of the caller's UTF-8 into out (room for n bytes; out may be in itself,
// or before it in the same buffer); the bytes written.
// ASCII passes as it is; a character with a glyph in 80h-FFh becomes that byte; any other
// character, the pictures of control bytes included, and anything that is not UTF-8 become
// nothing. A character cut between two calls is completed by the next.
std::size_t LineUtf8Decode(Utf8Decoder& d, const std::uint8_t* in, std::size_t n,
                           std::uint8_t* out);

}  // namespace plat
