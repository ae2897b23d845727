// The input loop: every wait for a key, with the watch on carrier, time limits and hot keys.
#pragma once

#include <cstdint>

struct KeyFlagsState {
  bool KeyUp = false, KeyDown = false, KeyLeft = false, KeyRight = false, KeyHome = false,
       KeyEnd = false, KeyDelete = false;
};
// The cursor key of the last GetKey that returned 0, none when it returned a character.
extern KeyFlagsState KeyFlags;
// Whether the last key GetKey read came from the sysop's keyboard rather than the caller.
extern bool LastKeyLocal;
// Whether the last HotKey took its key as one of the sysop's.
extern bool HotKeyHandled;

// Waits for a key from the caller or the sysop's keyboard and returns it: 0 for a cursor key
// (its flag set in KeyFlags) and, in chat, for a hot key carried out. Each pass of the wait
// looks at the time limits and the carrier first, and a hot key is carried out inside it, so
// it ends the program when a limit runs out (exit 0), the carrier goes (exit 10) or the sysop
// ends the call (Alt-H 0, Alt-K 69). A caller's ESC waits up to 240 ms for the rest of its key.
std::uint8_t GetKey();
// Whether a key from the caller or the sysop is waiting, the moment of activity noted when one
// is. An empty look gives up the processor until the time limits' next change or input.
bool KeyWaiting();
// Whether the caller's carrier is gone; never in local mode. Does not wait.
bool CarrierGone();
// Carries out the sysop's function of a local extended key: Alt-C opens chat (or ends it, in
// chat), Alt-Z swaps the status bar and the hot-key bar, Alt-H hangs up and Alt-K returns the
// caller to the BBS, both ending the program. HotKeyHandled says whether it was one of them.
void HotKey(std::uint8_t scanCode);
// Forgets the caller's keys the input loop has taken off the line and not given out yet; goes
// with every purge of the line's input.
void DropTypedAhead();

// Tests: the key flags and the last key's side back to program start.
void ResetInput();
