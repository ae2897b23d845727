#include "term/ansi_colour.h"

#include <algorithm>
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

KeptColour gKeptColours[1 << kKeptColourBits];

bool KeepColour(const char* at, const char* end, const AnsiSequence& sequence, AttributeOp& op) {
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

void ForgetColours() {
  std::fill(std::begin(gKeptColours), std::end(gKeptColours), KeptColour{});
}
