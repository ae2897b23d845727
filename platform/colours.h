// The PC's colour numbers and the terminal's.
#pragma once

#include <cstdint>

namespace plat {

// PC colour bits are blue 1, green 2, red 4; ANSI numbers them red 1, green 2, blue 4. The table
// swaps the two, so it is its own inverse: PC to ANSI and ANSI to PC alike.
inline constexpr std::uint8_t kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace plat
