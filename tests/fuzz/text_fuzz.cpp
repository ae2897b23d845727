// The text and number helpers on any text: results stay within 255 characters, numbers read
// back as they were written, widths come out as asked.
#include <cstdlib>

#include "fuzz_support.h"
#include "support/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = AsText(data, size > 255 ? 255 : size);
  std::int32_t n = TextToLong(text);
  if (TextToLong(LongToText(n)) != n) std::abort();
  if (UpperText(text).size() != text.size()) std::abort();
  String trimmed = TrimSpaces(text);
  if (!trimmed.empty() && (trimmed[0] == ' ' || trimmed.back() == ' ')) std::abort();
  String word = FirstWord(text);
  if (word.view().find(' ') != std::string_view::npos) std::abort();
  String stripped = StripPipeCodes(text);
  if (stripped.size() > text.size()) std::abort();
  if (PipeCodeLength(text) > 3 * text.size()) std::abort();
  std::uint8_t width = size ? data[0] % 80 : 0;
  String plain = StripPipeCodes(text);
  if (StripPipeCodes(FitToWidth(plain, width)).size() != width &&
      StripPipeCodes(plain).size() == plain.size()) {
    // A text without codes is cut or padded to exactly the width.
    std::abort();
  }
  if (RepeatChar('x', width).size() != width) std::abort();
  return 0;
}
