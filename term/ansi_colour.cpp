#include "term/ansi_colour.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include "platform/colours.h"

namespace {

// What each code does to the attribute: the bits it keeps and the bits it sets. Every code from
// 48 up keeps all, as most below do; 7 (reverse) moves bits and is worked out apart.
constexpr unsigned kNoAttributeCode = 48;
constexpr unsigned kReverse = 7;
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
constexpr AttributeOps kAttributeOps;

unsigned CodeOf(int parameter) {
  return std::min(static_cast<unsigned>(parameter), kNoAttributeCode);
}

// Without a branch on the code, so that art's mix of codes costs no mispredicted jumps.
inline std::uint8_t ApplyCode(std::uint8_t attr, unsigned code) {
  const std::uint8_t plain = attr & 0xF7;
  const auto reversed =
      static_cast<std::uint8_t>((plain & 0x80) | ((plain & 0x07) << 4) | ((plain >> 4) & 0x07));
  const std::uint8_t set = ApplyOp(attr, kAttributeOps.of[code]);
  return code == kReverse ? reversed : set;
}

// A kept sequence: its parameters and final as they stand in eight bytes, the bytes behind them
// masked off; never 0, as the final "m" is among them.
struct KnownSequence {
  std::uint64_t bytes = 0;
  AttributeOp op;
};
constexpr std::size_t kMostKeptLength = 7;
// A piece of art uses some hundred different ones: at 128 slots one in eleven met another in
// its slot and was read again; at 512, one in two hundred.
constexpr int kKnownSlotBits = 9;
KnownSequence gKnown[1 << kKnownSlotBits];

KnownSequence& KnownSlot(std::uint64_t bytes) {
  return gKnown[(bytes * 0x9E3779B97F4A7C15u) >> (64 - kKnownSlotBits)];
}

// The eight bytes from at, the first in the lowest byte.
static_assert(std::endian::native == std::endian::little);
std::uint64_t EightBytes(const char* at) {
  std::uint64_t w = 0;
  std::memcpy(&w, at, sizeof w);
  return w;
}

// The first length + 1 bytes of w.
std::uint64_t Front(std::uint64_t w, std::size_t length) {
  return w & (~std::uint64_t{0} >> (56 - 8 * length));
}

// The codes of a colour sequence in order: no parameter at all is one 0.
std::size_t CodeCount(const AnsiParameters& params) {
  return std::max<std::size_t>(params.count, 1);
}

}  // namespace

std::uint8_t AttributeAfter(std::uint8_t attr, const AnsiParameters& params) {
  for (std::size_t i = 0; i < CodeCount(params); ++i) attr = ApplyCode(attr, CodeOf(params[i]));
  return attr;
}

bool ColourOp(const AnsiParameters& params, AttributeOp& op) {
  op = AttributeOp{};
  for (std::size_t i = 0; i < CodeCount(params); ++i) {
    const unsigned code = CodeOf(params[i]);
    if (code == kReverse) return false;
    const AttributeOp next = kAttributeOps.of[code];
    op.keep &= next.keep;
    op.set = ApplyOp(op.set, next);
  }
  return true;
}

void KeepColour(const char* at, const char* end, const AnsiSequence& sequence) {
  AttributeOp op;
  if (sequence.final != 'm' || sequence.length > kMostKeptLength || end - at < 8 ||
      !ColourOp(sequence.params, op))
    return;
  const std::uint64_t bytes = Front(EightBytes(at), sequence.length);
  KnownSlot(bytes) = {bytes, op};
}

// Parameters never have bit 6 set; every final has: the first such byte ends the key. A key with
// anything but digits and ";" before an "m" is never among the kept ones.
bool KnownColour(const char* at, AttributeOp& op, const char*& after) {
  const std::uint64_t w = EightBytes(at);
  const std::uint64_t finals = w & (0x40 * 0x0101010101010101u);
  if (finals == 0) return false;
  const auto length = static_cast<std::size_t>(std::countr_zero(finals)) / 8;
  const std::uint64_t key = Front(w, length);
  const KnownSequence& slot = KnownSlot(key);
  if (slot.bytes != key) return false;
  op = slot.op;
  after = at + length + 1;
  return true;
}

const char* KnownColourInRun(const char* at, const char* end, std::uint8_t& attr) {
  if (*at != 0x1B || end - at < 10 || at[1] != '[') return nullptr;
  AttributeOp op;
  const char* after = nullptr;
  if (!KnownColour(at + 2, op, after)) return nullptr;
  attr = ApplyOp(attr, op);
  return after;
}

void ForgetColours() {
  std::fill(std::begin(gKnown), std::end(gKnown), KnownSequence{});
}
