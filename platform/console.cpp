#include "platform/console.h"

#include <algorithm>
#include <cstring>

#include "platform/reset.h"

namespace plat {

Console gConsole;

namespace {

constexpr std::uint8_t kBel = 0x07, kBs = 0x08, kLf = 0x0A, kCr = 0x0D;

void Changed() {
  ++gConsole.generation;
}

// The last column the window covers on the screen; the right edge may stand at 81 for the
// one write into the last cell, which has no cell of its own.
int RightCell() {
  return std::min(gConsole.winRight, kScreenCols);
}

// Four blank cells at a time: a new bottom row on every scroll is the commonest fill.
void FillRow(int y, int fromX, int toX) {
  const Cell blank{' ', gConsole.attr};
  const Cell four[4] = {blank, blank, blank, blank};
  std::uint64_t pattern = 0;
  static_assert(sizeof four == sizeof pattern);
  std::memcpy(&pattern, four, sizeof pattern);
  Cell* cell = &gConsole.cells[y - 1][fromX - 1];
  int n = toX - fromX + 1;
  for (; n >= 4; n -= 4, cell += 4) std::memcpy(static_cast<void*>(cell), &pattern, sizeof pattern);
  for (; n > 0; --n) *cell++ = blank;
}

}  // namespace

void ScrollWindowUp() {
  Console& c = gConsole;
  int left = c.winLeft, right = RightCell();
  if (left == 1 && right == kScreenCols) {
    // Whole rows: the window's top row becomes its bottom one, to be blanked below.
    c.cells.TurnUp(c.winTop - 1, c.winBottom - 1);
  } else {
    for (int y = c.winTop; y < c.winBottom; ++y) {
      std::copy(c.cells[y] + left - 1, c.cells[y] + right, c.cells[y - 1] + left - 1);
    }
  }
  FillRow(c.winBottom, left, right);
}

namespace {

void LineFeed() {
  if (gConsole.curY >= gConsole.winBottom) {
    ScrollWindowUp();
  } else {
    ++gConsole.curY;
  }
}

}  // namespace

void ConsoleReset() {
  // The generation keeps counting, so a view or watcher never mistakes a new screen for the
  // one it drew before the reset.
  std::uint64_t generation = gConsole.generation;
  gConsole = Console{};
  gConsole.generation = generation + 1;
}

void SetWindow(int left, int top, int right, int bottom) {
  Console& c = gConsole;
  c.winLeft = std::clamp(left, 1, kScreenCols);
  c.winTop = std::clamp(top, 1, kScreenRows);
  c.winRight = std::clamp(right, c.winLeft, kScreenCols);
  c.winBottom = std::clamp(bottom, c.winTop, kScreenRows);
  c.curX = c.winLeft;
  c.curY = c.winTop;
  c.fullScreen = true;
  Changed();
}

void SetWindowRight(int right) {
  gConsole.winRight = std::clamp(right, gConsole.winLeft, kScreenCols + 1);
  Changed();
}

void ClearWindow() {
  Console& c = gConsole;
  for (int y = c.winTop; y <= c.winBottom; ++y) FillRow(y, c.winLeft, RightCell());
  c.curX = c.winLeft;
  c.curY = c.winTop;
  c.fullScreen = true;
  Changed();
}

void ClearToEndOfLine() {
  FillRow(gConsole.curY, gConsole.curX, RightCell());
  Changed();
}

void GotoXY(int x, int y) {
  Console& c = gConsole;
  if (x < 1 || y < 1) return;
  int sx = c.winLeft + x - 1, sy = c.winTop + y - 1;
  if (sx > RightCell() || sy > c.winBottom) return;
  c.curX = sx;
  c.curY = sy;
  c.fullScreen = true;
  Changed();
}

int WindowWidth() {
  return gConsole.winRight - gConsole.winLeft + 1;
}
int WindowHeight() {
  return gConsole.winBottom - gConsole.winTop + 1;
}

void TextColor(std::uint8_t colour) {
  std::uint8_t blink = colour > 15 ? 0x80 : 0x00;
  gConsole.attr = static_cast<std::uint8_t>((gConsole.attr & 0x70) | (colour & 0x0F) | blink);
  Changed();
}

void TextBackground(std::uint8_t colour) {
  gConsole.attr = static_cast<std::uint8_t>((gConsole.attr & 0x8F) | ((colour & 0x07) << 4));
  Changed();
}

void TeletypeWrite(std::uint8_t ch) {
  Console& c = gConsole;
  if (TeletypeFollowed()) c.onTeletype(ch);
  switch (ch) {
    case kBel:
      ++c.bells;
      break;
    case kBs:
      if (c.curX > c.winLeft) --c.curX;
      break;
    case kCr:
      c.curX = c.winLeft;
      break;
    case kLf:
      LineFeed();
      break;
    default:
      // Past the last cell (the cursor one beyond column 80) the byte has no cell to go to.
      if (c.curX <= kScreenCols) c.cells[c.curY - 1][c.curX - 1] = Cell{ch, c.attr};
      ++c.curX;
      if (c.curX > c.winRight) {
        c.curX = c.winLeft;
        LineFeed();
      }
      break;
  }
  Changed();
}

void CursorToBottomLeft() {
  gConsole.curX = gConsole.winLeft;
  gConsole.curY = gConsole.winBottom;
  Changed();
}

void PutCell(int x, int y, std::uint8_t ch, std::uint8_t attr) {
  if (x < 1 || x > kScreenCols || y < 1 || y > kScreenRows) return;
  gConsole.cells[y - 1][x - 1] = Cell{ch, attr};
  Changed();
}

Cell GetCell(int x, int y) {
  if (x < 1 || x > kScreenCols || y < 1 || y > kScreenRows) return Cell{};
  return gConsole.cells[y - 1][x - 1];
}

void SetCursorShape(std::uint16_t shape) {
  gConsole.cursorShape = shape;
  Changed();
}

unsigned RingTone(unsigned hz, unsigned ms) {
  (void)hz;  // a terminal bell has no pitch
  ++gConsole.bells;
  gConsole.toneMs += ms;
  Changed();
  return ms;
}

std::string RowText(int y) {
  std::string row;
  if (y < 1 || y > kScreenRows) return row;
  for (int x = 0; x < kScreenCols; ++x) row += static_cast<char>(gConsole.cells[y - 1][x].ch);
  return row;
}

std::string RowAttrs(int y) {
  std::string row;
  if (y < 1 || y > kScreenRows) return row;
  for (int x = 0; x < kScreenCols; ++x) row += static_cast<char>(gConsole.cells[y - 1][x].attr);
  return row;
}

namespace {
[[maybe_unused]] const bool kResetRegistered = RegisterReset(kResetConsole, ConsoleReset);
}  // namespace

}  // namespace plat
