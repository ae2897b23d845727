/*
 * Joins date, time and value into one labelled line, and finds the value again by counting equals
 * signs.
 */
#include "support/capture_line.h"

std::string EncodeCaptureLine(std::string_view mmdd, std::string_view hhmm,
                              std::string_view value) {
  std::string line = "DATE = ";
  line += mmdd;
  line += " TIME = ";
  line += hhmm;
  line += " NMBR = ";
  line += value;
  line += "\r\n";
  return line;
}

String DecodeCaptureValue(std::string_view line) {
  int seen = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '=' || ++seen < 3) continue;
    // The character right after the third "=" (normally a blank) is skipped.
    const std::size_t start = i + 2;
    // With a four-character date and time, the third "=" is at index 29 and the value starts at
    // 31.
    return start < line.size() ? String(line.substr(start)) : String();
  }
  return String();
}
