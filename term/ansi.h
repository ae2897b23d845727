// The local ANSI interpreter: makes the console show what an ANSI terminal shows for the
// bytes the door sends the caller.
#pragma once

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
