#include "term/input.h"

#include "door/door.h"
#include "door/statusbar.h"
#include "platform/console_write.h"
#include "platform/keyboard.h"
#include "platform/reset.h"
#include "platform/time_source.h"
#include "platform/waits.h"
#include "serial/fossil.h"
#include "support/multitasker.h"
#include "term/chat.h"

KeyFlagsState KeyFlags;
bool LastKeyLocal = false;
bool HotKeyHandled = false;

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kDel = 0x7F;

constexpr unsigned kEscPauseMs = 60;

// One pause of the ESC window: a wait on the line and the keyboard that ends as soon as the
// next byte is there, and otherwise after its 60 ms. It never gives up a time slice on top.
void PauseForNextByte(bool (*ready)()) {
  const std::uint64_t end = plat::MonotonicMs() + kEscPauseMs;
  for (std::uint64_t now = plat::MonotonicMs(); now < end; now = plat::MonotonicMs()) {
    if (ready()) return;
    plat::CheckBreak();  // a wait that a Ctrl-Break cuts short must not turn into a spin
    plat::IdleWait(static_cast<unsigned>(end - now));
  }
}

// Up to four pauses while the rest of a caller's sequence is on its way; a pass that already
// finds something waiting does not pause. At most 240 ms in all.
void AwaitCallerByte(bool (*ready)()) {
  for (int i = 0; i < 4; ++i) {
    if (!ready()) PauseForNextByte(ready);
  }
}

bool CallerByteReady() {
  return FossilInputReady();
}

// KeyWaiting without giving up the time slice when nothing is there.
bool KeyArrived() {
  bool waiting = !DoorState.LocalMode && FossilInputReady();
  if (!waiting) waiting = plat::KeyPressed();
  if (!waiting) return false;
  DoorState.LastActivity = plat::GetTime();
  NoteKeyWaiting();
  return true;
}

// Turns a local extended key's scan code into its key flag; true when it was a cursor key.
bool MapLocalScanCode(std::uint8_t scan) {
  switch (scan) {
    case plat::kScanUp:
      KeyFlags.KeyUp = true;
      return true;
    case plat::kScanDown:
      KeyFlags.KeyDown = true;
      return true;
    case plat::kScanLeft:
      KeyFlags.KeyLeft = true;
      return true;
    case plat::kScanRight:
      KeyFlags.KeyRight = true;
      return true;
    case plat::kScanHome:
      KeyFlags.KeyHome = true;
      return true;
    case plat::kScanEnd:
      KeyFlags.KeyEnd = true;
      return true;
    case plat::kScanDelete:
      KeyFlags.KeyDelete = true;
      return true;
    default:
      return false;
  }
}

// The final letter of a caller's ESC "[" sequence; true when it was a cursor key.
bool MapCallerFinal(std::uint8_t ch) {
  switch (ch) {
    case 'A':
      KeyFlags.KeyUp = true;
      return true;
    case 'B':
      KeyFlags.KeyDown = true;
      return true;
    case 'C':
      KeyFlags.KeyRight = true;
      return true;
    case 'D':
      KeyFlags.KeyLeft = true;
      return true;
    case 'H':
      KeyFlags.KeyHome = true;
      return true;
    case 'K':
      KeyFlags.KeyEnd = true;
      return true;
    default:
      return false;
  }
}

// What follows a caller's ESC: a cursor key (0 with its flag), the next character alone, or
// the ESC itself when nothing follows in time.
std::uint8_t ReadCallerEscape() {
  AwaitCallerByte(KeyArrived);
  if (!FossilInputReady()) return kEsc;
  std::uint8_t key = FossilReceive();
  if (key != '[') return key;
  AwaitCallerByte(CallerByteReady);
  if (FossilInputReady()) key = FossilReceive();
  return MapCallerFinal(key) ? 0 : key;
}

}  // namespace

// An empty pass sleeps until the next change the time limits watch for, not for a slice.
bool KeyWaiting() {
  if (KeyArrived()) return true;
  ReleaseTimeSliceUntil(TimeLimitsDue());
  return false;
}

bool CarrierGone() {
  return !DoorState.LocalMode && !FossilCarrier();
}

std::uint8_t GetKey() {
  for (;;) {
    KeyFlags = KeyFlagsState{};
    std::uint8_t key = 0;

    do {
      CheckTimeLimits();
      if (CarrierGone()) CarrierLost();
    } while (!KeyWaiting());
    if (CarrierGone()) CarrierLost();

    // The local keyboard goes first; the caller's byte stays in the driver for the next call.
    LastKeyLocal = plat::KeyPressed();
    if (LastKeyLocal) {
      key = plat::ReadKey();
    } else if (!DoorState.LocalMode) {
      key = FossilReceive();
    }

    if (key == kDel) KeyFlags.KeyDelete = true;

    if (key == 0 && LastKeyLocal) {
      const std::uint8_t scan = plat::ReadKey();
      HotKey(scan);
      if (HotKeyHandled) {
        // A hot key is the sysop's, not a key for whoever waits here; only chat sees it, as 0.
        if (!InChat) continue;
        key = 0;
      } else {
        key = scan;
      }
      // A hot key such as chat may have lasted long enough for the caller to leave.
      if (CarrierGone()) CarrierLost();
      if (MapLocalScanCode(key)) key = 0;
    }

    if (key == kDel) key = 0;

    if (key == kEsc && !LastKeyLocal) return ReadCallerEscape();
    return key;
  }
}

void HotKey(std::uint8_t scanCode) {
  HotKeyHandled = false;
  switch (scanCode) {
    case plat::kScanAltC:
      HotKeyHandled = true;
      if (InChat) {
        ChatEndRequested = true;
      } else {
        ChatMode();
        // The chat's own keys went through here too; the Alt-C that opened it stays handled.
        HotKeyHandled = true;
      }
      break;
    case plat::kScanAltH:
      HangUp();
    case plat::kScanAltK:
      ReturnToBbs();
    case plat::kScanAltZ:
      if (DoorState.HotKeyBarShown) {
        DrawStatusBar();
        DoorState.HotKeyBarShown = false;
      } else {
        ShowHotKeyBar();
      }
      HotKeyHandled = true;
      break;
    default:
      break;
  }
}

void ResetInput() {
  KeyFlags = KeyFlagsState{};
  LastKeyLocal = false;
  HotKeyHandled = false;
}

namespace {
[[maybe_unused]] const bool kResetRegistered = plat::RegisterReset(plat::kResetLayers, ResetInput);
}  // namespace
