// The sysop's local keyboard as a PC keyboard: a character, or 0 followed by a scan code. It
// reads the sysop's terminal in raw mode (when there is one) and decodes its sequences; tests
// and the watch socket push keys into its queue.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// PC scan codes of the keys the door knows.
enum ScanCode : std::uint8_t {
  kScanAltQ = 0x10,
  kScanAltW = 0x11,
  kScanAltE = 0x12,
  kScanAltR = 0x13,
  kScanAltT = 0x14,
  kScanAltY = 0x15,
  kScanAltU = 0x16,
  kScanAltI = 0x17,
  kScanAltO = 0x18,
  kScanAltP = 0x19,
  kScanAltA = 0x1E,
  kScanAltS = 0x1F,
  kScanAltD = 0x20,
  kScanAltF = 0x21,
  kScanAltG = 0x22,
  kScanAltH = 0x23,
  kScanAltJ = 0x24,
  kScanAltK = 0x25,
  kScanAltL = 0x26,
  kScanAltZ = 0x2C,
  kScanAltX = 0x2D,
  kScanAltC = 0x2E,
  kScanAltV = 0x2F,
  kScanAltB = 0x30,
  kScanAltN = 0x31,
  kScanAltM = 0x32,
  kScanF1 = 0x3B,
  kScanF10 = 0x44,
  kScanHome = 0x47,
  kScanUp = 0x48,
  kScanPgUp = 0x49,
  kScanLeft = 0x4B,
  kScanRight = 0x4D,
  kScanEnd = 0x4F,
  kScanDown = 0x50,
  kScanPgDn = 0x51,
  kScanInsert = 0x52,
  kScanDelete = 0x53,
};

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

// The decoder on its own, for tests: terminal bytes to the key bytes ReadKey would give
// (characters, and 0 followed by a scan code); an ESC at the end is taken as a lone ESC.
std::basic_string<std::uint8_t> DecodeTerminalKeys(std::string_view bytes);

}  // namespace plat
