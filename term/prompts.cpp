#include "term/prompts.h"

#include <cstdint>

#include "door/door.h"
#include "platform/cp437.h"
#include "support/text.h"
#include "term/input.h"
#include "term/output.h"
#include "term/pipe.h"

namespace {

constexpr std::uint8_t kCr = 0x0D;

// Draws the whole bar again from its saved left end; the cursor then rests on the black block.
void DrawBar(bool yes) {
  RestoreCursor();
  OutPipe(yes ? DoorSettings.YesBarText.view() : DoorSettings.NoBarText.view());
  SetForeground(0);
}

}  // namespace

void PressAnyKey() {
  OutPipe(DoorSettings.PauseText);
  GetKey();
}

bool AskYesNo(bool initial) {
  bool value = initial;
  const std::uint8_t fore = CurrentForeground();
  const std::uint8_t back = CurrentBackground();

  SaveCursor();
  // Blank the bar's area in the caller's colours, then the black block just behind it.
  const std::uint8_t width =
      static_cast<std::uint8_t>(StripPipeCodes(DoorSettings.YesBarText).size());
  OutText(RepeatChar(' ', width));
  SetForeground(0);
  SetBackground(0);
  OutText("\xDB");
  DrawBar(value);

  for (;;) {
    const std::uint8_t key = plat::AsciiUpper(GetKey());
    if (KeyFlags.KeyLeft || KeyFlags.KeyRight || key == ' ') {
      value = !value;
      DrawBar(value);
    }
    if (key == 'Y') {
      value = true;
      DrawBar(true);
    }
    if (key == 'N') {
      value = false;
      DrawBar(false);
    }
    if (key == kCr || key == 'Y' || key == 'N') break;
  }

  SetForeground(fore);
  SetBackground(back);
  OutNewLine();
  return value;
}
