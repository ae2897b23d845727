// The door framework's settings, run-time state, start-up and exit.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/exit_codes.h"
#include "platform/halt.h"
#include "platform/time_source.h"
#include "support/text.h"

struct DoorSettingsRecord {
  Text<20> ConfigBaseName;
  Text<30> DoorName;
  std::uint8_t SysopChatFore, SysopChatBack;
  std::uint8_t UserChatFore, UserChatBack;
  std::uint8_t BarBack, BarFrameColor, BarTextColor, BarHotColor;
  bool StatusBarOn;
  Text<40> PauseText;
  Text<40> MoreText;
  Text<60> TimeUpText;
  Text<60> InactivityText;
  std::int16_t InactivityMinutes;
  Text<60> ReturningText;
  Text<30> YesBarText;
  Text<30> NoBarText;
  Text<30> SysopName;
  Text<40> BbsName;
  std::uint8_t DropFileType;
  Text<61> DropFilePath;  // the line's 60 characters and its closing "\"
};
extern DoorSettingsRecord DoorSettings;

// How the framework itself ended the call, for the application's account of it; kNone while
// the door runs and at every other end.
enum class DoorEnd : std::uint8_t { kNone, kTimeUp, kInactivity, kHangUp, kKicked, kCarrierLost };

struct DoorStateRecord {
  bool LocalSwitch = false;
  bool LocalMode = false;
  bool PortOpen = false;
  bool HotKeyBarShown = false;
  plat::TimeOfDay StartTime;
  plat::TimeOfDay LastActivity;
  std::uint16_t ShownMinutes = 0;
  // The reading CheckTimeLimits last looked at, and when (plat::MonotonicMs()): the next
  // change it watches for is counted from there, so one that comes just after the look is
  // not missed.
  bool LimitsLooked = false;
  plat::TimeOfDay LimitsLookedAt;
  std::uint64_t LimitsLookedMs = 0;
  DoorEnd EndedBy = DoorEnd::kNone;
};
extern DoorStateRecord DoorState;

// True when /P gave the drop-file directory, which then stands against configuration line 2.
extern bool DropPathFromCommandLine;

// The program's command line, as main received it (ParseCommandLine reads it).
void SetCommandLine(int argc, char** argv);
// The stored parameters: how many, and the one at index 1..count as given ("" outside).
int CommandLineCount();
std::string_view CommandLineArgument(int index);

// Opens the sysop's side for this process: the console view that fits standard output and the
// local keyboard on the sysop's terminal. Called once by the program before InitDoorDefaults;
// tests never call it.
void OpenLocalConsole();

// Runs once at program start: installs DoorExitProc as the exit procedure and sets every
// DoorSettings field to its default. Does not wait.
void InitDoorDefaults();
// The start-up: multitasker, command line, configuration lines 1 to 4, the drop file (or the
// local login), the console published for korvane-watch, the caller's line, the cleared
// console and the status bar. Returns with the door ready or ends the program: no
// configuration (exit 1), a bad one (2), no drop file (4), no FOSSIL (5). A file another node
// holds is waited for about 5 s, then "Error accessing file!" and exit 0; the local login
// waits for the sysop to type a name.
void StartDoor();
// The serial step of StartDoor: opens the caller's line at the drop file's rate and empties
// it; ends the program with exit 5 when the driver does not answer. Nothing in local mode.
void OpenSerialPort();
// The program's one exit procedure, run at every end: lets go of the caller's line.
void DoorExitProc();
// Drops what the caller typed ahead on the line; nothing to drop in local mode.
void PurgeInputUnlessLocal();
// Ends the door because the caller's carrier has gone: the console is told, exit 10.
[[noreturn]] void CarrierLost();

// Where a start-up failure is told: on the sysop's console alone (the framework's own, met
// before the caller's line is open), or to the caller as well (the screening's).
enum class FailureShown { kConsole, kCaller };
// Ends a start-up that cannot go on: the message where shown says, then the line naming the
// cause for the sysop when there is one, the error chime and the exit code.
[[noreturn]] void StartupFailure(std::string_view message, int code, FailureShown shown,
                                 std::string_view sysopCause = {});
// The console attribute's low four bits (0-15) and high four bits (0-15, blink as 8).
std::uint8_t CurrentForeground();
std::uint8_t CurrentBackground();

// Tests: every framework record back to program start (settings to their defaults).
void ResetDoor();
