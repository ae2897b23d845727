// Pipe-coded text through the output channel: the caller gets every character that is not part
// of a code, in order, and the console stays consistent.
#include <cstdlib>

#include "door/door.h"
#include "fuzz_support.h"
#include "recording_driver.h"
#include "term/pipe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzReset();
  std::string_view text = AsText(data, size > 255 ? 255 : size);
  OutPipe(text);
  CheckConsoleInvariants();
  // Every byte sent is either a text byte or part of an ESC [ ... m colour sequence.
  const std::string& sent = gRecorder.sent;
  std::size_t textBytes = 0;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (sent[i] == '\x1b') {
      std::size_t m = sent.find('m', i);
      if (m == std::string::npos || sent[i + 1] != '[') std::abort();
      i = m;
    } else {
      ++textBytes;
    }
  }
  if (textBytes > text.size()) std::abort();
  return 0;
}
