/*
 * Splits bytes into text and sequences by a state kept in the caller's interpreter, so a sequence
 * may span calls; the text collected up to its final is then turned into numbers.
 */
#include "term/ansi_parse.h"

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
      // Even an ESC counts as a final here: it ends the open sequence and starts no new one.
      return AnsiByte::kFinal;
  }
  return AnsiByte::kText;
}

void ParseParameters(std::string_view text, AnsiParameters& params) {
  text = text.substr(0, String::kMax);
  AnsiParameterReader reader{params};
  for (const char c : text) {
    if (c == ';') {
      reader.Separator();
    } else {
      reader.Digit(c);
    }
  }
  // "1;" gives one parameter, ";5" gives 0 and 5, and empty text gives none.
  reader.End(!text.empty() && text.back() != ';');
}
