#include "term/ansi_parse.h"

#include <algorithm>

namespace {

// Reads parameter text a byte at a time into params; the last parameter is ended by Finish.
struct ParameterReader {
  AnsiParameters& params;
  unsigned value = 0;
  bool open = false;  // digits (or nothing) since the last ";", not yet a parameter

  void Take(char c) {
    if (kAnsiParameterBytes(c) == kAnsiSeparatorByte) {
      params.value[params.count++] = static_cast<std::uint16_t>(value);
      value = 0;
      open = false;
      return;
    }
    value = std::min(value * 10 + static_cast<unsigned>(c - '0'),
                     static_cast<unsigned>(kMaxAnsiParameter));
    open = true;
  }
  void Finish() {
    if (open) params.value[params.count++] = static_cast<std::uint16_t>(value);
  }
};

}  // namespace

AnsiByte ParseByte(AnsiInterpreter& ansi, std::uint8_t b) {
  switch (ansi.state) {
    case AnsiStateKind::kNormal:
      if (b != 0x1B) return AnsiByte::kText;
      ansi.state = AnsiStateKind::kEscape;
      return AnsiByte::kTaken;
    case AnsiStateKind::kEscape:
      // Only "ESC [" starts a sequence; any other byte after an ESC is dropped with it.
      if (b == '[') {
        ansi.state = AnsiStateKind::kSequence;
        ansi.params.assign(std::string_view());
      } else {
        ansi.state = AnsiStateKind::kNormal;
      }
      return AnsiByte::kTaken;
    case AnsiStateKind::kSequence:
      if (kAnsiParameterBytes(static_cast<char>(b)) != kAnsiFinalByte) {
        ansi.params += static_cast<char>(b);  // cut at the text's 255 characters
        return AnsiByte::kTaken;
      }
      ansi.state = AnsiStateKind::kNormal;
      return AnsiByte::kFinal;
  }
  return AnsiByte::kText;
}

void ParseParameters(std::string_view text, AnsiParameters& params) {
  params.count = 0;
  ParameterReader reader{params};
  for (const char c : text.substr(0, String::kMax)) reader.Take(c);
  reader.Finish();
}

const char* ParseSequence(const char* at, const char* end, AnsiSequence& sequence) {
  sequence.params.count = 0;
  ParameterReader reader{sequence.params};
  const char* final = at;
  for (; final != end && kAnsiParameterBytes(*final) != kAnsiFinalByte; ++final)
    if (final - at < static_cast<std::ptrdiff_t>(String::kMax)) reader.Take(*final);
  if (final == end) return nullptr;
  reader.Finish();
  sequence.length = static_cast<std::size_t>(final - at);
  sequence.final = static_cast<std::uint8_t>(*final);
  return final + 1;
}
