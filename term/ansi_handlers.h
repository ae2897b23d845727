// What the local ANSI interpreter does for each final byte of a sequence: one handler per
// final, each given the sequence's parameters, registered in one table.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "term/ansi_parse.h"

// What a sequence leaves of the cursor that scrolling the window through does not take away.
enum class AnsiCursorTrace : std::uint8_t {
  kNone,    // moves it down or along its row at most, or homes it with a clear
  kPlaces,  // may put it on a row above where it stands
  kSaves,   // keeps its place for later
};

struct AnsiHandler {
  char final;
  void (*run)(const AnsiParameters& params);
  AnsiCursorTrace trace;
};

// Every final the interpreter carries out; a sequence with any other final is dropped.
std::span<const AnsiHandler> AnsiHandlers();
// The finals of the handlers that leave this trace.
std::string_view AnsiFinalsLeaving(AnsiCursorTrace trace);

// Carries out a sequence with this final and these parameters.
void RunAnsiSequence(std::uint8_t final, const AnsiParameters& params);
