// The caller-ID capture line and FormatNumber on any bytes, with any template and area code:
// the class and the number are those of their rules, and a number stays within 255 characters.
#include <string>

#include "fuzz_support.h"
#include "screening/capture.h"
#include "screening/config.h"
#include "screening/state.h"

namespace {

// The numeric reading of a capture: TextToLong, and a plain decimal number of up to 18 digits
// that TextToLong cannot hold read in 64 bits, so that ten-digit numbers beyond the 32-bit
// range stay numbers.
long long CaptureReading(const std::string& value) {
  if (std::int32_t n = ModelTextToLong(value)) return n;
  std::size_t i = value.find_first_not_of(' ');
  if (i == std::string::npos) return 0;
  const bool negative = value[i] == '-';
  if (value[i] == '+' || value[i] == '-') ++i;
  const std::string digits = value.substr(i);
  if (digits.empty() || digits.size() > 18 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return negative ? -std::stoll(digits) : std::stoll(digits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InScratch here;
  FuzzInput in(data, size);
  const std::string tmpl = in.Text(15);
  const std::string area = in.Text(40);
  const std::string number = in.Text(255);
  const std::string bytes = in.Rest();
  FuzzReset();
  ScreeningConfig.numberTemplate = tmpl;
  ScreeningConfig.areaCode = area;

  // FormatNumber on its own.
  String formatted(std::string_view{number});
  FormatNumber(formatted);
  RequireSame(formatted.view(), ModelFormatNumber(number, tmpl, area), "FormatNumber");

  // The capture file.
  ScreeningConfig.captureFile = WriteScratch("CALLERID.TXT", bytes);
  CaptureResult result = CaptureResult::kPrivate;
  Require(RunToEnd([&] { result = CaptureCallerId(); }) == -1, "a capture file is always read");
  const std::vector<std::string> lines = ModelLines(bytes, 255);
  const std::string line = lines.empty() ? "" : lines[0];
  std::string value;
  std::size_t equals = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '=' && ++equals == 3) {
      if (i + 2 < line.size()) value = line.substr(i + 2);
      break;
    }
  }
  const std::string& captured = ScreeningState.capturedNumber.str();
  if (value == "P" || value == "p") {
    Require(result == CaptureResult::kPrivate, "private");
    RequireSame(captured, value, "private: the value as captured");
  } else if (CaptureReading(value) < 999999) {
    Require(result == CaptureResult::kNoCallerId, "no caller ID");
    RequireSame(captured, value, "no caller ID: the value as captured");
  } else {
    const std::string last7 = value.size() > 7 ? value.substr(value.size() - 7) : value;
    Require(result == CaptureResult::kNumber, "a number");
    RequireSame(captured, ModelFormatNumber(last7, tmpl, area), "the number formatted");
  }
  return 0;
}
