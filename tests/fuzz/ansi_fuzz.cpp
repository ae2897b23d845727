// The local ANSI interpreter on any byte stream: the cursor stays on the screen, and the same
// bytes split at any point give the same screen.
#include <cstring>

#include "fuzz_support.h"
#include "platform/console.h"
#include "term/ansi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks a window and where to split.
  bool statusBar = data[0] & 1;
  std::size_t split = size > 1 ? data[0] % size : 0;
  ++data;
  --size;

  auto play = [&](std::size_t cut, plat::Console& out) {
    FuzzReset();
    if (statusBar) plat::SetWindow(1, 1, 80, 24);
    for (std::size_t i = 0; i < cut; ++i) {
      LocalAnsiWrite(data[i]);
      CheckConsoleInvariants();
    }
    for (std::size_t i = cut; i < size; ++i) {
      LocalAnsiWrite(data[i]);
      CheckConsoleInvariants();
    }
    out = plat::gConsole;
  };
  static plat::Console whole, parts;
  play(size, whole);
  play(split < size ? split : size, parts);
  if (std::memcmp(whole.cells, parts.cells, sizeof whole.cells) != 0 || whole.curX != parts.curX ||
      whole.curY != parts.curY || whole.attr != parts.attr) {
    __builtin_trap();
  }
  return 0;
}
