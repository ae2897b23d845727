// The local ANSI interpreter on any byte stream sent to the caller: the cursor stays in the
// window, the window and the status bar's row stay as they were, the caller gets every byte,
// and the same bytes sent in two pieces give the same screen.
#include <algorithm>

#include "door/door.h"
#include "fuzz_support.h"
#include "platform/console.h"
#include "recording_driver.h"
#include "term/ansi.h"
#include "term/output.h"

namespace {

struct Screen {
  plat::Console console;
  AnsiInterpreter ansi;
  std::string sent;
};

// A status bar on row 25 as the framework draws it: the window then has rows 1 to 24.
void Start(bool statusBar) {
  FuzzReset();
  if (!statusBar) return;
  plat::SetWindow(1, 1, 80, 24);
  for (int x = 1; x <= 80; ++x) plat::PutCell(x, 25, static_cast<std::uint8_t>('A' + x % 26), 0x17);
}

bool Same(const Screen& a, const Screen& b) {
  return a.console.cells == b.console.cells && a.console.curX == b.console.curX &&
         a.console.curY == b.console.curY && a.console.attr == b.console.attr &&
         a.ansi.state == b.ansi.state && a.ansi.params == b.ansi.params &&
         a.ansi.savedX == b.ansi.savedX && a.ansi.savedY == b.ansi.savedY && a.sent == b.sent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool statusBar = data[0] & 1;
  const std::size_t split = data[1] % (size - 1);
  const std::string_view bytes = AsText(data + 2, size - 2);

  // Byte by byte, looking at the console after each.
  Start(statusBar);
  const plat::Console before = plat::gConsole;
  for (char c : bytes) {
    LocalAnsiWrite(static_cast<std::uint8_t>(c));
    CheckConsoleInvariants();
    const plat::Console& now = plat::gConsole;
    Require(now.winLeft == before.winLeft && now.winTop == before.winTop &&
                now.winRight == before.winRight && now.winBottom == before.winBottom,
            "the window is the same after every byte");
    Require(gAnsi.params.view().find_first_not_of("0123456789;") == std::string_view::npos,
            "parameters hold digits and ';' only");
  }
  if (statusBar)
    Require(std::equal(before.cells[24], before.cells[24] + plat::kScreenCols,
                       plat::gConsole.cells[24]),
            "row 25 outside the window is never written");
  Screen whole{plat::gConsole, gAnsi, gRecorder.sent};

  // Through the output channel to a caller, in two pieces.
  Start(statusBar);
  OutText(bytes.substr(0, split));
  OutText(bytes.substr(split));
  Screen parts{plat::gConsole, gAnsi, gRecorder.sent};
  Require(parts.sent == bytes, "the caller gets every byte");
  parts.sent.clear();
  Require(Same(whole, parts), "the same screen for the bytes in two pieces");
  return 0;
}
