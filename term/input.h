// The input loop: every wait for a key, with the watch on carrier, time limits and hot keys.
#pragma once

#include <cstdint>

struct KeyFlagsState {
  bool KeyUp = false, KeyDown = false, KeyLeft = false, KeyRight = false, KeyHome = false,
       KeyEnd = false, KeyDelete = false;
};
extern KeyFlagsState KeyFlags;
extern bool LastKeyLocal;
extern bool HotKeyHandled;

std::uint8_t GetKey();
bool KeyWaiting();
bool CarrierGone();
void HotKey(std::uint8_t scanCode);

void ResetInput();
