// The text and number helpers on any text, against their rules: TextToLong, upper case, the
// trims, pipe-code stripping and counting, FitToWidth, RepeatChar and CenterText.
#include "fuzz_support.h"
#include "platform/console.h"
#include "support/text.h"

namespace {

bool IsCodeAt(std::string_view t, std::size_t i) {
  return i + 2 < t.size() && t[i] == '|' && t[i + 2] >= '0' && t[i + 2] <= '9';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint8_t width = in.Byte();
  const std::string text = in.Rest().substr(0, 255);
  const std::string_view t = text;

  const std::int32_t n = TextToLong(t);
  Require(n == ModelTextToLong(t), "TextToLong by its rules");
  Require(TextToLong(LongToText(n)) == n, "a number written reads back");

  const String upper = UpperText(t);
  Require(upper.size() == t.size(), "upper case keeps the length");
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char want = t[i] >= 'a' && t[i] <= 'z' ? static_cast<char>(t[i] - 32) : t[i];
    Require(upper[i] == want, "upper case maps a to z only");
  }

  const std::size_t first = t.find_first_not_of(' ');
  const std::string trimmed =
      first == std::string_view::npos
          ? ""
          : std::string(t.substr(first, t.find_last_not_of(' ') - first + 1));
  Require(TrimSpaces(t).view() == trimmed, "TrimSpaces takes the blanks at both ends");
  Require(FirstWord(t).view() == trimmed.substr(0, trimmed.find(' ')), "FirstWord");

  // Stripping removes codes at each position until none starts there.
  std::string stripped = text;
  for (std::size_t i = 0; i < stripped.size(); ++i)
    while (IsCodeAt(stripped, i)) stripped.erase(i, 3);
  Require(StripPipeCodes(t).view() == stripped, "StripPipeCodes");
  unsigned codes = 0;
  for (std::size_t i = 0; i < t.size(); ++i) codes += IsCodeAt(t, i) ? 3 : 0;
  Require(PipeCodeLength(t) == std::min(codes, 255u), "PipeCodeLength");

  const String fitted = FitToWidth(t, width);
  Require(fitted.size() <= 255, "FitToWidth stays a text");
  if (codes == 0 && width <= 255) {
    // Without codes, the result is the text cut or padded to the width.
    std::string want = text.substr(0, width);
    want.resize(width, ' ');
    Require(fitted.view() == want, "FitToWidth of a text without codes");
  }
  Require(RepeatChar(static_cast<char>(width), width).view() ==
              std::string(width, static_cast<char>(width)),
          "RepeatChar");

  // Centred in a full-width window: the padding of its rule, and the text after it.
  plat::ConsoleReset();
  const String centred = CenterText(t);
  const int padding = 79 / 2 - static_cast<int>(StripPipeCodes(t).size()) / 2 - 1;
  const std::size_t pad = padding >= 1 ? static_cast<std::size_t>(padding) : 0;
  Require(centred.view() == (std::string(pad, ' ') + text).substr(0, 255), "CenterText");
  return 0;
}
