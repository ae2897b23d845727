// What every call that a caller-ID source reports must come to, whatever bytes it came from:
// bounded fields, a capture line of the door's shape whose value the door's own reader takes
// back unchanged and classifies as meant, and log text without a control byte.
#pragma once

#include <string>

#include "fuzz_support.h"
#include "screening/capture.h"
#include "support/capture_line.h"
#include "tools/capture/caller_id.h"

// Printable ASCII alone passes, 20h to 7Eh, and so does an empty text. Bytes from 80h up fail
// whether char is signed (negative, so below 20h) or unsigned (above 7Eh).
inline void CheckPrintable(const std::string& text, const char* what) {
  for (char c : text) Require(c >= 0x20 && c < 0x7F, what);
}

// Takes one call the whole way round: field sizes, the number's kind and value, the line written
// from them, then the door's decoding and classing, judged against the kind found at the start.
inline void CheckCall(const capture::CallerIdCall& call) {
  Require(call.line.size() <= capture::kMaxField, "the line is bounded");
  Require(call.number.size() <= capture::kMaxField + 1, "the number is bounded");
  Require(call.name.size() <= capture::kMaxField, "the name is bounded");
  Require(call.date.size() <= capture::kMaxField && call.time.size() <= capture::kMaxField,
          "date and time are bounded");
  CheckPrintable(capture::Printable(call.line), "a line label as shown");
  CheckPrintable(capture::Printable(call.number), "a number as shown");
  CheckPrintable(capture::Printable(call.name), "a name as shown");

  const capture::CallerNumber number = capture::ReadCallerNumber(call.number);
  const std::string value = capture::NumberValue(number);
  const std::string line = capture::CaptureLine(call, number, "0321", "1405");
  // 33 is the length with an empty value: 31 characters of labels, date and time, then CR LF. The
  // size is tested first because on a line under two characters size() - 2 would wrap and
  // compare() would throw.
  Require(line.size() >= 33 && line.compare(line.size() - 2, 2, "\r\n") == 0,
          "the capture is one line ending in CR LF");
  const std::string text = line.substr(0, line.size() - 2);
  CheckPrintable(text, "the capture holds no control byte");
  // The labels fix the columns: date at 7 to 10, time at 19 to 22, third '=' at 29, value from 31.
  Require(text.compare(0, 7, "DATE = ") == 0 && text.compare(11, 8, " TIME = ") == 0 &&
              text.compare(23, 8, " NMBR = ") == 0,
          "the capture has the door's shape");
  Require(capture::IsMonthDay(text.substr(7, 4)) && capture::IsHourMinute(text.substr(19, 4)),
          "the capture's date and time are real");
  RequireSame(DecodeCaptureValue(text).view(), value, "the door reads back the value written");

  String formatted;
  const CaptureResult door = ClassifyCapture(value, formatted);
  switch (number.kind) {
    case capture::NumberKind::kPrivate:
      Require(value == "P" && door == CaptureResult::kPrivate, "private reaches the door so");
      break;
    case capture::NumberKind::kOutOfArea:
      Require(value == "O" && door == CaptureResult::kNoCallerId, "out of area: no caller ID");
      break;
    case capture::NumberKind::kNone:
      Require(value.empty() && door == CaptureResult::kNoCallerId, "none: no caller ID");
      break;
    case capture::NumberKind::kNumber:
      Require(!value.empty() && value.size() <= capture::kMaxDigits &&
                  value.find_first_not_of("0123456789") == std::string::npos,
              "a number is digits only");
      // The limit goes by value, not length: 999999 counts as a number, while 000123 reads as 123
      // and does not. The digit check above comes first because std::stoll throws on empty or
      // non-numeric text.
      Require((door == CaptureResult::kNumber) == (std::stoll(value) >= 999999),
              "the door takes a number of six digits or more as one");
      break;
  }
}
