// The console's fast write of a run of glyphs, inline in its one caller so that the attribute
// changes it is handed are inlined into its loop: ANSI art changes colour every few glyphs.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/console.h"

namespace plat {

// Where a run of glyphs meets a byte below 32 that is no CR or LF: reads what stands at [at,
// end) and, when it is a change of the attribute alone, returns the place after it with the new
// attribute in attr; nullptr ends the run there.
using RunAttributeChange = const char* (*)(const char* at, const char* end, std::uint8_t& attr);

// The first p glyphs of the eight bytes in w (the first in the lowest byte) go into cells[0, p)
// in attr, four cells to a word; the cells behind them keep what they hold.
inline void PutGlyphs(Cell* cells, std::uint64_t w, unsigned p, std::uint8_t attr) {
  static_assert(sizeof(Cell) == 2 && offsetof(Cell, ch) == 0);
  static_assert(std::endian::native == std::endian::little);
  const std::uint64_t attrs = attr * 0x0100010001000100u;
  for (unsigned half = 0; half < 2 && p > 4 * half; ++half) {
    std::uint64_t chars = (w >> (32 * half)) & 0xFFFFFFFFu;
    chars = (chars | (chars << 16)) & 0x0000FFFF0000FFFFu;
    chars = (chars | (chars << 8)) & 0x00FF00FF00FF00FFu;
    const unsigned n = p - 4 * half;
    const std::uint64_t keep = n >= 4 ? 0 : ~std::uint64_t{0} << (16 * n);
    std::uint64_t four = 0;
    std::memcpy(&four, cells + 4 * half, sizeof four);
    four = (four & keep) | ((chars | attrs) & ~keep);
    std::memcpy(static_cast<void*>(cells + 4 * half), &four, sizeof four);
  }
}

// Writes the front of [at, end) as TeletypeWrite of each byte does, for a console no hook
// follows: glyphs (bytes from 32 up), CR, LF, and between them the attribute changes that change
// reads. Stops at any other byte, before the last cell of the full screen and with the cursor
// beyond column 80, for the caller to take on from there; returns where it stopped. The cursor,
// attribute and row are held here and put back once at the end.
[[gnu::always_inline]] inline const char* WriteGlyphRun(const char* at, const char* const end,
                                                        RunAttributeChange change) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  Console& c = gConsole;
  const int left = c.winLeft, right = c.winRight, bottom = c.winBottom;
  // The window's row 25 and column 80 are the screen's only when it starts at the top left.
  const int lastRow = left == 1 && c.winTop == 1 ? kScreenRows : 0;
  int x = c.curX, y = c.curY;
  std::uint8_t attr = c.attr;
  Cell* row = c.cells[y - 1];
  const char* const start = at;
  // A new line at the window's bottom scrolls it, blank in the attribute of the moment.
  const auto lineFeed = [&] {
    if (y < bottom) {
      row = c.cells[y++];
      return;
    }
    c.attr = attr;
    ScrollWindowUp();
    row = c.cells[y - 1];
  };
  while (at < end) {
    const auto b = static_cast<std::uint8_t>(*at);
    if (b < 0x20) {
      if (b == 0x0D) {
        x = left;
        ++at;
      } else if (b == 0x0A) {
        lineFeed();
        ++at;
      } else {
        const char* next = change(at, end, attr);
        if (next == nullptr) break;
        at = next;
      }
      continue;
    }
    // Eight bytes at once while the row has room for them short of its last cell: the glyphs
    // before the first byte below 32, at least this one.
    if (end - at >= 8 && x + 8 <= right) {
      std::uint64_t w = 0;
      std::memcpy(&w, at, sizeof w);
      const std::uint64_t low = (w - 0x20 * kOnes) & ~w & (0x80 * kOnes);
      const unsigned p = low == 0 ? 8 : static_cast<unsigned>(std::countr_zero(low)) / 8;
      PutGlyphs(row + x - 1, w, p, attr);
      x += static_cast<int>(p);
      at += p;
      continue;
    }
    if (x > kScreenCols || (x == kScreenCols && y == lastRow)) break;
    row[x - 1] = Cell{b, attr};
    ++at;
    if (++x > right) {
      x = left;
      lineFeed();
    }
  }
  c.curX = x;
  c.curY = y;
  c.attr = attr;
  if (at != start) ++c.generation;
  return at;
}

}  // namespace plat
