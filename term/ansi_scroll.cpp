// Where a long text puts the cursor in the window's first column (a CR) and then scrolls the
// window through twice over with nothing that moves the cursor up, saves or restores it, the
// console it leaves does not depend on what came before that CR but the attribute, nor on the
// row the cursor stood on: interpreting from there, the cursor on the window's bottom row and
// the attribute as the colour sequences before the CR left it, ends in the same console. A
// screen file many times the screen's height is shown so, without working out what scrolls off.
#include "term/ansi_scroll.h"

#include <cstring>

#include "platform/console.h"
#include "term/ansi_colour.h"
#include "term/ansi_handlers.h"
#include "term/ansi_parse.h"

namespace {

constexpr bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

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

// A whole sequence from its "ESC [" at text[at], read; the place of its final, or npos when it
// does not end inside text or its parameters are longer than those kept.
std::size_t SequenceAt(std::string_view text, std::size_t at, AnsiSequence& sequence) {
  const char* const begin = text.data() + at + 2;
  const char* const after = ParseSequence(begin, text.data() + text.size(), sequence);
  if (after == nullptr || sequence.length > String::kMax) return std::string_view::npos;
  return Place(text, after) - 1;
}

// The attribute the interpreter has at text[at], worked out from the last colour sequence
// before it that sets every bit (a 0 among its codes); false when none lies within reach or a
// sequence is still open at text[at], which is then no byte of its own.
bool AttributeAt(std::string_view text, std::size_t at, std::uint8_t& attr) {
  constexpr std::size_t kReach = 4096;
  const std::size_t lowest = at > kReach ? at - kReach : 0;
  const std::string_view before = text.substr(0, at);
  AnsiSequence sequence;
  std::size_t reset = std::string_view::npos, from = 0;
  for (std::size_t i = at; i > lowest && reset == std::string_view::npos;) {
    const void* hit = memrchr(text.data() + lowest, 0x1B, i - lowest);
    if (hit == nullptr) break;
    i = Place(text, hit);
    AttributeOp op;
    // Only an ESC after a byte that leaves the normal state surely starts a sequence.
    if ((i > 0 && !LeavesNormal(text[i - 1])) || i + 1 >= at || text[i + 1] != '[') continue;
    const std::size_t final = SequenceAt(before, i, sequence);
    if (final != std::string_view::npos && text[final] == 'm' && ColourOp(sequence.params, op) &&
        op.keep == 0) {
      reset = i;
      from = final + 1;
      attr = op.set;  // the same from any attribute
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
    const std::size_t final = SequenceAt(before, i, sequence);
    if (final == std::string_view::npos) return false;
    if (text[final] == 'm') attr = AttributeAfter(attr, sequence.params);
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

}  // namespace

AnsiFreshStart FindFreshStart(std::string_view text, AnsiWindow window) {
  // A shorter text is not worth the looking.
  constexpr std::size_t kLongText = 2048;
  if (text.size() < kLongText) return {};
  // The last cell of the screen keeps its glyph only on the bottom row: the row the cursor
  // stands on would matter. Any other window was set, and the console shows the full screen.
  if (window.left == 1 && window.top == 1 && window.bottom == plat::kScreenRows) return {};
  // Saving the cursor, and a bell, leave a trace that no scrolling takes away.
  if (LastPossibleFinal(text, AnsiFinalsLeaving(AnsiCursorTrace::kSaves)) !=
          std::string_view::npos ||
      std::memchr(text.data(), 0x07, text.size()) != nullptr)
    return {};
  // Two window heights of line feeds, each after a byte that leaves the normal state, and
  // before them the last CR the interpreter takes as a CR; nothing that places the cursor may
  // follow it.
  const auto needed = static_cast<std::size_t>(2 * (window.bottom - window.top + 1) - 1);
  const std::string_view places = AnsiFinalsLeaving(AnsiCursorTrace::kPlaces);
  std::size_t from = 0;
  for (int tries = 0; tries < 4; ++tries) {
    const AnsiFreshStart fresh = LastFreshStart(text, from, needed);
    if (fresh.at == 0) return {};
    const std::size_t moves = LastPossibleFinal(text.substr(fresh.at), places);
    if (moves == std::string_view::npos) return fresh;
    from = fresh.at + moves + 1;
  }
  return {};
}
