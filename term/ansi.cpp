#include "term/ansi.h"

#include <cstddef>

#include "platform/console.h"
#include "platform/console_run.h"
#include "platform/reset.h"
#include "term/ansi_colour.h"
#include "term/ansi_handlers.h"

AnsiInterpreter gAnsi;

namespace {

// Writes an ordinary byte. In the last cell of the full screen the right edge is widened for
// this one write, so the character stays there instead of wrapping and scrolling the screen.
void WriteCharacter(std::uint8_t b) {
  if (plat::WhereX() == plat::kScreenCols && plat::WhereY() == plat::kScreenRows) {
    plat::SetWindowRight(plat::kScreenCols + 1);
    plat::TeletypeWrite(b);
    plat::SetWindowRight(plat::kScreenCols);
    return;
  }
  plat::TeletypeWrite(b);
}

// A byte of text: TAB and FF are the interpreter's, every other goes to the teletype.
void WriteText(std::uint8_t b) {
  switch (b) {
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

// A sequence that lies whole in [at, end), its "ESC [" passed, taken at once: a kept colour
// sequence by its op, any other read and carried out by its handler. Where the sequence goes on
// past the end, nothing is done: nullptr.
const char* TakeSequence(const char* at, const char* end) {
  AttributeOp op;
  const char* after = nullptr;
  if (end - at >= 8 && KnownColour(at, op, after)) {
    plat::SetTextAttr(ApplyOp(plat::TextAttr(), op));
    return after;
  }
  AnsiSequence sequence;
  after = ParseSequence(at, end, sequence);
  if (after == nullptr) return nullptr;
  // One kept from now on is carried out as a kept one is, by its op.
  if (KeepColour(at, end, sequence, op)) {
    plat::SetTextAttr(ApplyOp(plat::TextAttr(), op));
  } else {
    RunAnsiSequence(sequence.final, sequence.params);
  }
  return after;
}

// A run that starts inside a sequence, as a screen's pieces may: that sequence first, a byte at
// a time. How many bytes it took.
std::size_t FinishSequence(std::string_view text) {
  std::size_t n = 0;
  for (; n < text.size() && gAnsi.state != AnsiStateKind::kNormal; ++n)
    LocalAnsiWrite(static_cast<std::uint8_t>(text[n]));
  return n;
}

// Where the interpreter, in its normal state, may start on text instead of at its beginning.
AnsiFreshStart ScrolledAway(std::string_view text) {
  if (gAnsi.state != AnsiStateKind::kNormal || plat::TeletypeFollowed()) return {};
  const plat::Console& c = plat::gConsole;
  return FindFreshStart(text, {c.winLeft, c.winTop, c.winBottom});
}

// The run loop, from the normal state or not: a sequence that lies whole in the run is taken in
// one step, parameters and final at once; so is a run of glyphs, straight into the cells when no
// hook follows the console; everything else goes byte by byte.
void WriteRun(std::string_view text) {
  const char* at = text.data();
  const char* const end = at + text.size();
  const bool followed = plat::TeletypeFollowed();
  while (at < end) {
    if (gAnsi.state == AnsiStateKind::kNormal) {
      if (!followed) {
        at = plat::WriteGlyphRun(at, end, KnownColourInRun);
        if (at == end) break;
      }
      if (kGlyph(*at)) {
        if (followed) {
          for (; at < end && kGlyph(*at); ++at) WriteCharacter(static_cast<std::uint8_t>(*at));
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

void AnsiStartAfresh(std::uint8_t attr) {
  plat::CursorToBottomLeft();
  plat::SetTextAttr(attr);
}

void LocalAnsiWrite(std::uint8_t b) {
  switch (ParseByte(gAnsi, b)) {
    case AnsiByte::kText:
      WriteText(b);
      break;
    case AnsiByte::kTaken:
      break;
    case AnsiByte::kFinal: {
      AnsiParameters params;
      ParseParameters(gAnsi.params.view(), params);
      gAnsi.params.assign(std::string_view());
      RunAnsiSequence(b, params);
      break;
    }
  }
}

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

void ResetAnsi() {
  gAnsi = AnsiInterpreter{};
  ForgetColours();
}

namespace {
[[maybe_unused]] const bool kResetRegistered = plat::RegisterReset(plat::kResetLayers, ResetAnsi);
}  // namespace
