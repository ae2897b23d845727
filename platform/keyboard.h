// The sysop's local keyboard as a PC keyboard: a character, or 0 followed by a scan code. It
// reads the sysop's terminal in raw mode (when there is one) and decodes its sequences; tests
// and the watch socket push keys into its queue.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/keys.h"

namespace plat {

// Opens the keyboard on a terminal descriptor (raw mode, restored at every end), or none with
// fd -1. Without a terminal only pushed keys arrive.
void KeyboardOpen(int fd);
void KeyboardClose();  // restores the terminal's modes; safe to call twice
bool KeyboardHasTerminal();

// Key-pressed test: true when a key is in the queue (after reading what the terminal sent).
bool KeyPressed();
// The next key byte: a character, or 0 and then, on the next call, the scan code. Waits for
// a key when none is queued (idle waits, so the time source decides how long).
std::uint8_t ReadKey();

// Line input with echo on the console: Backspace removes the last character, Esc clears the
// line, other control characters are ignored, Enter ends. Without a terminal and with an
// empty queue it gives the empty line at once.
std::string ReadLine(std::size_t maxLen);

// Queue access: tests and the watch socket push keys.
void PushKey(std::uint8_t ch);
void PushExtendedKey(std::uint8_t scan);
// Feeds raw terminal bytes through the decoder, as if typed on the sysop's terminal.
void FeedTerminalBytes(std::string_view bytes);
// Ends a pending lone ESC in the decoder (the short timeout ran out).
void FlushPendingEscape();

void KeyboardReset();  // empty queue and decoder, no terminal

}  // namespace plat
