/*
 * Echoes a conversation between sysop and caller, and ends the program on two hot keys. HotKey
 * calls ChatMode from inside GetKey, and ChatMode calls GetKey again, so the second Alt-C arrives
 * through the inner call and sets the flag that stops the loop. HangUp and ReturnToBbs record the
 * ending in DoorState before halting.
 */
#include "term/chat.h"

#include <string_view>

#include "door/door.h"
#include "platform/exit_codes.h"
#include "platform/halt.h"
#include "platform/reset.h"
#include "platform/waits.h"
#include "serial/fossil.h"
#include "term/input.h"
#include "term/output.h"
#include "term/pipe.h"

bool InChat = false;
bool ChatEndRequested = false;

namespace {

constexpr char kCr = '\x0D';
constexpr char kLf = '\x0A';
constexpr char kBs = '\x08';

}  // namespace

void ChatMode() {
  ChatEndRequested = false;
  // Must precede the first GetKey: HotKey then takes Alt-C as the end, not a nested chat, and
  // GetKey returns 0 for it so the loop condition is tested.
  InChat = true;

  OutNewLine();
  OutPipeLn("|B0|08[|03c|11hat |03m|11ode |03i|11nitiated|08]");
  OutNewLine();

  do {
    const char key = static_cast<char>(GetKey());
    if (LastKeyLocal) {
      SetColors(DoorSettings.SysopChatFore, DoorSettings.SysopChatBack);
    } else {
      SetColors(DoorSettings.UserChatFore, DoorSettings.UserChatBack);
    }
    // Every key is echoed, 0 included: a cursor or hot key reaches both sides as a NUL.
    OutText(std::string_view(&key, 1));
    if (key == kCr) OutText(std::string_view(&kLf, 1));
    // The echoed backspace only moves the cursor; the space blanks the character and the second
    // backspace returns to its cell.
    if (key == kBs) {
      OutText(" ");
      OutText(std::string_view(&kBs, 1));
    }
  } while (!ChatEndRequested);

  OutPipeLn("|08[|03c|11hat |03m|11ode |03t|11erminated|08]");
  OutNewLine();
  InChat = false;
}

void HangUp() {
  DoorState.EndedBy = DoorEnd::kHangUp;
  if (DoorState.LocalMode) plat::Halt(kExitNormal);
  FossilSetDtr(false);
  plat::Delay(2000);
  // A modem that ignores DTR still holds the line: escape to command mode and hang up.
  if (FossilCarrier()) {
    // Modems take this as an escape only with silence around it, hence the delays on both sides.
    OutRemote("+++");
    plat::Delay(1000);
    OutRemote("ATH0\r");
    plat::Delay(1000);
  }
  FossilSetDtr(false);
  plat::Halt(kExitNormal);
}

void ReturnToBbs() {
  OutPipeLnForSysop(DoorSettings.ReturningText);
  DoorState.EndedBy = DoorEnd::kKicked;
  plat::Halt(kExitKicked);
}

void ResetChat() {
  InChat = false;
  ChatEndRequested = false;
}

namespace {
[[maybe_unused]] const bool kResetRegistered = plat::RegisterReset(plat::kResetLayers, ResetChat);
}  // namespace
