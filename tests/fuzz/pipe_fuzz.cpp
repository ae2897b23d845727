// Pipe codes: every window of a text is a code exactly when the table says so, with the colour
// and the bytes the table gives; and OutPipe of any text sends what a left-to-right scan of
// those codes sends, and leaves the console as that scan does.
#include <cstring>

#include "door/door.h"
#include "fuzz_support.h"
#include "platform/console.h"
#include "recording_driver.h"
#include "term/output.h"
#include "term/pipe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t startAttr = data[0];
  // No ESC: the local interpreter would change colours behind the scan's back.
  std::string text(AsText(data + 1, std::min<std::size_t>(size - 1, 255)));
  for (char& c : text)
    if (c == '\x1B') c = '#';

  // Each window on its own, from the same colours.
  FuzzReset();
  for (std::size_t j = 0; j < text.size(); ++j) {
    gRecorder.sent.clear();
    plat::SetTextAttr(startAttr);
    std::uint8_t attr = startAttr;
    std::string expected;
    const std::string_view window = std::string_view(text).substr(j, 3);
    const bool code = ModelPipeCode(window, attr, expected);
    Require(TryPipeCode(window) == code, "a code exactly where the table has one");
    Require(plat::TextAttr() == attr, "the code's colour");
    RequireSame(gRecorder.sent, expected, "the code's colour sequence");
  }

  // The whole text.
  FuzzReset();
  plat::SetTextAttr(startAttr);
  OutPipe(text);
  CheckConsoleInvariants();
  const plat::Console door = plat::gConsole;
  const std::string doorSent = gRecorder.sent;

  FuzzReset();
  plat::SetTextAttr(startAttr);
  std::uint8_t attr = startAttr;
  std::string expected;
  for (std::size_t j = 0; j < text.size(); ++j) {
    std::string codeBytes;
    if (ModelPipeCode(std::string_view(text).substr(j, 3), attr, codeBytes)) {
      TryPipeCode(std::string_view(text).substr(j, 3));
      expected += codeBytes;
      j += 2;
      continue;
    }
    expected += text[j];
    OutText(std::string_view(text).substr(j, 1));
  }
  RequireSame(doorSent, expected, "OutPipe sends the text with its codes as colour sequences");
  Require(door.attr == attr, "OutPipe ends in the last code's colours");
  Require(door.cells == plat::gConsole.cells && door.curX == plat::gConsole.curX &&
              door.curY == plat::gConsole.curY,
          "OutPipe leaves the console as the scan does");
  return 0;
}
