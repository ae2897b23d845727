// The PC colour text screen as memory: 80x25 cells of CP437 character and attribute, a window,
// a cursor relative to the window and the current text attribute. It does no I/O; views draw
// it, tests read its cells. These functions and the glyph run of console_run.h are the only code
// that changes cells, and every one clamps its arguments.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// The screen's rows: cells[y][x] is column x+1 of row y+1. A scroll of full-width rows turns
// their order instead of moving their cells, so a row may lie anywhere in the store.
struct Rows {
  Cell store[kScreenRows][kScreenCols];
  std::uint8_t order[kScreenRows];
  constexpr Rows() : store(), order() {
    for (int y = 0; y < kScreenRows; ++y) order[y] = static_cast<std::uint8_t>(y);
  }
  Cell* operator[](int y) { return store[order[y]]; }
  const Cell* operator[](int y) const { return store[order[y]]; }
  // Rows y and below, up to the last, move up one; row y comes to the bottom.
  void TurnUp(int y, int last) {
    const std::uint8_t top = order[y];
    for (; y < last; ++y) order[y] = order[y + 1];
    order[last] = top;
  }
  // The same cells on every row, wherever the rows lie.
  friend bool operator==(const Rows& a, const Rows& b) {
    for (int y = 0; y < kScreenRows; ++y)
      for (int x = 0; x < kScreenCols; ++x)
        if (!(a[y][x] == b[y][x])) return false;
    return true;
  }
};

struct Console {
  Rows cells;
  // Window in screen coordinates, 1-based, inclusive. The right edge may stand at 81 for the
  // one write into the last cell of the screen.
  int winLeft = 1, winTop = 1, winRight = kScreenCols, winBottom = kScreenRows;
  // Cursor in screen coordinates, 1-based; the column may stand one beyond the right edge.
  int curX = 1, curY = 1;
  std::uint8_t attr = 0x07;
  // BIOS cursor shape (CX of interrupt 10h, AH=01h); FFFFh hides it.
  std::uint16_t cursorShape = 0x0607;
  // Bells rung and the total length of the tones played, for the views and for tests.
  unsigned bells = 0;
  unsigned toneMs = 0;
  // Becomes true at the first clear, window change or cursor positioning: the screen view
  // then leaves the terminal's inline flow and shows the whole 80x25 screen.
  bool fullScreen = false;
  // Bumped on every change, so a view can tell that nothing needs drawing.
  std::uint64_t generation = 0;
  // Called with every byte written at the cursor by TeletypeWrite, before it acts; the inline
  // and transcript views follow the text through it. May be null.
  void (*onTeletype)(std::uint8_t ch) = nullptr;
  // The hook only follows console-only messages (messageDepth above 0); plain output, such as
  // a screen file, goes past it without a call for every byte.
  bool onTeletypeMessagesOnly = false;
  // Above 0 while a console-only message is written (start-up errors, carrier lost, run-time
  // error reports), so that a view without a screen can pass it on to standard error.
  int messageDepth = 0;
};

extern Console gConsole;

// Blank screen in light grey on black, full window, cursor home, no hook.
void ConsoleReset();

// Window: clamped to the screen; the cursor goes to the window's top-left.
void SetWindow(int left, int top, int right, int bottom);
// The right edge alone, 80 or 81; for the last-cell rule of the ANSI interpreter.
void SetWindowRight(int right);
void ClearWindow();       // with the current attribute; cursor to (1,1) of the window
void ClearToEndOfLine();  // from the cursor to the window's right edge; cursor stays
// Moves the cursor to (x, y) relative to the window; nothing at all when outside it.
void GotoXY(int x, int y);
// Column and row relative to the window, 1-based; inline, as every character written asks.
inline int WhereX() {
  return gConsole.curX - gConsole.winLeft + 1;
}
inline int WhereY() {
  return gConsole.curY - gConsole.winTop + 1;
}
int WindowWidth();
int WindowHeight();

// Foreground: low four bits take the colour, blink cleared; above 15 gives the low four bits
// with blink set.
void TextColor(std::uint8_t colour);
// Background: bits 4-6 take the colour's low three bits; foreground and blink unchanged.
void TextBackground(std::uint8_t colour);
// Inline too: the ANSI interpreter sets the attribute for every colour sequence.
inline void SetTextAttr(std::uint8_t attr) {
  gConsole.attr = attr;
  ++gConsole.generation;
}
inline std::uint8_t TextAttr() {
  return gConsole.attr;
}

// Writes one byte at the cursor as a teletype: BEL rings, BS, CR, LF, anything else is put in
// the cell; wrap at the window's right edge and scrolling inside the window only.
void TeletypeWrite(std::uint8_t ch);
// Whether a hook follows every byte written at the cursor now.
inline bool TeletypeFollowed() {
  const Console& c = gConsole;
  return c.onTeletype != nullptr && (c.messageDepth > 0 || !c.onTeletypeMessagesOnly);
}
// The cursor to the window's first column on its bottom row, where a text that has scrolled the
// window through leaves it. Unlike GotoXY it does not take the views to the full screen.
void CursorToBottomLeft();

// While one lives, what is written at the cursor also counts as a message for the sysop, so
// that a view without a screen passes it on to standard error as it does console-only ones.
struct SysopMessage {
  SysopMessage() { ++gConsole.messageDepth; }
  ~SysopMessage() { --gConsole.messageDepth; }
  SysopMessage(const SysopMessage&) = delete;
  SysopMessage& operator=(const SysopMessage&) = delete;
};

// Moves the window's rows up by one; the new bottom row is blank in the current attribute.
void ScrollWindowUp();

// Direct cell write in screen coordinates (1-based); ignored outside the screen.
void PutCell(int x, int y, std::uint8_t ch, std::uint8_t attr);
Cell GetCell(int x, int y);

void SetCursorShape(std::uint16_t shape);

// Rings a tone: the views ring the terminal bell; the tone's length is kept in toneMs. Returns
// the time the tone asks for, for the caller to wait (Tone of console_write.h waits it).
unsigned RingTone(unsigned hz, unsigned ms);

// Test helpers: a row as its 80 characters (CP437 bytes) and as its 80 attributes.
std::string RowText(int y);
std::string RowAttrs(int y);

}  // namespace plat
