/*
 * Sends text to the console byte by byte, acting on a pending break before the first byte.
 */
#include "platform/console_write.h"

#include "platform/halt.h"
#include "platform/waits.h"

namespace plat {

void CheckBreak() {
  if (!gBreakPending) return;
  // Cleared first because ConsoleMessage calls CheckBreak again, which would otherwise recurse
  // without end.
  gBreakPending = 0;
  ConsoleMessage("^C\r\n");
  Halt(kExitBreak);
}

void TeletypeWrite(std::string_view text) {
  CheckBreak();
  for (char ch : text) TeletypeWrite(static_cast<std::uint8_t>(ch));
}

void ConsoleMessage(std::string_view text) {
  CheckBreak();
  ++gConsole.messageDepth;
  for (char ch : text) TeletypeWrite(static_cast<std::uint8_t>(ch));
  --gConsole.messageDepth;
}

void Tone(unsigned hz, unsigned ms) {
  Delay(RingTone(hz, ms));
}

}  // namespace plat
