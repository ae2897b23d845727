#include "term/ansi.h"

#include "platform/console.h"

AnsiInterpreter gAnsi;

namespace {

// The full screen, which bounds every cursor move whatever the window.
constexpr int kMaxColumn = plat::kScreenCols;
constexpr int kMaxRow = plat::kScreenRows;
// A parameter saturates here; nothing on an 80x25 screen needs more.
constexpr int kMaxParameter = 32767;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The value of a run of digits, saturated at kMaxParameter; 0 for no digits.
int DigitsValue(std::string_view digits) {
  int value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > kMaxParameter) value = kMaxParameter;
  }
  return value;
}

// Takes the next parameter from the front of the parameter text.
int NextParameter() {
  const std::string_view text = gAnsi.params.view();
  if (text.empty()) return 0;
  const std::size_t semicolon = text.find(';');
  if (semicolon == std::string_view::npos) {
    // Only digits and ';' are ever stored, so a text without ';' is one number.
    const int value = DigitsValue(text);
    gAnsi.params = String{};
    return value;
  }
  const int value = DigitsValue(text.substr(0, semicolon));
  // Copied out first: the rest lies inside the text it replaces.
  const String rest = text.substr(semicolon + 1);
  gAnsi.params = rest;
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

// ANSI colour order (black, red, green, brown, blue, magenta, cyan, grey) to PC colour bits.
constexpr std::uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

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
    return static_cast<std::uint8_t>((attr & 0xF8) | kAnsiToPc[code - 30]);
  }
  if (code >= 40 && code <= 47) {
    return static_cast<std::uint8_t>((attr & 0x8F) | (kAnsiToPc[code - 40] << 4));
  }
  return attr;
}

void SelectGraphicRendition() {
  if (gAnsi.params.empty()) gAnsi.params = std::string_view("0");
  std::uint8_t attr = plat::TextAttr();
  while (!gAnsi.params.empty()) attr = ApplyAttributeCode(attr, NextParameter());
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

// Writes an ordinary byte. In the last cell of the full screen the right edge is widened for
// this one write, so the character stays there instead of wrapping and scrolling the screen.
void WriteCharacter(std::uint8_t b) {
  if (plat::WhereX() == kMaxColumn && plat::WhereY() == kMaxRow) {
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
    gAnsi.params = String{};
    return;
  }
  gAnsi.state = AnsiStateKind::kNormal;
}

void WriteSequence(std::uint8_t b) {
  if (IsDigit(static_cast<char>(b)) || b == ';') {
    gAnsi.params += static_cast<char>(b);  // cut at the text's 255 characters
    return;
  }
  RunFinal(b);
  gAnsi.state = AnsiStateKind::kNormal;
  gAnsi.params = String{};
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

void ResetAnsi() {
  gAnsi = AnsiInterpreter{};
}
