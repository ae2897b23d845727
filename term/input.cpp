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

// The caller's keys taken off the line in one driver call and not given out yet, oldest
// first. Everything here counts them as waiting on the line, and a purge of input drops them.
constexpr std::size_t kTypedKeys = 64;

struct TypedAhead {
  std::uint8_t keys[kTypedKeys];
  std::size_t head = 0, len = 0;
};
TypedAhead gTyped;

bool CallerByteReady() {
  return gTyped.len > 0 || FossilInputReady();
}

// The caller's next byte, once one has been reported waiting: the keys already taken first,
// then as many as are there in one call.
std::uint8_t TakeCallerByte() {
  if (gTyped.len == 0) {
    gTyped.head = 0;
    gTyped.len = FossilReceiveBlock(gTyped.keys, kTypedKeys);
    if (gTyped.len == 0) return FossilReceive();
  }
  --gTyped.len;
  return gTyped.keys[gTyped.head++];
}

// A key from either side is there; the local keyboard is asked only when the caller has none.
bool AnyKeyThere() {
  return (!DoorState.LocalMode && CallerByteReady()) || plat::KeyPressed();
}

void NoteKeyAt(const plat::TimeOfDay& now) {
  DoorState.LastActivity = now;
  NoteKeyWaiting();
}

// KeyWaiting without giving up the time slice when nothing is there.
bool KeyArrived() {
  if (!AnyKeyThere()) return false;
  NoteKeyAt(plat::GetTime());
  return true;
}

// The same with the key's time taken from a reading of the clock just made.
bool KeyArrivedBy(const plat::TimeOfDay& now) {
  if (!AnyKeyThere()) return false;
  NoteKeyAt(now);
  return true;
}

// Keys a caller typed ahead are taken in batches: the clock is read and the limits looked at
// for the first key, and the keys right behind it, each already waiting when the one before
// has been dealt with, are taken on that reading. A batch ends as soon as the door has waited
// or sent anything to the caller since the reading, so only the loop's own work on keys comes
// between two of them; it is short, and begins only while the next change the limits watch
// for is far enough away that the batch ends long before it.
constexpr int kBatchKeys = 64;
constexpr std::uint64_t kBatchMarginMs = 1000;

struct KeyBatch {
  int left = 0;
  std::uint64_t waitsAndSends = 0;  // plat::gWaitsAndSends at the reading
};
KeyBatch gBatch;

void StartBatch() {
  const std::uint64_t due = TimeLimitsDue();
  const std::uint64_t now = DoorState.LimitsLookedMs;
  gBatch.left = due > now && due - now > kBatchMarginMs ? kBatchKeys - 1 : 0;
  gBatch.waitsAndSends = plat::gWaitsAndSends;
}

// The next key of the batch, when it is there already. One status call answers both for the
// caller's side: the carrier, tested as on every pass, and a key waiting; a key taken off the
// line already counts as waiting, but not past a lost carrier.
bool TakeFromBatch() {
  if (gBatch.left == 0 || gBatch.waitsAndSends != plat::gWaitsAndSends) return false;
  --gBatch.left;
  bool waiting = false;
  if (!DoorState.LocalMode) {
    const FossilLineState line = FossilStatus();
    if (!line.carrier) CarrierLost();
    waiting = gTyped.len > 0 || line.inputReady;
  }
  if (waiting || plat::KeyPressed()) {
    NoteKeyAt(DoorState.LimitsLookedAt);
    return true;
  }
  gBatch.left = 0;
  return false;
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
  if (!CallerByteReady()) return kEsc;
  std::uint8_t key = TakeCallerByte();
  if (key != '[') return key;
  AwaitCallerByte(CallerByteReady);
  if (CallerByteReady()) key = TakeCallerByte();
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

    if (!TakeFromBatch()) {
      // The key found on a pass arrived by the reading its limits were looked at with.
      for (;;) {
        CheckTimeLimits();
        if (CarrierGone()) CarrierLost();
        if (KeyArrivedBy(DoorState.LimitsLookedAt)) break;
        ReleaseTimeSliceUntil(TimeLimitsDue());
      }
      StartBatch();
      if (CarrierGone()) CarrierLost();
    }

    // The local keyboard goes first; the caller's byte stays in the driver for the next call.
    LastKeyLocal = plat::KeyPressed();
    if (LastKeyLocal) {
      key = plat::ReadKey();
    } else if (!DoorState.LocalMode) {
      key = TakeCallerByte();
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

void DropTypedAhead() {
  gTyped.head = gTyped.len = 0;
}

void ResetInput() {
  gBatch = KeyBatch{};
  DropTypedAhead();
  KeyFlags = KeyFlagsState{};
  LastKeyLocal = false;
  HotKeyHandled = false;
}

namespace {
[[maybe_unused]] const bool kResetRegistered = plat::RegisterReset(plat::kResetLayers, ResetInput);
}  // namespace
