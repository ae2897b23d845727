// The caller-ID capture file and the house layout of telephone numbers.
#pragma once

#include <string_view>

#include "support/text.h"

enum class CaptureResult { kPrivate, kNoCallerId, kNumber };

// The value of a capture line: what follows the character after its third "=" (empty when the
// line has fewer than three).
String CaptureValue(std::string_view line);
// The class of a value; for a number, number becomes its last seven characters formatted.
CaptureResult ClassifyCapture(std::string_view value, String& number);

// Reads captureFile and classifies it; capturedNumber gets the value, formatted for a number.
// A missing file ends the program with exit code 0.
CaptureResult CaptureCallerId();

// Lays number out by numberTemplate and puts areaCode in front where the rules say so.
void FormatNumber(String& number);
// The same from number into out, which may be number itself; nothing is allocated, so a list
// of a million numbers is laid out at the cost of the layout alone.
void FormatNumberInto(std::string_view number, String& out);
