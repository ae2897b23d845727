#include "term/ansi.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <utility>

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

// What each code does to the attribute: the bits it keeps and the bits it sets. Every code from
// 48 up keeps all, as most below do; 7 (reverse) moves bits and is worked out apart.
constexpr unsigned kNoAttributeCode = 48;
struct AttributeOp {
  std::uint8_t keep = 0xFF, set = 0;
};
struct AttributeOps {
  AttributeOp of[kNoAttributeCode + 1];
  constexpr AttributeOps() : of() {
    of[0] = {0x00, 0x07};
    of[1] = {0xFF, 0x08};
    of[5] = {0xFF, 0x80};
    for (int i = 0; i < 8; ++i) {
      of[30 + i] = {0xF8, plat::kPcToAnsi[i]};
      of[40 + i] = {0x8F, static_cast<std::uint8_t>(plat::kPcToAnsi[i] << 4)};
    }
  }
};
constexpr AttributeOps kAttributeOps;

// A code at most kNoAttributeCode; without a branch on the code, so that art's mix of codes
// costs no mispredicted jumps.
inline std::uint8_t ApplyCode(std::uint8_t attr, unsigned code) {
  const AttributeOp op = kAttributeOps.of[code];
  const std::uint8_t plain = attr & 0xF7;
  const auto reversed =
      static_cast<std::uint8_t>((plain & 0x80) | ((plain & 0x07) << 4) | ((plain >> 4) & 0x07));
  const auto set = static_cast<std::uint8_t>((attr & op.keep) | op.set);
  return code == 7 ? reversed : set;
}

// What a colour sequence with these parameters makes of attr. No parameter at all is a 0; a
// ";" at the end ends the last parameter, none follows it.
std::uint8_t AttributeAfter(std::uint8_t attr, std::string_view params) {
  if (params.empty()) return ApplyCode(attr, 0);
  for (std::size_t at = 0; at < params.size(); ++at) {
    unsigned code = 0;
    for (; at < params.size() && params[at] != ';'; ++at)
      code = std::min(code * 10 + static_cast<unsigned>(params[at] - '0'), kNoAttributeCode);
    attr = ApplyCode(attr, code);
  }
  return attr;
}

void SelectGraphicRendition() {
  plat::SetTextAttr(AttributeAfter(plat::TextAttr(), gSource));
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

// Whether each byte is a glyph, looked up once per byte by the run loop.
struct GlyphBytes {
  bool of[256];
  constexpr GlyphBytes() : of() {
    for (int b = 0; b < 256; ++b) of[b] = IsGlyph(static_cast<std::uint8_t>(b));
  }
  bool operator()(char c) const { return of[static_cast<std::uint8_t>(c)]; }
};
constexpr GlyphBytes kGlyph;

// What each byte is in the parameters of a sequence.
enum ParameterKind : std::uint8_t { kFinalByte, kDigitByte, kSeparatorByte };
struct ParameterKinds {
  ParameterKind of[256];
  constexpr ParameterKinds() : of() {
    for (int b = '0'; b <= '9'; ++b) of[b] = kDigitByte;
    of[static_cast<int>(';')] = kSeparatorByte;
  }
};
constexpr ParameterKinds kParameterKinds;

// Writes the run of glyphs at the front of [at, end) one by one, for a console whose hook
// follows every byte; returns the run's end.
const char* WriteFollowedGlyphs(const char* at, const char* end) {
  for (; at < end && kGlyph(*at); ++at) WriteCharacter(static_cast<std::uint8_t>(*at));
  return at;
}

// What a colour sequence's parameters do to any attribute, as one op of kept and set bits; false
// when a reverse among them makes the outcome depend on the attribute's bits.
bool ComposedOp(std::string_view params, AttributeOp& op) {
  op = AttributeOp{};
  unsigned value = 0;
  const auto then = [&op](unsigned code) {
    const AttributeOp next = kAttributeOps.of[code];
    op.keep &= next.keep;
    op.set = static_cast<std::uint8_t>((op.set & next.keep) | next.set);
    return code != 7;
  };
  for (const char c : params) {
    if (c != ';') {
      value = std::min(value * 10 + static_cast<unsigned>(c - '0'), kNoAttributeCode);
    } else if (!then(std::exchange(value, 0))) {
      return false;
    }
  }
  return (!params.empty() && params.back() == ';') || then(value);
}

// ANSI art repeats a few short colour sequences thousands of times: each, its parameters and
// final as they stand in eight bytes, is kept with its op once it has been read. The op is the
// sequence's meaning for any attribute, so an entry never goes stale.
struct KnownSequence {
  std::uint64_t bytes = 0;  // never 0: the final "m" is among them
  AttributeOp op;
};
// A piece of art uses some hundred different ones: at 128 slots one in eleven met another in
// its slot and was read again; at 512, one in two hundred.
constexpr int kKnownSlotBits = 9;
KnownSequence gKnown[1 << kKnownSlotBits];

KnownSequence& KnownSlot(std::uint64_t bytes) {
  return gKnown[(bytes * 0x9E3779B97F4A7C15u) >> (64 - kKnownSlotBits)];
}

// The place of the first byte of eight that is neither a digit nor ";", 8 when all are: each
// byte tested on its own, its high bit the answer, so no byte's borrow reaches the next.
// The first of the eight is the lowest byte of the word.
static_assert(std::endian::native == std::endian::little);
unsigned ParameterBytes(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x80 * kOnes, kLow = 0x7F * kOnes;
  const std::uint64_t d = w ^ (0x30 * kOnes);  // a digit becomes 0 to 9
  const std::uint64_t digit = ~(((d & kLow) | kHigh) - 10 * kOnes) & ~d & kHigh;
  const std::uint64_t s = w ^ (0x3B * kOnes);  // ";" becomes 0
  const std::uint64_t separator = ~((((s & kLow) + kLow) | s)) & kHigh;
  const std::uint64_t other = ~(digit | separator) & kHigh;
  return other == 0 ? 8 : static_cast<unsigned>(std::countr_zero(other)) / 8;
}

// A sequence that lies whole in [at, end), its "ESC [" passed: its parameters and its final
// taken at once, a colour sequence, the commonest of ANSI art, worked out as it is read. Where
// the sequence goes on past the end, nothing is done: nullptr.
// The eight bytes after "ESC [" as a known colour sequence's key: its parameters and final
// "m", the bytes behind them masked off; 0 when they are no colour sequence of at most seven
// parameter bytes. Its length then goes in length.
inline std::uint64_t ColourKey(const char* at, unsigned& length) {
  std::uint64_t w = 0;
  std::memcpy(&w, at, sizeof w);
  length = ParameterBytes(w);
  if (length == 8 || at[length] != 'm') return 0;
  return length == 7 ? w : w & ((std::uint64_t{1} << (8 * (length + 1))) - 1);
}

const char* TakeSequence(const char* at, const char* end) {
  // A colour sequence of at most seven parameter bytes seen before: its op at once.
  std::uint64_t known = 0;
  if (end - at >= 8) {
    unsigned length = 0;
    known = ColourKey(at, length);
    if (known != 0) {
      const KnownSequence& slot = KnownSlot(known);
      if (slot.bytes == known) {
        plat::SetTextAttr(
            static_cast<std::uint8_t>((plat::TextAttr() & slot.op.keep) | slot.op.set));
        return at + length + 1;
      }
    }
  }
  std::uint8_t attr = plat::TextAttr();
  // Saturated at kNoAttributeCode: from there on, more digits make no other code.
  unsigned value = 0;
  const char* final = at;
  for (;; ++final) {
    if (final == end) return nullptr;
    const auto c = static_cast<std::uint8_t>(*final);
    const ParameterKind kind = kParameterKinds.of[c];
    if (kind == kDigitByte) {
      value = std::min(value * 10 + (c - '0'), kNoAttributeCode);
    } else if (kind == kSeparatorByte) {
      attr = ApplyCode(attr, value);
      value = 0;
    } else {
      break;
    }
  }
  // As the stored parameters are: cut at their 255 characters. A ";" ends a parameter, so a
  // last one follows only a digit; none at all is a 0.
  const std::size_t length = static_cast<std::size_t>(final - at);
  if (*final == 'm' && length <= String::kMax) {
    if (length == 0 || final[-1] != ';') attr = ApplyCode(attr, value);
    plat::SetTextAttr(attr);
    AttributeOp op;
    if (known != 0 && ComposedOp(std::string_view(at, length), op)) KnownSlot(known) = {known, op};
    return final + 1;
  }
  // In the normal state no parameters are stored, so there are none to empty afterwards.
  gSource = std::string_view(at, std::min<std::size_t>(length, String::kMax));
  gTaken = 0;
  RunFinal(static_cast<std::uint8_t>(*final));
  gAnsi.state = AnsiStateKind::kNormal;
  EmptyParameters();
  return final + 1;
}

// The first p glyphs of the eight bytes in w (the first in the lowest byte) go into cells[0, p)
// in attr, four cells to a word; the cells behind them keep what they hold.
inline void PutGlyphs(plat::Cell* cells, std::uint64_t w, unsigned p, std::uint8_t attr) {
  static_assert(sizeof(plat::Cell) == 2 && offsetof(plat::Cell, ch) == 0);
  const std::uint64_t attrs = attr * 0x0100010001000100u;
  for (unsigned half = 0; half < 2 && p > 4 * half; ++half) {
    std::uint64_t chars = (w >> (32 * half)) & 0xFFFFFFFFu;
    chars = (chars | (chars << 16)) & 0x0000FFFF0000FFFFu;
    chars = (chars | (chars << 8)) & 0x00FF00FF00FF00FFu;
    const unsigned n = p - 4 * half;
    const std::uint64_t keep = n >= 4 ? 0 : ~std::uint64_t{0} << (16 * n);
    std::uint64_t four = 0;
    std::memcpy(&four, cells + 4 * half, sizeof four);
    four = (four & keep) | ((chars | attrs) & ~keep);
    std::memcpy(static_cast<void*>(cells + 4 * half), &four, sizeof four);
  }
}

// The commonest bytes of a screen, for a console no hook follows: glyphs, CR, LF and colour
// sequences seen before, with the cursor, attribute and row held here and put back once at the
// end. Returns where it stopped: the end, or a byte for the general path (another control
// byte, a sequence not yet known or not whole in the run, the last cell of the screen, the
// cursor beyond the last column).
const char* WriteUnfollowed(const char* at, const char* const end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  plat::Console& c = plat::gConsole;
  const int left = c.winLeft, right = c.winRight, bottom = c.winBottom;
  // The window's row 25 and column 80 are the screen's only when it starts at the top left.
  const int lastRow = left == 1 && c.winTop == 1 ? kMaxRow : 0;
  int x = c.curX, y = c.curY;
  std::uint8_t attr = c.attr;
  plat::Cell* row = c.cells[y - 1];
  const char* const start = at;
  // A new line at the window's bottom scrolls it, blank in the attribute of the moment.
  const auto lineFeed = [&] {
    if (y < bottom) {
      row = c.cells[y++];
      return;
    }
    c.curX = x;
    c.curY = y;
    c.attr = attr;
    plat::TeletypeWrite(0x0A);
    row = c.cells[y - 1];
  };
  while (at < end) {
    // A colour sequence first: in art, one follows nearly every run of glyphs.
    if (*at == 0x1B) {
      if (end - at < 10 || at[1] != '[') break;
      // Parameters never have bit 6 set; every final has: the first such byte ends the key.
      // A key with anything but digits and ";" before an "m" is never among the known ones.
      std::uint64_t w = 0;
      std::memcpy(&w, at + 2, sizeof w);
      const std::uint64_t finals = w & (0x40 * kOnes);
      if (finals == 0) break;
      const unsigned length = static_cast<unsigned>(std::countr_zero(finals)) / 8;
      const std::uint64_t key = w & (~std::uint64_t{0} >> (56 - 8 * length));
      const KnownSequence& slot = KnownSlot(key);
      if (slot.bytes != key) break;
      attr = static_cast<std::uint8_t>((attr & slot.op.keep) | slot.op.set);
      at += 3 + length;
      continue;
    }
    // Eight bytes at once while the row has room for them short of its last cell: the glyphs
    // before the first byte below 32 (the few glyphs down there take the path below).
    if (end - at >= 8 && x + 8 <= right) {
      std::uint64_t w = 0;
      std::memcpy(&w, at, sizeof w);
      const std::uint64_t low = (w - 0x20 * kOnes) & ~w & (0x80 * kOnes);
      const unsigned p = low == 0 ? 8 : static_cast<unsigned>(std::countr_zero(low)) / 8;
      if (p != 0) {
        PutGlyphs(row + x - 1, w, p, attr);
        x += static_cast<int>(p);
        at += p;
        continue;
      }
    }
    const auto b = static_cast<std::uint8_t>(*at);
    if (kGlyph.of[b]) {
      if (x > kMaxColumn || (x == kMaxColumn && y == lastRow)) break;
      row[x - 1] = plat::Cell{b, attr};
      ++at;
      if (++x > right) {
        x = left;
        lineFeed();
      }
    } else if (b == 0x0D) {
      x = left;
      ++at;
    } else if (b == 0x0A) {
      lineFeed();
      ++at;
    } else {
      break;
    }
  }
  c.curX = x;
  c.curY = y;
  c.attr = attr;
  if (at != start) ++c.generation;
  return at;
}

// --- what a long text scrolls away -----------------------------------------------------------
// Where a long text puts the cursor in the window's first column (a CR) and then scrolls the
// window through twice over with nothing that moves the cursor up, saves or restores it, the
// console it leaves does not depend on what came before that CR but the attribute, nor on the
// row the cursor stood on: interpreting from there, the cursor on the window's bottom row and
// the attribute as the colour sequences before the CR left it, ends in the same console. A
// screen file many times the screen's height is shown so, without working out what scrolls off.

// After such a byte the interpreter is in its normal state, whatever state it was in before.
constexpr bool LeavesNormal(char b) {
  return b != 0x1B && b != '[' && !IsDigit(b) && b != ';';
}

// Whether text[i] may be the final of a sequence: it follows "ESC [" or a parameter.
bool MayBeFinal(std::string_view text, std::size_t i) {
  return i > 0 && (text[i - 1] == '[' || IsDigit(text[i - 1]) || text[i - 1] == ';');
}

std::size_t Place(std::string_view text, const void* hit) {
  return static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

// The place of the last byte of text that may be a final of one of finals; npos when none.
std::size_t LastPossibleFinal(std::string_view text, std::string_view finals) {
  std::size_t last = std::string_view::npos;
  for (const char f : finals) {
    for (std::size_t i = text.size(); i > 0;) {
      const void* hit = memrchr(text.data(), f, i);
      if (hit == nullptr) break;
      i = Place(text, hit);
      if (MayBeFinal(text, i)) {
        if (last == std::string_view::npos || i > last) last = i;
        break;
      }
    }
  }
  return last;
}

// A whole sequence from its "ESC [" at text[at]: its parameters and the place of its final;
// false when it does not end inside text or its parameters are longer than those kept.
bool SequenceAt(std::string_view text, std::size_t at, std::string_view& params,
                std::size_t& final) {
  std::size_t i = at + 2;
  while (i < text.size() && kParameterKinds.of[static_cast<std::uint8_t>(text[i])] != kFinalByte)
    ++i;
  if (i >= text.size() || i - (at + 2) > String::kMax) return false;
  params = text.substr(at + 2, i - (at + 2));
  final = i;
  return true;
}

// The attribute the interpreter has at text[at], worked out from the last colour sequence
// before it that sets every bit (a 0 among its codes); false when none lies within reach or a
// sequence is still open at text[at], which is then no byte of its own.
bool AttributeAt(std::string_view text, std::size_t at, std::uint8_t& attr) {
  constexpr std::size_t kReach = 4096;
  const std::size_t lowest = at > kReach ? at - kReach : 0;
  std::size_t reset = std::string_view::npos, from = 0;
  for (std::size_t i = at; i > lowest && reset == std::string_view::npos;) {
    const void* hit = memrchr(text.data() + lowest, 0x1B, i - lowest);
    if (hit == nullptr) break;
    i = Place(text, hit);
    std::string_view params;
    std::size_t final = 0;
    AttributeOp op;
    // Only an ESC after a byte that leaves the normal state surely starts a sequence.
    if ((i == 0 || LeavesNormal(text[i - 1])) && i + 1 < at && text[i + 1] == '[' &&
        SequenceAt(text.substr(0, at), i, params, final) && text[final] == 'm' &&
        (params.empty() || ComposedOp(params, op)) && (params.empty() || op.keep == 0)) {
      reset = i;
      from = final + 1;
      attr = AttributeAfter(0, params);  // the same from any attribute
    }
  }
  if (reset == std::string_view::npos) return false;
  // From a place in the normal state every ESC up to at starts a sequence or is passed over.
  for (std::size_t i = from; i < at;) {
    const void* hit = std::memchr(text.data() + i, 0x1B, at - i);
    if (hit == nullptr) break;
    i = Place(text, hit);
    if (i + 1 >= at) return false;
    if (text[i + 1] != '[') {
      i += 2;  // the byte after a lone ESC is taken with it
      continue;
    }
    std::string_view params;
    std::size_t final = 0;
    if (!SequenceAt(text.substr(0, at), i, params, final)) return false;
    if (text[final] == 'm') attr = AttributeAfter(attr, params);
    i = final + 1;
  }
  return true;
}

// The last CR in text[from, ...) that the interpreter takes as a CR and that needed line feeds
// follow, each after a byte that leaves the normal state; none: at 0.
AnsiFreshStart LastFreshStart(std::string_view text, std::size_t from, std::size_t needed) {
  std::size_t lines = 0, at = text.size();
  while (lines < needed) {
    const void* hit = memrchr(text.data() + from, '\n', at - from);
    if (hit == nullptr) return {};
    at = Place(text, hit);
    if (at > 0 && LeavesNormal(text[at - 1])) ++lines;
  }
  for (int tries = 0; tries < 8 && at > from; ++tries) {
    const void* hit = memrchr(text.data() + from, '\r', at - from);
    if (hit == nullptr) return {};
    at = Place(text, hit);
    AnsiFreshStart fresh{at + 1, 0};
    if (AttributeAt(text, at, fresh.attr)) return fresh;
  }
  return {};
}

// Where interpreting text may start instead of at its beginning, and the attribute there.
AnsiFreshStart ScrolledAway(std::string_view text) {
  const plat::Console& c = plat::gConsole;
  // A shorter text is not worth the looking.
  constexpr std::size_t kLongText = 2048;
  if (text.size() < kLongText || gAnsi.state != AnsiStateKind::kNormal || plat::TeletypeFollowed())
    return {};
  // The last cell of the screen keeps its glyph only on the bottom row: the row the cursor
  // stands on would matter. Any other window was set, and the console shows the full screen.
  if (c.winLeft == 1 && c.winTop == 1 && c.winBottom == kMaxRow) return {};
  // Saving the cursor, and a bell, leave a trace that no scrolling takes away.
  if (LastPossibleFinal(text, "s") != std::string_view::npos ||
      std::memchr(text.data(), 0x07, text.size()) != nullptr)
    return {};
  // Two window heights of line feeds, each after a byte that leaves the normal state, and
  // before them the last CR the interpreter takes as a CR; none of those moves may follow it.
  const auto needed = static_cast<std::size_t>(2 * (c.winBottom - c.winTop + 1) - 1);
  std::size_t from = 0;
  for (int tries = 0; tries < 4; ++tries) {
    const AnsiFreshStart fresh = LastFreshStart(text, from, needed);
    if (fresh.at == 0) return {};
    const std::size_t moves = LastPossibleFinal(text.substr(fresh.at), "AHfu");
    if (moves == std::string_view::npos) return fresh;
    from = fresh.at + moves + 1;
  }
  return {};
}

// A run that starts inside a sequence, as a screen's pieces may: that sequence first, a byte at
// a time. How many bytes it took.
std::size_t FinishSequence(std::string_view text) {
  std::size_t n = 0;
  for (; n < text.size() && gAnsi.state != AnsiStateKind::kNormal; ++n)
    LocalAnsiWrite(static_cast<std::uint8_t>(text[n]));
  return n;
}

void WriteRun(std::string_view text);

}  // namespace

void AnsiStartAfresh(std::uint8_t attr) {
  plat::Console& c = plat::gConsole;
  c.curX = c.winLeft;
  c.curY = c.winBottom;
  plat::SetTextAttr(attr);
}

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
  text.remove_prefix(FinishSequence(text));
  if (const AnsiFreshStart fresh = ScrolledAway(text); fresh.at != 0) {
    AnsiStartAfresh(fresh.attr);
    text.remove_prefix(fresh.at);
  }
  WriteRun(text);
}

AnsiFreshStart LocalAnsiWriteLeavingTail(std::string_view text) {
  const std::size_t led = FinishSequence(text);
  text.remove_prefix(led);
  if (const AnsiFreshStart fresh = ScrolledAway(text); fresh.at != 0)
    return {led + fresh.at, fresh.attr};
  WriteRun(text);
  return {led + text.size(), 0};
}

namespace {

// The run loop, from the normal state or not.
void WriteRun(std::string_view text) {
  const char* at = text.data();
  const char* const end = at + text.size();
  const bool followed = plat::TeletypeFollowed();
  while (at < end) {
    if (gAnsi.state == AnsiStateKind::kNormal) {
      if (!followed) {
        at = WriteUnfollowed(at, end);
        if (at == end) break;
      }
      if (kGlyph(*at)) {
        if (followed) {
          at = WriteFollowedGlyphs(at, end);
        } else {
          WriteCharacter(static_cast<std::uint8_t>(*at++));
        }
        continue;
      }
      if (*at == 0x1B && end - at > 2 && at[1] == '[') {
        if (const char* next = TakeSequence(at + 2, end)) {
          at = next;
          continue;
        }
      }
    }
    LocalAnsiWrite(static_cast<std::uint8_t>(*at++));
  }
}

}  // namespace

void ResetAnsi() {
  gAnsi = AnsiInterpreter{};
  gTaken = 0;
  std::fill(std::begin(gKnown), std::end(gKnown), KnownSequence{});
}

namespace {
[[maybe_unused]] const bool kResetRegistered = plat::RegisterReset(plat::kResetLayers, ResetAnsi);
}  // namespace
