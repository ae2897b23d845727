// The colour sequence ("ESC [ ... m") of the local ANSI interpreter: what its codes do to the
// attribute, read from its parameters in one place, and the colour sequences already read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "term/ansi_parse.h"

// What a colour sequence does to any attribute it meets: the bits it keeps and those it sets.
struct AttributeOp {
  std::uint8_t keep = 0xFF, set = 0;
};

inline std::uint8_t ApplyOp(std::uint8_t attr, AttributeOp op) {
  return static_cast<std::uint8_t>((attr & op.keep) | op.set);
}

// What a colour sequence with these parameters makes of attr; no parameter at all is a 0.
std::uint8_t AttributeAfter(std::uint8_t attr, const AnsiParameters& params);
// The same as one op for every attribute; false when a reverse (code 7) among the codes makes
// the outcome depend on the attribute's bits.
bool ColourOp(const AnsiParameters& params, AttributeOp& op);

// ANSI art repeats a few short colour sequences thousands of times: those of at most seven
// parameter bytes are kept with their op once read, so that meeting one again costs a look-up.
// The op is the sequence's meaning for any attribute, so a kept one never goes stale.
//
// The colour sequence read whole at at (just after its "ESC [", parameters.length bytes of
// parameters and the final "m"), kept when it is short enough and the eight bytes from at may
// be read.
void KeepColour(const char* at, const char* end, const AnsiSequence& sequence);
// Whether the eight bytes from at (just after an "ESC [") start a kept colour sequence: its op
// and the place after it. end - at is at least 8.
bool KnownColour(const char* at, AttributeOp& op, const char*& after);
// The console's glyph run at a byte below 32: a kept colour sequence there changes attr and is
// passed over; anything else ends the run.
const char* KnownColourInRun(const char* at, const char* end, std::uint8_t& attr);
// Forgets every kept sequence.
void ForgetColours();
