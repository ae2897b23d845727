// The local ANSI interpreter: makes the console show what an ANSI terminal shows for the
// bytes the door sends the caller. Its parser, handlers, colour sequences and the analysis of
// what a long text scrolls away have headers of their own beside this one.
#pragma once

#include <cstdint>
#include <string_view>

#include "term/ansi_parse.h"
#include "term/ansi_scroll.h"

extern AnsiInterpreter gAnsi;

void LocalAnsiWrite(std::uint8_t b);
// The same for each byte of a run, in order.
void LocalAnsiWrite(std::string_view text);
void ResetAnsi();

// Interprets text but for a tail that text still to come may scroll away: returns where that
// tail starts, to be taken up from AnsiStartAfresh(attr) with what follows; at is text.size()
// when all of it was interpreted.
AnsiFreshStart LocalAnsiWriteLeavingTail(std::string_view text);
// The cursor in the window's first column on its bottom row, the attribute attr.
void AnsiStartAfresh(std::uint8_t attr);
