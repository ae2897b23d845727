// Draws on the screen view of the terminal it runs in, for the test that reads the screen back
// from a terminal emulator: "inline" writes a short help text and ends with code 1; "full"
// leaves the inline flow, draws a frame, and shows every key typed until "q".
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/console_write.h"
#include "platform/halt.h"
#include "platform/keyboard.h"
#include "platform/view.h"
#include "platform/waits.h"

namespace {

std::string Hex(std::uint8_t b) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", b);
  return buf;
}

int Demo(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  plat::ViewOpen(plat::ChooseView(false), 1, 2);
  if (mode != "full") {
    plat::ConsoleMessage("usage: view_demo [full|inline]\r\n");
    plat::TextColor(12);
    plat::ConsoleMessage("  Error: bad switch\r\n");
    plat::TextColor(7);
    return 1;
  }
  plat::KeyboardOpen(0);
  plat::ConsoleMessage("inline text first\r\n");
  plat::Delay(100);

  plat::ClearWindow();
  plat::PutCell(1, 1, 0xC9, 0x1F);
  plat::PutCell(2, 1, 0xCD, 0x1F);
  plat::PutCell(3, 1, 0xBB, 0x1F);
  plat::GotoXY(10, 5);
  plat::SetTextAttr(0x1E);
  plat::TeletypeWrite("KORVANE ");
  plat::SetTextAttr(0x9E);  // caller bytes that would act on a terminal, blinking
  plat::TeletypeWrite(std::string_view("\x01\x1b[2J\x7f", 6));
  plat::SetTextAttr(0x07);
  // The last cell, written the way the ANSI interpreter does it.
  plat::GotoXY(80, 25);
  plat::SetWindowRight(81);
  plat::TeletypeWrite('Z');
  plat::SetWindowRight(80);
  plat::GotoXY(1, 3);
  plat::SetCursorShape(0xFFFF);
  plat::TeletypeWrite("ready");

  plat::GotoXY(1, 7);
  for (;;) {
    std::uint8_t key = plat::ReadKey();
    std::string shown = "key " + Hex(key);
    if (key == 0) shown += " " + Hex(plat::ReadKey());
    plat::TeletypeWrite(shown + " ");
    if (key == 'q') return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  return plat::RunProgram(Demo, argc, argv);
}
