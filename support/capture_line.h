// The capture line the modem side writes for each call and the door reads back:
//   DATE = MMDD TIME = HHMM NMBR = <value>
// written here and read here, so that the writer and the reader cannot drift apart.
#pragma once

#include <string>
#include <string_view>

#include "support/text.h"

// The line for a call, CR LF included. The value goes last, with nothing after it but the line
// end, since the reader takes everything after the third "=" but one as the value.
std::string EncodeCaptureLine(std::string_view mmdd, std::string_view hhmm, std::string_view value);

// The value of a capture line: what follows the character after its third "=" (empty when the
// line has fewer than three).
String DecodeCaptureValue(std::string_view line);
