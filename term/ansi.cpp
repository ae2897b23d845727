#include "term/ansi.h"

#include <algorithm>

#include "platform/colours.h"
#include "platform/console.h"
#include "platform/reset.h"

AnsiInterpreter gAnsi;

namespace {

// The full screen, which bounds every cursor move whatever the window.
constexpr int kMaxColumn = plat::kScreenCols;
constexpr int kMaxRow = plat::kScreenRows;
// A parameter saturates here; nothing on an 80x25 screen needs more.
constexpr int kMaxParameter = 32767;

constexpr bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The parameter text the handler of the current final reads: the stored parameters, or the
// sequence itself when it lay whole in one run. How much of it the handler has taken.
std::string_view gSource;
std::size_t gTaken = 0;

void EmptyParameters() {
  gAnsi.params.assign(std::string_view());
  gSource = std::string_view();
  gTaken = 0;
}

bool ParametersLeft() {
  return gTaken < gSource.size();
}

// Takes the next parameter from the front of the parameter text: the digits before the next
// ";" (which goes too) or the end, saturated at kMaxParameter; none gives 0.
int NextParameter() {
  const std::size_t size = gSource.size();
  int value = 0;
  while (gTaken < size) {
    const char c = gSource[gTaken++];
    if (c == ';') break;  // only digits and ';' are ever stored
    value = value * 10 + (c - '0');
    if (value > kMaxParameter) value = kMaxParameter;
  }
  return value;
}

// The next parameter with 0 (or nothing) read as 1.
int NextCount() {
  const int n = NextParameter();
  return n == 0 ? 1 : n;
}

void MoveCursor(int column, int row) {
  plat::GotoXY(column, row);
}

void CursorPosition() {
  int row = NextCount();
  int column = NextCount();
  if (row > kMaxRow) row = kMaxRow;
  if (column > kMaxColumn) column = kMaxColumn;
  MoveCursor(column, row);
}

void CursorUp() {
  int row = plat::WhereY() - NextCount();
  if (row < 1) row = 1;
  MoveCursor(plat::WhereX(), row);
}

void CursorDown() {
  int row = plat::WhereY() + NextCount();
  if (row > kMaxRow) row = kMaxRow;
  MoveCursor(plat::WhereX(), row);
}

// Past the right edge of the screen the cursor goes back to column 1, not to column 80.
void CursorForward() {
  int column = plat::WhereX() + NextCount();
  if (column > kMaxColumn) column = 1;
  MoveCursor(column, plat::WhereY());
}

void CursorBack() {
  int column = plat::WhereX() - NextCount();
  if (column < 1) column = 1;
  MoveCursor(column, plat::WhereY());
}

void SaveCursorPosition() {
  gAnsi.savedX = static_cast<std::uint8_t>(plat::WhereX());
  gAnsi.savedY = static_cast<std::uint8_t>(plat::WhereY());
}

void RestoreCursorPosition() {
  MoveCursor(gAnsi.savedX, gAnsi.savedY);
}

std::uint8_t ApplyAttributeCode(std::uint8_t attr, int code) {
  if (code == 0) return 0x07;
  if (code == 1) return attr | 0x08;
  if (code == 5) return attr | 0x80;
  if (code == 7) {
    const std::uint8_t plain = attr & 0xF7;
    const std::uint8_t fore = plain & 0x07;
    const std::uint8_t back = (plain >> 4) & 0x07;
    return static_cast<std::uint8_t>((plain & 0x80) | (fore << 4) | back);
  }
  if (code >= 30 && code <= 37) {
    return static_cast<std::uint8_t>((attr & 0xF8) | plat::kPcToAnsi[code - 30]);
  }
  if (code >= 40 && code <= 47) {
    return static_cast<std::uint8_t>((attr & 0x8F) | (plat::kPcToAnsi[code - 40] << 4));
  }
  return attr;
}

// No parameter at all is a 0.
void SelectGraphicRendition() {
  std::uint8_t attr = plat::TextAttr();
  if (gSource.empty()) attr = ApplyAttributeCode(attr, 0);
  while (ParametersLeft()) attr = ApplyAttributeCode(attr, NextParameter());
  plat::SetTextAttr(attr);
}

// The same for a parameter text read in place, as a run gives it whole: the commonest
// sequence of ANSI art, its parameters taken as NextParameter takes them.
void SelectGraphicRendition(std::string_view params) {
  std::uint8_t attr = plat::TextAttr();
  if (params.empty()) attr = ApplyAttributeCode(attr, 0);
  for (std::size_t i = 0; i < params.size();) {
    int value = 0;
    while (i < params.size()) {
      const char c = params[i++];
      if (c == ';') break;
      value = value * 10 + (c - '0');
      if (value > kMaxParameter) value = kMaxParameter;
    }
    attr = ApplyAttributeCode(attr, value);
  }
  plat::SetTextAttr(attr);
}

// Carries out the final byte of a sequence; any other final is dropped.
void RunFinal(std::uint8_t b) {
  switch (b) {
    case 'H':
    case 'f':
      CursorPosition();
      break;
    case 'A':
      CursorUp();
      break;
    case 'B':
      CursorDown();
      break;
    case 'C':
      CursorForward();
      break;
    case 'D':
      CursorBack();
      break;
    case 'J':  // every form clears the whole window
      plat::ClearWindow();
      break;
    case 'K':  // every form clears to the end of the line
      plat::ClearToEndOfLine();
      break;
    case 'm':
      SelectGraphicRendition();
      break;
    case 's':
      SaveCursorPosition();
      break;
    case 'u':
      RestoreCursorPosition();
      break;
    default:
      break;
  }
}

bool AtLastCell() {
  return plat::WhereX() == kMaxColumn && plat::WhereY() == kMaxRow;
}

// Writes an ordinary byte. In the last cell of the full screen the right edge is widened for
// this one write, so the character stays there instead of wrapping and scrolling the screen.
void WriteCharacter(std::uint8_t b) {
  if (AtLastCell()) {
    plat::SetWindowRight(kMaxColumn + 1);
    plat::TeletypeWrite(b);
    plat::SetWindowRight(kMaxColumn);
    return;
  }
  plat::TeletypeWrite(b);
}

void WriteNormal(std::uint8_t b) {
  switch (b) {
    case 0x1B:
      gAnsi.state = AnsiStateKind::kEscape;
      return;
    case 0x09:  // the console ignores the target 88 from column 80
      plat::GotoXY((plat::WhereX() / 8 + 1) * 8, plat::WhereY());
      return;
    case 0x0C:
      plat::ClearWindow();
      return;
    default:
      WriteCharacter(b);
      return;
  }
}

void WriteEscape(std::uint8_t b) {
  if (b == '[') {
    gAnsi.state = AnsiStateKind::kSequence;
    EmptyParameters();
    return;
  }
  gAnsi.state = AnsiStateKind::kNormal;
}

void WriteSequence(std::uint8_t b) {
  if (IsDigit(static_cast<char>(b)) || b == ';') {
    gAnsi.params += static_cast<char>(b);  // cut at the text's 255 characters
    return;
  }
  gSource = gAnsi.params.view();
  gTaken = 0;
  RunFinal(b);
  gAnsi.state = AnsiStateKind::kNormal;
  EmptyParameters();
}

// Bytes with a meaning of their own to the interpreter (ESC, TAB, FF) or to the teletype (BEL,
// BS, LF, CR); every other byte is a glyph put in a cell.
constexpr bool IsGlyph(std::uint8_t b) {
  return b != 0x1B && b != 0x09 && b != 0x0C && b != 0x07 && b != 0x08 && b != 0x0A && b != 0x0D;
}

// What each byte is to the run loop, looked up once per byte.
enum ByteKind : std::uint8_t { kControlByte, kGlyphByte, kParameterByte };
struct ByteKinds {
  ByteKind of[256];
  constexpr ByteKinds() : of() {
    for (int b = 0; b < 256; ++b) {
      const auto u = static_cast<std::uint8_t>(b);
      of[b] = !IsGlyph(u)                                 ? kControlByte
              : IsDigit(static_cast<char>(u)) || u == ';' ? kParameterByte
                                                          : kGlyphByte;
    }
  }
  // Parameter bytes are glyphs too, outside a sequence.
  bool Glyph(char c) const { return of[static_cast<std::uint8_t>(c)] != kControlByte; }
  bool Parameter(char c) const { return of[static_cast<std::uint8_t>(c)] == kParameterByte; }
};
constexpr ByteKinds kKinds;

// Writes a run of glyphs as WriteCharacter would one by one, a row's stretch at a time; the
// last cell of the screen still goes through WriteCharacter for its rule.
void WriteGlyphs(std::string_view run) {
  while (!run.empty()) {
    std::size_t n = 0;
    if (!AtLastCell()) {
      // On the bottom row the stretch stops short of the last cell.
      const bool bottom = plat::WhereY() == kMaxRow;
      n = plat::TeletypeWriteGlyphs(bottom ? run.substr(0, kMaxColumn - plat::WhereX()) : run);
    }
    if (n == 0) {
      WriteCharacter(static_cast<std::uint8_t>(run.front()));
      n = 1;
    }
    run.remove_prefix(n);
  }
}

}  // namespace

void LocalAnsiWrite(std::uint8_t b) {
  switch (gAnsi.state) {
    case AnsiStateKind::kNormal:
      WriteNormal(b);
      break;
    case AnsiStateKind::kEscape:
      WriteEscape(b);
      break;
    case AnsiStateKind::kSequence:
      WriteSequence(b);
      break;
  }
}

// A run of bytes: a sequence that lies whole in the run is taken in one step, parameters and
// final at once; so is a run of glyphs; everything else goes byte by byte.
void LocalAnsiWrite(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (gAnsi.state == AnsiStateKind::kNormal && kKinds.Glyph(text[i])) {
      std::size_t j = i + 1;
      while (j < n && kKinds.Glyph(text[j])) ++j;
      WriteGlyphs(text.substr(i, j - i));
      i = j;
      continue;
    }
    if (gAnsi.state == AnsiStateKind::kNormal && b == 0x1B && i + 1 < n && text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < n && kKinds.Parameter(text[j])) ++j;
      if (j < n) {
        // Read in place, cut as the stored parameters are at their 255 characters; in the
        // normal state no parameters are stored, so there are none to empty afterwards.
        const std::string_view params(text.data() + i + 2,
                                      std::min<std::size_t>(j - (i + 2), String::kMax));
        if (text[j] == 'm') {
          SelectGraphicRendition(params);
        } else {
          gSource = params;
          gTaken = 0;
          RunFinal(static_cast<std::uint8_t>(text[j]));
          gAnsi.state = AnsiStateKind::kNormal;
          EmptyParameters();
        }
        i = j + 1;
        continue;
      }
    }
    LocalAnsiWrite(b);
    ++i;
  }
}

void ResetAnsi() {
  gAnsi = AnsiInterpreter{};
  gTaken = 0;
}

namespace {
[[maybe_unused]] const bool kResetRegistered = plat::RegisterReset(plat::kResetLayers, ResetAnsi);
}  // namespace
