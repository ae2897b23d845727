// The parser of the local ANSI interpreter: it splits the bytes sent to the caller into text and
// sequences, and reads a sequence's parameters into numbers. It carries nothing out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/text.h"

enum class AnsiStateKind : std::uint8_t { kNormal, kEscape, kSequence };

// Where the parser stands between two bytes, and what the handlers keep.
struct AnsiInterpreter {
  AnsiStateKind state = AnsiStateKind::kNormal;
  String params;  // digits and ';' only
  std::uint8_t savedX = 0, savedY = 0;
};

// A parameter saturates here; nothing on an 80x25 screen needs more.
constexpr int kMaxAnsiParameter = 32767;

// A sequence's parameters: the numbers between its ";"s, each saturated at kMaxAnsiParameter; an
// empty one is 0, a ";" at the end ends the last one (none follows it), and no parameter text at
// all is no parameter. Only the first String::kMax bytes of parameter text are read, as only as
// many are stored when the bytes come one by one.
struct AnsiParameters {
  static constexpr std::size_t kMost = String::kMax + 1;
  std::size_t count = 0;
  std::uint16_t value[kMost];  // [0, count) are set
  // The i-th parameter; 0 when there are fewer.
  int operator[](std::size_t i) const { return i < count ? value[i] : 0; }
  // The i-th parameter with 0 (or none) read as 1, as a count or a place is.
  int Count(std::size_t i) const {
    const int n = (*this)[i];
    return n == 0 ? 1 : n;
  }
};

// What one byte is to the parser.
enum class AnsiByte : std::uint8_t {
  kText,   // a byte to write: a glyph or a control
  kTaken,  // a part of an escape or of a sequence still open; nothing to carry out
  kFinal,  // the final of a sequence: its parameters stand in params, to be emptied after it
};
// Takes one byte, moving the parser's state.
AnsiByte ParseByte(AnsiInterpreter& ansi, std::uint8_t b);

// The parameters of a stored parameter text (digits and ';' only).
void ParseParameters(std::string_view text, AnsiParameters& params);

// A sequence read whole from a run.
struct AnsiSequence {
  AnsiParameters params;
  std::size_t length = 0;  // the bytes of its parameter text
  std::uint8_t final = 0;
};

// What each byte is in the parameters of a sequence; every byte but a digit or ";" is a final.
enum AnsiParameterByte : std::uint8_t { kAnsiFinalByte, kAnsiDigitByte, kAnsiSeparatorByte };
struct AnsiParameterBytes {
  AnsiParameterByte of[256];
  constexpr AnsiParameterBytes() : of() {
    for (int b = '0'; b <= '9'; ++b) of[b] = kAnsiDigitByte;
    of[static_cast<int>(';')] = kAnsiSeparatorByte;
  }
  AnsiParameterByte operator()(char c) const { return of[static_cast<std::uint8_t>(c)]; }
};
inline constexpr AnsiParameterBytes kAnsiParameterBytes;

// Reads parameter text into params a byte at a time: each ";" ends a parameter, and End ends
// the text, with a last parameter when one was begun after the last ";". Past the most a
// parameter text can hold, separators are only counted as read.
struct AnsiParameterReader {
  AnsiParameters& params;
  std::size_t count = 0;
  unsigned value = 0;
  void Digit(char c) {
    value = std::min(value * 10 + static_cast<unsigned>(c - '0'),
                     static_cast<unsigned>(kMaxAnsiParameter));
  }
  void Separator() {
    if (count < AnsiParameters::kMost) params.value[count++] = static_cast<std::uint16_t>(value);
    value = 0;
  }
  void End(bool lastBegun) {
    if (lastBegun) Separator();
    params.count = count;
  }
};

// The sequence whose "ESC [" stands just before at, when it ends inside [at, end): read into
// sequence, the place after its final returned; nullptr when it goes on past end. One pass finds
// the final and reads the parameters on the way, inline in the run loop; a parameter text longer
// than is kept is read again, cut.
inline const char* ParseSequence(const char* at, const char* end, AnsiSequence& sequence) {
  AnsiParameterReader reader{sequence.params};
  const char* final = at;
  for (;; ++final) {
    if (final == end) return nullptr;
    const AnsiParameterByte kind = kAnsiParameterBytes(*final);
    if (kind == kAnsiDigitByte) {
      reader.Digit(*final);
    } else if (kind == kAnsiSeparatorByte) {
      reader.Separator();
    } else {
      break;
    }
  }
  sequence.length = static_cast<std::size_t>(final - at);
  sequence.final = static_cast<std::uint8_t>(*final);
  if (sequence.length > String::kMax) {
    ParseParameters(std::string_view(at, sequence.length), sequence.params);
  } else {
    reader.End(sequence.length != 0 && final[-1] != ';');
  }
  return final + 1;
}
