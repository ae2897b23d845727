#include "platform/render.h"

#include <algorithm>
#include <string>

#include "platform/colours.h"
#include "platform/cp437.h"

namespace plat {

// The full rendition of a PC attribute: bright foregrounds as 90-97, blink as 5.
std::string Sgr(int attr) {
  std::string s = "\x1b[0;";
  s += std::to_string(((attr & 0x08) ? 90 : 30) + kPcToAnsi[attr & 0x07]);
  s += ';';
  s += std::to_string(40 + kPcToAnsi[(attr >> 4) & 0x07]);
  if (attr & 0x80) s += ";5";
  s += 'm';
  return s;
}

std::string Csi(int n, char final) {
  std::string s = "\x1b[";
  if (n != 1) s += std::to_string(n);
  s += final;
  return s;
}

namespace {

std::string CursorPosition(int x, int y) {
  if (x == 1 && y == 1) return "\x1b[H";
  std::string s = "\x1b[" + std::to_string(y);
  if (x != 1) s += ";" + std::to_string(x);
  return s + "H";
}

// The shortest bytes that take the terminal's cursor to (x, y). Line feeds are sent only
// after a CR, so the terminal's output processing cannot change their meaning.
std::string CursorMove(const TermState& t, int x, int y) {
  if (t.curX == x && t.curY == y) return {};
  std::string best = CursorPosition(x, y);
  auto consider = [&best](std::string s) {
    if (s.size() < best.size()) best = std::move(s);
  };
  if (t.curY == y) {
    consider(x == 1 ? std::string("\r") : "\r" + Csi(x - 1, 'C'));
    if (t.curX > 0 && x > t.curX) consider(Csi(x - t.curX, 'C'));
    if (t.curX > 0 && x < t.curX) {
      int n = t.curX - x;
      if (n <= 4) consider(std::string(static_cast<std::size_t>(n), '\b'));
      consider(Csi(n, 'D'));
    }
  } else if (t.curY > 0) {
    if (y == t.curY + 1) consider(x == 1 ? std::string("\r\n") : "\r\n" + Csi(x - 1, 'C'));
    if (t.curX == x) consider(y > t.curY ? Csi(y - t.curY, 'B') : Csi(t.curY - y, 'A'));
  }
  return best;
}

}  // namespace

std::string RenderDiff(const Frame& last, const Frame& next, TermState& term) {
  std::string out;
  const bool all = !term.known;
  if (all) {
    term.curX = term.curY = 0;
    term.attr = -1;
  }
  if (!next.cursorVisible && (all || term.cursorVisible)) {
    out += "\x1b[?25l";
    term.cursorVisible = false;
  }
  for (int y = 1; y <= kScreenRows; ++y) {
    const Cell* row = next.cells[y - 1];
    const Cell* old = last.cells[y - 1];
    if (!all && std::equal(row, row + kScreenCols, old)) continue;
    int x = 1;
    while (x <= kScreenCols) {
      const Cell& c = row[x - 1];
      if (!all && c == old[x - 1]) {
        ++x;
        continue;
      }
      std::string move = CursorMove(term, x, y);
      // Rewriting a few cells already in the current rendition may be shorter than a move.
      if (!move.empty() && term.curY == y && term.curX > 0 && term.curX < x && term.attr >= 0) {
        std::string gap;
        bool same = true;
        for (int gx = term.curX; gx < x && same && gap.size() < move.size(); ++gx) {
          same = row[gx - 1].attr == term.attr;
          gap += Cp437Glyph(row[gx - 1].ch);
        }
        if (same && gap.size() < move.size()) move = gap;
      }
      out += move;
      term.curX = x;
      term.curY = y;
      if (term.attr != c.attr) {
        out += Sgr(c.attr);
        term.attr = c.attr;
      }
      // A run of changed blanks in one rendition may be erased instead of written.
      int n = 0;
      if (c.ch == ' ') {
        while (x + n <= kScreenCols && row[x + n - 1] == c && (all || old[x + n - 1] != c)) ++n;
      }
      if (n > 0) {
        bool toEnd = x + n > kScreenCols;
        std::string erase = Csi(n, 'X');
        std::size_t eraseCost = erase.size() + (toEnd ? 0 : Csi(n, 'C').size());
        if (eraseCost < static_cast<std::size_t>(n)) {
          out += erase;  // the cursor stays at the run's start
        } else {
          out.append(static_cast<std::size_t>(n), ' ');
          term.curX = x + n;
        }
        x += n;
      } else {
        out += Cp437Glyph(c.ch);
        ++x;
        term.curX = x;
      }
      // After the last column the terminal's cursor waits for a wrap or stands past the edge,
      // depending on the terminal: its column is unknown.
      if (term.curX > kScreenCols) term.curX = 0;
    }
  }
  if (next.cursorVisible) {
    int cx = std::clamp(next.curX, 1, kScreenCols), cy = std::clamp(next.curY, 1, kScreenRows);
    out += CursorMove(term, cx, cy);
    term.curX = cx;
    term.curY = cy;
    if (all || !term.cursorVisible) out += "\x1b[?25h";
    term.cursorVisible = true;
  }
  term.known = true;
  return out;
}

}  // namespace plat
