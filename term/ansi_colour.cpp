#include "term/ansi_colour.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// Without a branch on the code, so that art's mix of codes costs no mispredicted jumps.
inline std::uint8_t ApplyCode(std::uint8_t attr, unsigned code) {
  const std::uint8_t plain = attr & 0xF7;
  const auto reversed =
      static_cast<std::uint8_t>((plain & 0x80) | ((plain & 0x07) << 4) | ((plain >> 4) & 0x07));
  const std::uint8_t set = ApplyOp(attr, kAttributeOps.of[code]);
  return code == kReverse ? reversed : set;
}

}  // namespace

std::uint8_t AttributeAfter(std::uint8_t attr, const AnsiParameters& params) {
  for (std::size_t i = 0; i < ColourCodeCount(params); ++i)
    attr = ApplyCode(attr, ColourCode(params[i]));
  return attr;
}

KeptColour gKeptColours[1 << kKeptColourBits];

void ForgetColours() {
  std::fill(std::begin(gKeptColours), std::end(gKeptColours), KeptColour{});
}
