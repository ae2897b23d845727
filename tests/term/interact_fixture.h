// A door waiting for keys, for the input loop, chat and prompt tests: the recording driver as
// the caller's line, the keyboard queue as the sysop, the manual clock, and sysop keys that
// arrive at a given time so that a chat can be opened, typed in and closed in one script.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/dropfile.h"
#include "fixtures/recording_driver.h"
#include "platform/console.h"
#include "platform/fossil/driver.h"
#include "platform/halt.h"
#include "platform/keyboard.h"
#include "platform/time_source.h"
#include "platform/view.h"
#include "serial/fossil.h"
#include "support/fileaccess.h"
#include "support/multitasker.h"
#include "term/ansi.h"
#include "term/chat.h"
#include "term/input.h"

struct TimedLocalKey {
  std::uint64_t atMs;
  bool extended;
  std::uint8_t code;
};

struct KeyScript {
  std::vector<TimedLocalKey> localKeys;
  // Runs before every driver call with its function number (AH); may change gRecorder, for
  // example to drop the carrier at an exact point of the input loop.
  void (*beforeCall)(std::uint8_t function) = nullptr;
  int calls = 0;  // free for beforeCall to count with
};
inline KeyScript gKeyScript;

// The recording driver, plus the sysop's keys that are due: every pass of the input loop asks
// the driver for the carrier, so it sees the manual clock move.
inline void ScriptedDriverEntry(plat::Registers& regs) {
  const std::uint64_t now = plat::MonotonicMs();
  auto& keys = gKeyScript.localKeys;
  for (auto it = keys.begin(); it != keys.end();) {
    if (it->atMs <= now) {
      if (it->extended) {
        plat::PushExtendedKey(it->code);
      } else {
        plat::PushKey(it->code);
      }
      it = keys.erase(it);
    } else {
      ++it;
    }
  }
  if (gKeyScript.beforeCall) gKeyScript.beforeCall(regs.ah());
  RecordingDriverEntry(regs);
}

// The next scripted sysop key, so that an idle wait on the manual clock ends there.
inline std::uint64_t NextScriptedKey() {
  std::uint64_t next = plat::kNothingDue;
  for (const TimedLocalKey& k : gKeyScript.localKeys) next = k.atMs < next ? k.atMs : next;
  return next;
}

class InteractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::UseManualClock(plat::Date{1999, 3, 21}, plat::TimeOfDay{14, 5, 0, 0});
    plat::ResetProgramEnd();
    plat::ViewOpen(plat::ViewKind::kNone, -1, -1);
    plat::ConsoleReset();
    plat::KeyboardReset();
    InstallRecordingDriver();
    plat::gFossilEntry = ScriptedDriverEntry;
    gKeyScript = KeyScript{};
    plat::AddManualWake(NextScriptedKey);
    ResetMultitasker();
    ResetSerialPort();
    ResetAnsi();
    ResetInput();
    ResetChat();
    ResetDoor();
    ResetFileAccess();
    // An hour left, the call and the last key just now: no limit ends a test by accident.
    CallerInfo.TimeLeft = 60;
    DoorState.StartTime = plat::GetTime();
    DoorState.LastActivity = plat::GetTime();
    t0 = plat::MonotonicMs();
  }

  void TearDown() override { plat::gFossilEntry = plat::LinuxFossilDriver; }

  // The caller's bytes: waiting now (ms 0) or arriving ms after the start.
  void Caller(std::uint64_t ms, const std::string& bytes) {
    if (ms == 0) {
      gRecorder.Type(bytes);
    } else {
      gRecorder.Arrive(t0 + ms, bytes);
    }
  }
  // The sysop's keys: queued now (ms 0) or typed ms after the start.
  void Local(std::uint64_t ms, std::uint8_t ch) { Sysop(ms, false, ch); }
  void LocalExt(std::uint64_t ms, std::uint8_t scan) { Sysop(ms, true, scan); }

  std::uint64_t Elapsed() const { return plat::MonotonicMs() - t0; }

  // The caller's keys still unread, as the next GetKey calls read them: those still in the
  // driver and those the input loop has taken off the line already.
  static std::string CallerKeysLeft() {
    std::string left;
    while (KeyWaiting()) left.push_back(static_cast<char>(GetKey()));
    return left;
  }

  // The exit code with which body ends the program; a failure when it returns.
  template <class Body>
  static int ExitCode(Body&& body) {
    try {
      body();
    } catch (const plat::HaltRequest& halt) {
      return halt.code;
    }
    ADD_FAILURE() << "the program did not end";
    return -1;
  }

  std::uint64_t t0 = 0;

 private:
  void Sysop(std::uint64_t ms, bool extended, std::uint8_t code) {
    if (ms == 0) {
      if (extended) {
        plat::PushExtendedKey(code);
      } else {
        plat::PushKey(code);
      }
    } else {
      gKeyScript.localKeys.push_back({t0 + ms, extended, code});
    }
  }
};

// Which of the seven key flags are set, as their names.
inline std::string SetKeyFlags() {
  std::string names;
  const std::pair<bool, const char*> flags[] = {
      {KeyFlags.KeyUp, "Up"},        {KeyFlags.KeyDown, "Down"}, {KeyFlags.KeyLeft, "Left"},
      {KeyFlags.KeyRight, "Right"},  {KeyFlags.KeyHome, "Home"}, {KeyFlags.KeyEnd, "End"},
      {KeyFlags.KeyDelete, "Delete"}};
  for (const auto& [set, name] : flags) {
    if (!set) continue;
    if (!names.empty()) names += ",";
    names += name;
  }
  return names;
}
