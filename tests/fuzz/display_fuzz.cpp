// Screen files on any bytes, past the reader's 4096-byte blocks and its 64 KB pieces: the
// caller and the console get what a scan of the whole file gives, each pipe code applied and
// left out, NUL bytes never sent, however the codes fall on the blocks and pieces.
#include <cstring>

#include "fuzz_support.h"
#include "platform/console.h"
#include "recording_driver.h"
#include "term/ansi.h"
#include "term/display.h"
#include "term/output.h"
#include "term/pipe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InScratch here;
  FuzzInput in(data, size);
  // A quarter of the inputs stand just before, across or after the block boundary at 4096, a
  // quarter at the 64 KB read piece's end, which a grown input seldom reaches.
  const std::uint8_t place = in.Byte();
  constexpr std::size_t kStarts[4] = {0, 0, 4096, 65536};
  const std::size_t start = kStarts[place & 3];
  const std::size_t lead = start == 0 ? 0 : start - 8 + (place >> 2) % 16;
  // With bit 6, the status bar's window: the console may then pass over what a long screen
  // scrolls away, and the lead is lines of art for it to pass over.
  const bool statusBar = (place & 0x40) != 0;
  const std::string tail = in.Rest();
  std::string file;
  const std::string line = "\x1B[0m" + std::string(55, 'x') + "\r\n";
  while (!tail.empty() && file.size() < lead) file += line;
  file.resize(tail.empty() ? 0 : lead);
  file += tail;
  const auto fresh = [statusBar] {
    FuzzReset();
    if (statusBar) plat::SetWindow(1, 1, 80, 24);
  };
  fresh();
  WriteScratch("SCREEN.ANS", file);
  Require(RunToEnd([] { ShowScreenFile("SCREEN", false); }) == -1, "a screen ends");
  CheckConsoleInvariants();
  const plat::Console door = plat::gConsole;
  const AnsiInterpreter doorAnsi = gAnsi;
  const std::string doorSent = gRecorder.sent;

  fresh();
  for (std::size_t j = 0; j < file.size();) {
    if (file[j] == '|' && TryPipeCode(std::string_view(file).substr(j, 3))) {
      j += 3;
      continue;
    }
    if (file[j] != '\0') OutText(std::string_view(file).substr(j, 1));
    ++j;
  }
  Require(doorSent == gRecorder.sent, "the caller gets the file as one scan sends it");
  Require(door.cells == plat::gConsole.cells && door.curX == plat::gConsole.curX &&
              door.curY == plat::gConsole.curY && door.attr == plat::gConsole.attr &&
              doorAnsi.state == gAnsi.state,
          "the console shows the file as one scan shows it");
  return 0;
}
