#include "screening/capture.h"

#include <algorithm>
#include <cstring>

#include "platform/exit_codes.h"
#include "platform/fileinfo.h"
#include "platform/halt.h"
#include "screening/config.h"
#include "screening/state.h"
#include "support/capture_line.h"
#include "support/fileaccess.h"
#include "support/textfile.h"
#include "term/output.h"
#include "term/pipe.h"

namespace {

// Below this a capture holds no usable number; 999999 itself is one.
constexpr std::int64_t kSmallestNumber = 999999;

// The numeric reading of a capture. A ten-digit number beyond the 32-bit range (every area
// code from 215 on) is still a telephone number, so a plain decimal number that TextToLong
// cannot hold is read in 64 bits instead of as 0, which would drop a genuine caller's line.
std::int64_t CaptureReading(std::string_view value) {
  if (std::int32_t n = TextToLong(value)) return n;
  std::size_t i = value.find_first_not_of(' ');
  if (i == std::string_view::npos) return 0;
  bool negative = value[i] == '-';
  if (value[i] == '+' || value[i] == '-') ++i;
  if (i == value.size() || value.size() - i > 18) return 0;
  std::int64_t n = 0;
  for (; i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') return 0;
    n = n * 10 + (value[i] - '0');
  }
  return negative ? -n : n;
}

}  // namespace

CaptureResult ClassifyCapture(std::string_view value, String& number) {
  number = value;
  if (value == "P" || value == "p") return CaptureResult::kPrivate;
  if (CaptureReading(value) < kSmallestNumber) return CaptureResult::kNoCallerId;
  number = value.size() > 7 ? value.substr(value.size() - 7) : value;
  FormatNumber(number);
  return CaptureResult::kNumber;
}

bool CaptureIsStale(std::string_view path, std::int64_t& minutes) {
  const std::int64_t window = ScreeningConfig.options.captureMaxAge * 60;
  std::int64_t age = 0;
  if (window == 0 || !plat::SecondsSinceWritten(path, age)) return false;
  // One written "later" than now by more than the window is no fresher: the clock went back.
  minutes = age / 60;
  return age > window || age < -window;
}

CaptureResult CaptureCallerId() {
  const Text<60>& path = ScreeningConfig.captureFile;
  std::int64_t minutes = 0;
  if (!FileThere(path)) {
    ClearScreen();
    OutPipeLnForSysop(String("|03u|11nable to find |07") + path + "|11!\r\n");
    Beep();
    plat::Halt(kExitNormal);
  }
  TextFile f;
  AssignText(f, path);
  OpenForReadRetry(f);
  String line = TextReadLine(f, 255);
  TextClose(f);
  // Another call's number is no number for this one: an old capture is taken as missing. It
  // is looked at once opened, so that a capture that is no file is refused as such first.
  if (CaptureIsStale(path.view(), minutes)) {
    ClearScreen();
    OutPipeLnForSysop(String("|03t|11he capture |07") + path + "|11 is " + std::to_string(minutes) +
                      (minutes == 1 ? " minute" : " minutes") + " old: it is another call's!\r\n");
    Beep();
    plat::Halt(kExitNormal);
  }
  SetColors(15, 0);
  return ClassifyCapture(DecodeCaptureValue(line), ScreeningState.capturedNumber);
}

void FormatNumber(String& number) {
  FormatNumberInto(number.view(), number);
}

void FormatNumberInto(std::string_view number, String& out) {
  const Text<15>& tmpl = ScreeningConfig.numberTemplate;
  const String& area = ScreeningConfig.areaCode;

  std::size_t places = 0;
  for (std::size_t i = 0; i < tmpl.size(); ++i)
    if (tmpl[i] != '-') ++places;

  // The number, filled with zeros in front to the template's places, then a "-" inserted at
  // each of the template's own positions (a longer number keeps its surplus), cut at 255.
  number = number.substr(0, std::min(number.size(), String::kMax));
  char s[String::kMax + Text<15>::kMax + 1];
  std::size_t n = 0;
  if (number.size() < places) {
    n = places - number.size();
    std::memset(s, '0', n);
  }
  std::memcpy(s + n, number.data(), number.size());
  n += number.size();
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] != '-') continue;
    const std::size_t at = i < n ? i : n;
    std::memmove(s + at + 1, s + at, n - at);
    s[at] = '-';
    if (++n > String::kMax) n = String::kMax;
  }

  SetColors(15, 0);
  const std::string_view laid(s, n);
  const std::uint16_t value = static_cast<std::uint16_t>(TextToLong(laid));
  if (value != 0) {
    out = laid;
  } else if (n <= area.size()) {
    out = area;
  } else {
    out = area;
    out += laid.substr(area.size());
  }
}
