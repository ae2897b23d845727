// The caller-ID capture file and the house layout of telephone numbers.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/text.h"

enum class CaptureResult { kPrivate, kNoCallerId, kNumber };

// The class of a value; for a number, number becomes its last seven characters formatted.
CaptureResult ClassifyCapture(std::string_view value, String& number);

// True when the capture at path was written longer ago than CAPTURE_MAX_AGE allows (or that
// much "later" than now), and so belongs to another call; minutes then tells its age.
bool CaptureIsStale(std::string_view path, std::int64_t& minutes);

// Reads captureFile and classifies it; capturedNumber gets the value, formatted for a number.
// A missing file, or one that is stale, ends the program with exit code 0.
CaptureResult CaptureCallerId();

// Lays number out by numberTemplate and puts areaCode in front where the rules say so.
void FormatNumber(String& number);
// The same from number into out, which may be number itself; nothing is allocated, so a list
// of a million numbers is laid out at the cost of the layout alone.
void FormatNumberInto(std::string_view number, String& out);
