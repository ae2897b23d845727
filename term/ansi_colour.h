// The colour sequence ("ESC [ ... m") of the local ANSI interpreter: what its codes do to the
// attribute, read from its parameters in one place, and the colour sequences already read. What
// the run loop does for every colour sequence is inline here, as art has one every few bytes.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/colours.h"
#include "term/ansi_parse.h"

// What a colour sequence does to any attribute it meets: the bits it keeps and those it sets.
struct AttributeOp {
  std::uint8_t keep = 0xFF, set = 0;
};

inline std::uint8_t ApplyOp(std::uint8_t attr, AttributeOp op) {
  return static_cast<std::uint8_t>((attr & op.keep) | op.set);
}

// What each code does to the attribute: the bits it keeps and the bits it sets. Every code from
// 48 up keeps all, as most below do; 7 (reverse) moves bits and is worked out apart.
inline constexpr unsigned kNoAttributeCode = 48;
inline constexpr unsigned kReverse = 7;
struct AttributeOps {
  AttributeOp of[kNoAttributeCode + 1];
  constexpr AttributeOps() : of() {
    of[0] = {0x00, 0x07};
    of[1] = {0xFF, 0x08};
    of[5] = {0xFF, 0x80};
    for (int i = 0; i < 8; ++i) {
      of[30 + i] = {0xF8, plat::kPcToAnsi[i]};
      of[40 + i] = {0x8F, static_cast<std::uint8_t>(plat::kPcToAnsi[i] << 4)};
    }
  }
};
inline constexpr AttributeOps kAttributeOps;

// A parameter as a code: from kNoAttributeCode up, all do nothing.
inline unsigned ColourCode(int parameter) {
  return std::min(static_cast<unsigned>(parameter), kNoAttributeCode);
}

// The codes of a colour sequence in order: no parameter at all is one 0.
inline std::size_t ColourCodeCount(const AnsiParameters& params) {
  return std::max<std::size_t>(params.count, 1);
}

// What a colour sequence with these parameters makes of attr; no parameter at all is a 0.
std::uint8_t AttributeAfter(std::uint8_t attr, const AnsiParameters& params);

// What a colour sequence does to every attribute as one op; false when a reverse (code 7)
// among its codes makes the outcome depend on the attribute's bits.
inline bool ColourOp(const AnsiParameters& params, AttributeOp& op) {
  op = AttributeOp{};
  for (std::size_t i = 0; i < ColourCodeCount(params); ++i) {
    const unsigned code = ColourCode(params[i]);
    if (code == kReverse) return false;
    const AttributeOp next = kAttributeOps.of[code];
    op.keep &= next.keep;
    op.set = ApplyOp(op.set, next);
  }
  return true;
}

// ANSI art repeats a few short colour sequences thousands of times: those of at most seven
// parameter bytes are kept with their op once read, so that meeting one again costs a look-up.
// The op is the sequence's meaning for any attribute, so a kept one never goes stale. A kept
// sequence is its parameters and final as they stand in eight bytes, the bytes behind them
// masked off: never 0, as the final "m" is among them.
struct KeptColour {
  std::uint64_t bytes = 0;
  AttributeOp op;
};
// A piece of art uses some hundred different ones: at 128 slots one in eleven met another in
// its slot and was read again; at 512, one in two hundred.
constexpr int kKeptColourBits = 9;
extern KeptColour gKeptColours[1 << kKeptColourBits];

// Forgets every kept sequence.
void ForgetColours();

// The key of a sequence of length parameter bytes whose eight bytes from after its "ESC [" are w
// (the first in the lowest byte): w up to and with the final.
inline std::uint64_t KeptColourKey(std::uint64_t w, std::size_t length) {
  static_assert(std::endian::native == std::endian::little);
  return w & (~std::uint64_t{0} >> (56 - 8 * length));
}

inline KeptColour& KeptColourSlot(std::uint64_t bytes) {
  return gKeptColours[(bytes * 0x9E3779B97F4A7C15u) >> (64 - kKeptColourBits)];
}

// Whether the eight bytes from at (just after an "ESC [") start a kept colour sequence: its op
// and the place after it. end - at is at least 8. Parameters never have bit 6 set, every final
// has: the first such byte ends the key, and a key with anything but digits and ";" before an
// "m" is never among the kept ones.
inline bool KnownColour(const char* at, AttributeOp& op, const char*& after) {
  std::uint64_t w = 0;
  std::memcpy(&w, at, sizeof w);
  const std::uint64_t finals = w & (0x40 * 0x0101010101010101u);
  if (finals == 0) return false;
  const auto length = static_cast<std::size_t>(std::countr_zero(finals)) / 8;
  const std::uint64_t key = KeptColourKey(w, length);
  const KeptColour& slot = KeptColourSlot(key);
  if (slot.bytes != key) return false;
  op = slot.op;
  after = at + length + 1;
  return true;
}

// For the console's glyph run at a byte below 32: a kept colour sequence there changes attr and
// is passed over; anything else ends the run.
inline const char* KnownColourInRun(const char* at, const char* end, std::uint8_t& attr) {
  AttributeOp op;
  const char* after = nullptr;
  if (*at != 0x1B || end - at < 10 || at[1] != '[' || !KnownColour(at + 2, op, after))
    return nullptr;
  attr = ApplyOp(attr, op);
  return after;
}

// Keeps the colour sequence read whole at at (just after its "ESC [", its parameters and final)
// when it is short enough and the eight bytes from at may be read: true, its op in op.
inline bool KeepColour(const char* at, const char* end, const AnsiSequence& sequence,
                       AttributeOp& op) {
  constexpr std::size_t kMostKeptLength = 7;
  if (sequence.final != 'm' || sequence.length > kMostKeptLength || end - at < 8 ||
      !ColourOp(sequence.params, op))
    return false;
  std::uint64_t w = 0;
  std::memcpy(&w, at, sizeof w);
  const std::uint64_t bytes = KeptColourKey(w, sequence.length);
  KeptColourSlot(bytes) = {bytes, op};
  return true;
}
