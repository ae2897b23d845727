/*
 * Compares two terminal screens cell by cell and turns the differences into a test failure that
 * shows where they are. The plain match is the shifted one with a shift of 0. It walks the
 * caller's rows, lets pass cells that look alike or that an allowance covers, and collects the
 * numbers of the remaining rows. Those numbers steer the side-by-side picture, which adds colour
 * rows under the marked ones. Rows and columns count from 1.
 */
#include "compare.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "cp437.h"

namespace e2e {
namespace {

bool IsBlank(char32_t ch) {
  // A space, a no-break space and a zero code point show no glyph, so they count as the same
  // character.
  return ch == U' ' || ch == 0xA0 || ch == 0;
}

const char kHex[] = "0123456789ABCDEF";

std::string FgRow(const VtScreen& s, int row) {
  std::string out;
  // One hex digit per column, so digit n belongs to column n: foreground 14 prints as E. The mask
  // keeps the index inside kHex.
  for (int col = 1; col <= s.cols(); ++col) out += kHex[s.Cell(row, col).fg & 15];
  return out;
}

std::string BgRow(const VtScreen& s, int row) {
  std::string out;
  for (int col = 1; col <= s.cols(); ++col) out += kHex[s.Cell(row, col).bg & 15];
  return out;
}

std::string Describe(const PcCell& c) {
  std::ostringstream out;
  out << "'" << CodePointToUtf8(c.ch) << "' U+" << std::hex << std::uppercase
      << static_cast<unsigned>(c.ch) << std::dec << " fg " << int(c.fg) << " bg " << int(c.bg)
      << (c.blink ? " blink" : "");
  return out.str();
}

// Both column bounds are inclusive, and the first match wins, so the order of overlapping
// allowances matters. The pointer is into the caller's vector and lasts only as long as that does.
const Allowance* AllowanceFor(const std::vector<Allowance>& allowed, int row, int col) {
  for (const Allowance& a : allowed) {
    if (a.row == row && col >= a.fromCol && col <= a.toCol) return &a;
  }
  return nullptr;
}

bool Permitted(const Allowance* a, const PcCell& x, const PcCell& y) {
  if (!a) return false;
  if (a->kind == Allowance::Kind::kAnything) return true;
  PcCell xs = x, ys = y;
  // Levelling the backgrounds on copies takes them out of the test, while character, foreground
  // and blink still have to agree.
  xs.bg = ys.bg = 0;
  return SameLook(xs, ys);
}

}  // namespace

bool SameLook(const PcCell& a, const PcCell& b) {
  bool blankA = IsBlank(a.ch), blankB = IsBlank(b.ch);
  if (blankA != blankB) return false;
  if (!blankA && a.ch != b.ch) return false;
  // Has to come before the blank shortcut, or a blue blank would pass for a black one.
  if (a.bg != b.bg) return false;
  if (blankA) return true;
  return a.fg == b.fg && a.blink == b.blink;
}

std::string SideBySide(const VtScreen& left, const VtScreen& right, int rows,
                       const std::vector<int>& marked, const std::string& leftTitle,
                       const std::string& rightTitle, int rightShift) {
  std::ostringstream out;
  auto pad = [](std::string s, std::size_t width) {
    // Titles are ASCII, so their byte length is their width.
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
  };
  out << "    " << pad(leftTitle, static_cast<std::size_t>(left.cols())) << " | " << rightTitle
      << "\n";
  for (int row = 1; row <= rows; ++row) {
    bool mark = std::find(marked.begin(), marked.end(), row) != marked.end();
    char num[16];
    std::snprintf(num, sizeof num, "%c%2d ", mark ? '*' : ' ', row);
    // With a shift of 2, left row 5 stands beside right row 3, and left rows 1 and 2 have nothing
    // beside them.
    int other = row - rightShift;
    out << num << left.RowText(row) << " | " << (other >= 1 ? right.RowText(other) : "") << "\n";
    if (mark) {
      out << " fg " << FgRow(left, row) << " | " << FgRow(right, other) << "\n";
      out << " bg " << BgRow(left, row) << " | " << BgRow(right, other) << "\n";
    }
  }
  return out.str();
}

std::string ScreenPicture(const VtScreen& screen, const std::string& title) {
  std::ostringstream out;
  out << "    " << title << "  (cursor row " << screen.CursorRow() << ", column "
      << screen.CursorCol() << ")\n";
  for (int row = 1; row <= screen.rows(); ++row) {
    char num[16];
    std::snprintf(num, sizeof num, " %2d ", row);
    out << num << screen.RowText(row) << "\n";
  }
  return out.str();
}

::testing::AssertionResult ScreensMatch(const VtScreen& caller, const VtScreen& console, int rows,
                                        const std::vector<Allowance>& allowed) {
  return ScreensMatchShifted(caller, console, rows, 0, allowed);
}

::testing::AssertionResult ScreensMatchShifted(const VtScreen& caller, const VtScreen& console,
                                               int rows, int shift,
                                               const std::vector<Allowance>& allowed) {
  std::vector<int> marked;
  std::ostringstream details;
  int shown = 0;
  // Starting past the shift keeps the console row at 1 or more: with 25 rows and a shift of 3,
  // caller rows 4-25 meet console rows 1-22.
  for (int row = 1 + shift; row <= rows; ++row) {
    bool rowDiffers = false;
    for (int col = 1; col <= std::max(caller.cols(), console.cols()); ++col) {
      PcCell a = caller.Cell(row, col), b = console.Cell(row - shift, col);
      if (SameLook(a, b) || Permitted(AllowanceFor(allowed, row, col), a, b)) continue;
      rowDiffers = true;
      // Counts past 12 as well, because the message reports the rest: 20 differing cells give 12
      // descriptions and "8 more".
      if (shown++ < 12) {
        details << "  row " << row << " column " << col << ": caller " << Describe(a)
                << ", console " << Describe(b) << "\n";
      }
    }
    if (rowDiffers) marked.push_back(row);
  }
  if (marked.empty()) return ::testing::AssertionSuccess();
  std::ostringstream msg;
  msg << marked.size() << " row(s) differ between the caller's screen and the console";
  if (shift) msg << " (console scrolled up " << shift << " row(s))";
  msg << ":\n" << details.str();
  if (shown > 12) msg << "  ... " << shown - 12 << " more differing cell(s)\n";
  for (const Allowance& a : allowed) {
    msg << "  allowed: row " << a.row << " columns " << a.fromCol << "-" << a.toCol << ": " << a.why
        << "\n";
  }
  msg << SideBySide(caller, console, rows, marked, "caller",
                    shift ? "console (scrolled up " + std::to_string(shift) + ")" : "console",
                    shift);
  return ::testing::AssertionFailure() << msg.str();
}

}  // namespace e2e
