// The local ANSI interpreter: makes the console show what an ANSI terminal shows for the
// bytes the door sends the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/text.h"

enum class AnsiStateKind : std::uint8_t { kNormal, kEscape, kSequence };

struct AnsiInterpreter {
  AnsiStateKind state = AnsiStateKind::kNormal;
  String params;  // digits and ';' only
  std::uint8_t savedX = 0, savedY = 0;
};
extern AnsiInterpreter gAnsi;

void LocalAnsiWrite(std::uint8_t b);
// The same for each byte of a run, in order.
void LocalAnsiWrite(std::string_view text);
void ResetAnsi();

// A place in a long text from which interpreting it ends in the same console as from its
// start, as AnsiStartAfresh(attr) leaves it: what lies before is scrolled away.
struct AnsiFreshStart {
  std::size_t at = 0;
  std::uint8_t attr = 0;
};
// Interprets text but for a tail that text still to come may scroll away: returns where that
// tail starts, to be taken up from AnsiStartAfresh(attr) with what follows; at is text.size()
// when all of it was interpreted.
AnsiFreshStart LocalAnsiWriteLeavingTail(std::string_view text);
// The cursor in the window's first column on its bottom row, the attribute attr.
void AnsiStartAfresh(std::uint8_t attr);
