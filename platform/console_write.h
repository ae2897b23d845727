// Console output that may end the program or wait: the text writes look at a pending
// Ctrl-Break first, and a tone waits its length. The console memory itself does neither.
#pragma once

#include <string_view>

#include "platform/console.h"

namespace plat {

// Ctrl-Break is acted on at the next console output or key read: "^C", a line end, exit 255.
void CheckBreak();

// Writes text at the cursor as TeletypeWrite of each byte does, after a pending Ctrl-Break.
void TeletypeWrite(std::string_view text);
// Writes a console-only message at the cursor (teletype, current attribute).
void ConsoleMessage(std::string_view text);

// Plays a tone: the views ring the terminal bell; the tone's length is kept in toneMs and
// waited for with Delay.
void Tone(unsigned hz, unsigned ms);

}  // namespace plat
