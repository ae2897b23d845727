// What a long text scrolls away: where the local ANSI interpreter may start on it instead of at
// its beginning and end in the same console. Pure: it reads the text and the window alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// A place in a long text from which interpreting it ends in the same console as from its
// start, with the cursor in the window's first column on its bottom row and the attribute attr:
// what lies before is scrolled away. at is 0 when there is none.
struct AnsiFreshStart {
  std::size_t at = 0;
  std::uint8_t attr = 0;
};

// The window the text is written in, in screen rows and columns (1-based, inclusive).
struct AnsiWindow {
  int left = 1, top = 1, bottom = 25;
};

// The last fresh start of a text that begins in the interpreter's normal state, written in
// window; none for a short text, or one with a bell or a saved cursor, or when the window is
// the full screen.
AnsiFreshStart FindFreshStart(std::string_view text, AnsiWindow window);
