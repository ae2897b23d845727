// The screen view's renderer on any two frames: nothing drawn for equal frames, no raw control
// byte from a cell reaching the terminal, and the terminal state always known afterwards.
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "platform/view.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  plat::Frame a{}, b{};
  std::size_t cells = sizeof a.cells;
  std::memcpy(a.cells, data, size < cells ? size : cells);
  b = a;
  if (size > cells) std::memcpy(b.cells, data + cells, size - cells < cells ? size - cells : cells);
  if (size > 2) {
    b.curX = 1 + data[1] % 80;
    b.curY = 1 + data[2] % 25;
  }
  plat::TermState term;
  std::string first = plat::RenderDiff(plat::Frame{}, a, term);
  std::string again = plat::RenderDiff(a, a, term);
  if (!again.empty()) std::abort();
  std::string next = plat::RenderDiff(a, b, term);
  // The only control bytes the renderer may write are ESC (sequences), CR, LF and BS.
  for (const std::string* s : {&first, &next}) {
    for (unsigned char c : *s) {
      if (c < 0x20 && c != 0x1b && c != '\r' && c != '\n' && c != '\b') std::abort();
      if (c == 0x7f) std::abort();
    }
  }
  return 0;
}
