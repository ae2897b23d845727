// The renderer: the bytes that take a terminal from one frame of the console to the next. Pure:
// no system call and no state of its own.
#pragma once

#include <string>

#include "platform/console.h"

namespace plat {

// A frame: the 80x25 cells and the cursor, as the renderer compares them.
struct Frame {
  Cell cells[kScreenRows][kScreenCols];
  int curX = 1, curY = 1;  // screen coordinates, 1-based
  bool cursorVisible = true;
};

// What the renderer believes the terminal shows: cursor and rendition, unknown marked.
struct TermState {
  bool known = false;      // false: nothing about the terminal is known; draw everything
  int curX = 0, curY = 0;  // 0: unknown
  int attr = -1;           // -1: unknown
  bool cursorVisible = true;
};

// The pure renderer: the bytes (UTF-8 with SGR and cursor moves) that turn the terminal from
// `last` into `next`, given what the terminal shows (updated in place).
std::string RenderDiff(const Frame& last, const Frame& next, TermState& term);

// The full rendition of a PC attribute: bright foregrounds as 90-97, blink as 5.
std::string Sgr(int attr);
// ESC [ n final, with n left out when it is 1.
std::string Csi(int n, char final);

}  // namespace plat
