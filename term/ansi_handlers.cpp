#include "term/ansi_handlers.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/console.h"
#include "term/ansi.h"
#include "term/ansi_colour.h"

namespace {

// The full screen, which bounds every cursor move whatever the window.
constexpr int kMaxColumn = plat::kScreenCols;
constexpr int kMaxRow = plat::kScreenRows;

void CursorPosition(const AnsiParameters& p) {
  plat::GotoXY(std::min(p.Count(1), kMaxColumn), std::min(p.Count(0), kMaxRow));
}

void CursorUp(const AnsiParameters& p) {
  plat::GotoXY(plat::WhereX(), std::max(plat::WhereY() - p.Count(0), 1));
}

void CursorDown(const AnsiParameters& p) {
  plat::GotoXY(plat::WhereX(), std::min(plat::WhereY() + p.Count(0), kMaxRow));
}

// Past the right edge of the screen the cursor goes back to column 1, not to column 80.
void CursorForward(const AnsiParameters& p) {
  const int column = plat::WhereX() + p.Count(0);
  plat::GotoXY(column > kMaxColumn ? 1 : column, plat::WhereY());
}

void CursorBack(const AnsiParameters& p) {
  plat::GotoXY(std::max(plat::WhereX() - p.Count(0), 1), plat::WhereY());
}

// Every form clears the whole window.
void EraseDisplay(const AnsiParameters&) {
  plat::ClearWindow();
}

// Every form clears to the end of the line.
void EraseLine(const AnsiParameters&) {
  plat::ClearToEndOfLine();
}

void SelectGraphicRendition(const AnsiParameters& p) {
  plat::SetTextAttr(AttributeAfter(plat::TextAttr(), p));
}

void SaveCursorPosition(const AnsiParameters&) {
  gAnsi.savedX = static_cast<std::uint8_t>(plat::WhereX());
  gAnsi.savedY = static_cast<std::uint8_t>(plat::WhereY());
}

void RestoreCursorPosition(const AnsiParameters&) {
  plat::GotoXY(gAnsi.savedX, gAnsi.savedY);
}

constexpr AnsiHandler kHandlers[] = {
    {'H', CursorPosition, AnsiCursorTrace::kPlaces},
    {'f', CursorPosition, AnsiCursorTrace::kPlaces},
    {'A', CursorUp, AnsiCursorTrace::kPlaces},
    {'B', CursorDown, AnsiCursorTrace::kNone},
    {'C', CursorForward, AnsiCursorTrace::kNone},
    {'D', CursorBack, AnsiCursorTrace::kNone},
    {'J', EraseDisplay, AnsiCursorTrace::kNone},
    {'K', EraseLine, AnsiCursorTrace::kNone},
    {'m', SelectGraphicRendition, AnsiCursorTrace::kNone},
    {'s', SaveCursorPosition, AnsiCursorTrace::kSaves},
    {'u', RestoreCursorPosition, AnsiCursorTrace::kPlaces},
};

// The handler of each byte, null for the finals that are dropped.
struct HandlersByFinal {
  void (*of[256])(const AnsiParameters&);
  constexpr HandlersByFinal() : of() {
    for (const AnsiHandler& h : kHandlers) of[static_cast<std::uint8_t>(h.final)] = h.run;
  }
};
constexpr HandlersByFinal kByFinal;

// The finals of each trace, worked out once from the table.
struct FinalsByTrace {
  std::array<std::string, 3> of;
  FinalsByTrace() {
    for (const AnsiHandler& h : kHandlers) of[static_cast<std::size_t>(h.trace)] += h.final;
  }
};

}  // namespace

std::span<const AnsiHandler> AnsiHandlers() {
  return kHandlers;
}

std::string_view AnsiFinalsLeaving(AnsiCursorTrace trace) {
  static const FinalsByTrace kFinals;
  return kFinals.of[static_cast<std::size_t>(trace)];
}

void RunAnsiSequence(std::uint8_t final, const AnsiParameters& params) {
  if (const auto run = kByFinal.of[final]) run(params);
}
