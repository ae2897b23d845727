/*
 * Bytes come in through Feed, which logs them raw and then either hands them straight to libvterm
 * or, for the two BBS encodings, runs them through a small state machine first. That machine holds
 * back escape sequences in seq_, collects everything else in pass_, and answers a bare cursor save
 * or restore itself. FlushPass turns pass_ into UTF-8, the only form libvterm is given here. The
 * reading methods then query libvterm's screen afresh on each call, and the text searches and
 * CellAfter all go through Cell.
 */
#include "vt_screen.h"

#include <vterm.h>

#include <array>
#include <climits>

#include "cp437.h"

namespace e2e {
namespace {

// The PC's sixteen colours as a VGA shows them, in PC order (0 black ... 15 white).
constexpr std::array<std::array<int, 3>, 16> kPcRgb = {{
    {0, 0, 0},
    {0, 0, 170},
    {0, 170, 0},
    {0, 170, 170},
    {170, 0, 0},
    {170, 0, 170},
    {170, 85, 0},
    {170, 170, 170},
    {85, 85, 85},
    {85, 85, 255},
    {85, 255, 85},
    {85, 255, 255},
    {255, 85, 85},
    {255, 85, 255},
    {255, 255, 85},
    {255, 255, 255},
}};

// Picks the palette entry with the smallest squared RGB distance. The strict comparison keeps the
// lower index on a tie. For example (200, 0, 0) is 900 away from entry 4 and 17475 from entry 12,
// so it becomes 4.
std::uint8_t NearestPc(int r, int g, int b) {
  int best = 0;
  long bestDist = LONG_MAX;
  for (int i = 0; i < 16; ++i) {
    long dr = r - kPcRgb[i][0], dg = g - kPcRgb[i][1], db = b - kPcRgb[i][2];
    long d = dr * dr + dg * dg + db * db;
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return static_cast<std::uint8_t>(best);
}

// Default colours are the PC's light grey on black; indexed colours keep their place in the
// palette; anything else is matched to the nearest PC colour.
std::uint8_t ToPc(VTermScreen* screen, VTermColor colour, bool foreground) {
  if (foreground && VTERM_COLOR_IS_DEFAULT_FG(&colour)) return 7;
  if (!foreground && VTERM_COLOR_IS_DEFAULT_BG(&colour)) return 0;
  // Palette indexes from 16 up have no PC counterpart, so they fall through to the RGB match
  // below.
  if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16) {
    return VtScreen::AnsiIndexToPc(colour.indexed.idx);
  }
  vterm_screen_convert_color_to_rgb(screen, &colour);
  return NearestPc(colour.rgb.red, colour.rgb.green, colour.rgb.blue);
}

}  // namespace

std::uint8_t VtScreen::AnsiIndexToPc(int index) {
  // ANSI orders red before blue; the PC orders blue before red.
  static constexpr std::uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  // The low three bits pick the hue and bit 3 carries brightness over: 9 gives 4 | 8 = 12. Masking
  // with 7 also keeps the lookup inside the table.
  return static_cast<std::uint8_t>(kAnsiToPc[index & 7] | (index & 8));
}

VtScreen::VtScreen(int rows, int cols, Encoding encoding)
    : rows_(rows), cols_(cols), encoding_(encoding) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  // Static because libvterm keeps the pointer, not a copy. The entries are positional, so each
  // nullptr holds the place of an event that is not handled.
  static const VTermScreenCallbacks callbacks = {
      nullptr,
      nullptr,
      nullptr,
      [](VTermProp prop, VTermValue* val, void* user) {
        return OnSetTermProp(static_cast<int>(prop), val, user);
      },
      [](void* user) { return OnBell(user); },
      nullptr,
      nullptr,
      nullptr,
  };
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
}

VtScreen::~VtScreen() {
  vterm_free(vt_);
}

int VtScreen::OnSetTermProp(int prop, void* val, void* user) {
  auto* self = static_cast<VtScreen*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) {
    self->cursorVisible_ = static_cast<VTermValue*>(val)->boolean != 0;
  }
  return 1;
}

int VtScreen::OnBell(void* user) {
  ++static_cast<VtScreen*>(user)->bells_;
  return 1;
}

void VtScreen::Feed(std::string_view bytes) {
  if (bytes.empty()) return;
  received_.append(bytes);
  if (encoding_ == Encoding::kUtf8) {
    Write(std::string(bytes));
    return;
  }
  for (char c : bytes) FeedBbs(c);
  // Flushing at the end of each chunk makes its text visible at once. An unfinished sequence stays
  // in seq_ and resumes with the next Feed.
  FlushPass();
}

void VtScreen::Write(const std::string& utf8) {
  if (!utf8.empty()) vterm_input_write(vt_, utf8.data(), utf8.size());
}

void VtScreen::FlushPass() {
  Write(encoding_ == Encoding::kBbsUtf8 ? pass_ : Cp437StreamToUtf8(pass_));
  pass_.clear();
}

void VtScreen::FeedBbs(char c) {
  switch (bbsState_) {
    case BbsState::kNormal:
      if (c == '\x1b') {
        seq_ = c;
        bbsState_ = BbsState::kEscape;
      } else {
        pass_ += c;
      }
      break;
    case BbsState::kEscape:
      if (c == '[') {
        seq_ += c;
        bbsState_ = BbsState::kCsi;
      } else if (c == '\x1b') {
        // The first ESC goes through alone. seq_ still holds one ESC, which now stands for the
        // second, so the state stays kEscape.
        pass_ += seq_;
      } else {
        pass_ += seq_;
        pass_ += c;
        seq_.clear();
        bbsState_ = BbsState::kNormal;
      }
      break;
    case BbsState::kCsi:
      seq_ += c;
      // A byte from 0x40 to 0x7E ends a CSI sequence; parameters such as digits and semicolons lie
      // below that range.
      if (c >= 0x40 && c <= 0x7E) {
        HandleCsi();
        // Without this cap, a sequence that never ends would swallow all later output.
        bbsState_ = BbsState::kNormal;
      } else if (seq_.size() > 64) {
        pass_ += seq_;
        seq_.clear();
        bbsState_ = BbsState::kNormal;
      }
      break;
  }
}

void VtScreen::HandleCsi() {
  // Drops ESC, the bracket and the final byte: ESC[12m has five bytes, leaving "12". At least
  // three bytes are present here, so the length cannot underflow.
  std::string params = seq_.substr(2, seq_.size() - 3);
  char final = seq_.back();
  if (final == 's' && params.empty()) {
    // Text still waiting in pass_ would move the cursor, so it must reach libvterm before the
    // position is read.
    FlushPass();
    savedRow_ = CursorRow();
    savedCol_ = CursorCol();
  } else if (final == 'u' && params.empty()) {
    FlushPass();
    if (savedRow_ > 0) {
      Write("\x1b[" + std::to_string(savedRow_) + ";" + std::to_string(savedCol_) + "H");
    }
  } else {
    pass_ += seq_;
  }
  seq_.clear();
}

std::string VtScreen::TakeOutput() {
  std::string out;
  char buf[256];
  for (;;) {
    std::size_t n = vterm_output_read(vt_, buf, sizeof buf);
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

std::string VtScreen::TypeChar(char32_t ch, int modifiers) {
  vterm_keyboard_unichar(vt_, static_cast<uint32_t>(ch), static_cast<VTermModifier>(modifiers));
  return TakeOutput();
}

std::string VtScreen::TypeKey(int vtermKey, int modifiers) {
  vterm_keyboard_key(vt_, static_cast<VTermKey>(vtermKey), static_cast<VTermModifier>(modifiers));
  return TakeOutput();
}

PcCell VtScreen::Cell(int row, int col) const {
  PcCell out;
  if (row < 1 || row > rows_ || col < 1 || col > cols_) return out;
  VTermScreenCell cell{};
  VTermPos pos{row - 1, col - 1};
  vterm_screen_get_cell(screen_, pos, &cell);
  out.ch = cell.chars[0] ? static_cast<char32_t>(cell.chars[0]) : U' ';
  std::uint8_t fg = ToPc(screen_, cell.fg, true);
  std::uint8_t bg = ToPc(screen_, cell.bg, false);
  // Bold on a dark colour is how an ANSI terminal shows the PC's bright colours.
  if (cell.attrs.bold && fg < 8) fg = static_cast<std::uint8_t>(fg + 8);
  // Swapping after the bold step lets a brightened foreground become a bright background.
  if (cell.attrs.reverse) std::swap(fg, bg);
  out.fg = fg;
  out.bg = bg;
  out.blink = cell.attrs.blink != 0;
  return out;
}

std::string VtScreen::RowText(int row) const {
  std::string out;
  for (int col = 1; col <= cols_; ++col) out += CodePointToUtf8(Cell(row, col).ch);
  return out;
}

std::string VtScreen::RowTrimmed(int row) const {
  std::string text = RowText(row);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

int VtScreen::FindRow(std::string_view utf8) const {
  for (int row = 1; row <= rows_; ++row) {
    if (RowText(row).find(utf8) != std::string::npos) return row;
  }
  return 0;
}

// Searches code points rather than bytes, with one per cell, so the match offset is also a cell
// index. With 80 columns, offset 165 gives row 3, column 6.
std::pair<int, int> VtScreen::FindWrapped(std::string_view utf8) const {
  std::u32string all;
  for (int row = 1; row <= rows_; ++row) {
    for (int col = 1; col <= cols_; ++col) all += Cell(row, col).ch;
  }
  std::size_t at = all.find(Utf8ToCodePoints(utf8));
  if (at == std::u32string::npos) return {0, 0};
  int index = static_cast<int>(at);
  return {index / cols_ + 1, index % cols_ + 1};
}

PcCell VtScreen::CellAfter(int row, int col, int n) const {
  // With 80 columns, three places after (1, 79) is index 81, which is row 2, column 2. Running
  // past the last row yields Cell's blank default.
  int index = (row - 1) * cols_ + (col - 1) + n;
  return Cell(index / cols_ + 1, index % cols_ + 1);
}

int VtScreen::CursorRow() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

int VtScreen::CursorCol() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

}  // namespace e2e
