// The screen view's renderer on any two frames: its bytes, replayed through a terminal emulator
// (libvterm), turn the blank terminal into the first frame and the first into the second;
// nothing is drawn for an unchanged frame, and no byte of a cell reaches the terminal as a
// control.
#include <algorithm>
#include <cstring>

#include "fuzz_support.h"
#include "platform/cp437.h"
#include "platform/view.h"

#ifdef KORVANE_HAVE_VTERM
#include <vterm.h>
#endif

namespace {

// Edits of four bytes: a run of up to 32 cells from a position gets one character and
// attribute.
void ApplyEdits(plat::Frame& f, std::string_view edits) {
  for (std::size_t i = 0; i + 4 <= edits.size(); i += 4) {
    const auto b0 = static_cast<std::uint8_t>(edits[i]);
    const auto b1 = static_cast<std::uint8_t>(edits[i + 1]);
    const std::size_t at = static_cast<std::size_t>((b0 & 7) << 8 | b1) * 2 % 2000;
    const std::size_t run = 1 + (b0 >> 3);
    for (std::size_t k = at; k < at + run && k < 2000; ++k) {
      f.cells[k / 80][k % 80] = plat::Cell{static_cast<std::uint8_t>(edits[i + 2]),
                                           static_cast<std::uint8_t>(edits[i + 3])};
    }
  }
}

void CheckBytes(const std::string& out) {
  for (unsigned char c : out) {
    Require(c >= 0x20 || c == 0x1B || c == '\r' || c == '\n' || c == '\b',
            "only ESC, CR, LF and BS among the control bytes");
    Require(c != 0x7F, "no DEL");
  }
}

#ifdef KORVANE_HAVE_VTERM
char32_t CodePoint(const std::string& utf8) {
  const auto b = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<std::uint8_t>(utf8[i]));
  };
  if (utf8.size() == 1) return b(0);
  if (utf8.size() == 2) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
  return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
}

// The terminal's screen against the frame: glyph, colours and blink of every cell (the
// foreground of a blank is not visible and not compared), and the cursor.
void CheckTerminal(VTerm* vt, const plat::Frame& f) {
  static constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  VTermScreen* screen = vterm_obtain_screen(vt);
  for (int y = 0; y < plat::kScreenRows; ++y) {
    for (int x = 0; x < plat::kScreenCols; ++x) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen, VTermPos{y, x}, &cell);
      const plat::Cell& want = f.cells[y][x];
      const char32_t glyph = CodePoint(plat::Cp437ToUtf8(want.ch));
      const char32_t got = cell.chars[0] == 0 ? U' ' : cell.chars[0];
      Require(got == glyph, "the glyph of every cell");
      Require(VTERM_COLOR_IS_INDEXED(&cell.bg) &&
                  cell.bg.indexed.idx == kPcToAnsi[(want.attr >> 4) & 7],
              "the background of every cell");
      if (glyph == U' ') continue;
      Require(VTERM_COLOR_IS_INDEXED(&cell.fg) &&
                  cell.fg.indexed.idx == kPcToAnsi[want.attr & 7] + (want.attr & 8 ? 8 : 0),
              "the foreground of every cell");
      Require(static_cast<bool>(cell.attrs.blink) == static_cast<bool>(want.attr & 0x80), "blink");
    }
  }
  if (f.cursorVisible) {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
    Require(pos.row == std::clamp(f.curY, 1, 25) - 1 && pos.col == std::clamp(f.curX, 1, 80) - 1,
            "the cursor where the frame has it");
  }
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  plat::Frame a{}, b{};
  a.curX = 1 + data[0] % 81;
  a.curY = 1 + data[1] % 25;
  a.cursorVisible = data[2] & 1;
  const std::string_view edits = AsText(data + 4, size - 4);
  const std::size_t half = (data[3] % 8 + 1) * edits.size() / 9 / 4 * 4;
  ApplyEdits(a, edits.substr(0, half));
  b = a;
  ApplyEdits(b, edits.substr(half));
  b.curX = 1 + data[3] % 80;
  b.curY = 1 + (data[0] ^ data[1]) % 25;
  b.cursorVisible = data[2] & 2;

  plat::TermState term;
  const std::string first = plat::RenderDiff(plat::Frame{}, a, term);
  const std::string again = plat::RenderDiff(a, a, term);
  Require(again.empty(), "nothing drawn for an unchanged frame");
  const std::string next = plat::RenderDiff(a, b, term);
  CheckBytes(first);
  CheckBytes(next);

#ifdef KORVANE_HAVE_VTERM
  VTerm* vt = vterm_new(plat::kScreenRows, plat::kScreenCols);
  vterm_set_utf8(vt, 1);
  vterm_screen_reset(vterm_obtain_screen(vt), 1);
  vterm_input_write(vt, first.data(), first.size());
  CheckTerminal(vt, a);
  vterm_input_write(vt, next.data(), next.size());
  CheckTerminal(vt, b);
  vterm_free(vt);
#endif
  return 0;
}
