// The framework's records: settings with their defaults, run-time state, the caller, and the
// command line as main received it. Nothing here starts or ends anything, so the lower layers
// can read these records without pulling in the start-up.
#include <string>
#include <vector>

#include "door/door.h"
#include "door/dropfile.h"
#include "platform/console.h"
#include "platform/halt.h"
#include "platform/reset.h"
#include "serial/fossil.h"
#include "term/input.h"

DoorSettingsRecord DoorSettings;
DoorStateRecord DoorState;
CallerInfoRecord CallerInfo;
bool DropPathFromCommandLine = false;

namespace {

// argv[1..], untouched; ParseCommandLine up-cases and cuts its own copies.
std::vector<std::string> gArguments;

// Every settings field to the framework's default.
void SetDefaultSettings() {
  DoorSettingsRecord& s = DoorSettings;
  s.ConfigBaseName.assign("NODE1");
  s.DoorName.assign("Generic Door");
  s.SysopChatFore = 15;
  s.SysopChatBack = 0;
  s.UserChatFore = 7;
  s.UserChatBack = 0;
  s.BarBack = 1;
  s.BarFrameColor = 8;
  s.BarTextColor = 7;
  s.BarHotColor = 15;
  s.StatusBarOn = true;
  s.PauseText.assign("|08[|03p|11aused|08]");
  s.MoreText.assign("|08-|07- M|15ore [Y/n]?");
  s.TimeUpText.assign("|07S|15orry, time's up!  |07R|15eturning to BBS ...");
  s.InactivityText.assign("|03i|11nactivity |03t|11imeout, hanging up ...");
  s.InactivityMinutes = 5;
  s.ReturningText.assign("|08% |07returning to bbs |08%");
  s.YesBarText.assign("|00|B7 Yes |B0|08 No ");
  s.NoBarText.assign("|08|B0 Yes |B7|00 No |B0|07");
  s.SysopName.assign("SysOp");
  s.BbsName.assign("BBS");
  s.DropFileType = 0;
  s.DropFilePath.assign("");
}

}  // namespace

void SetCommandLine(int argc, char** argv) {
  gArguments.clear();
  for (int i = 1; i < argc; ++i) gArguments.emplace_back(argv[i] ? argv[i] : "");
}

int CommandLineCount() {
  return static_cast<int>(gArguments.size());
}

std::string_view CommandLineArgument(int index) {
  if (index < 1 || index > CommandLineCount()) return {};
  return gArguments[static_cast<std::size_t>(index - 1)];
}

// In local mode there is no line whose input could be purged. The keys the input loop has
// already taken off the line were typed ahead as much as those still in the driver.
void PurgeInputUnlessLocal() {
  if (DoorState.LocalMode) return;
  DropTypedAhead();
  FossilPurgeInput();
}

// Kept beside InitDoorDefaults, which installs it, so that linking the records pulls in only
// the serial layer and not the start-up.
void DoorExitProc() {
  if (!DoorState.LocalMode && DoorState.PortOpen) FossilDeinit();
}

void InitDoorDefaults() {
  plat::SetExitProc(DoorExitProc);
  SetDefaultSettings();
  DoorState.HotKeyBarShown = false;
  DoorState.PortOpen = false;
}

void ResetDoor() {
  DoorState = DoorStateRecord{};
  CallerInfo = CallerInfoRecord{};
  DropPathFromCommandLine = false;
  SetDefaultSettings();
  gArguments.clear();
}

std::uint8_t CurrentForeground() {
  return plat::TextAttr() & 0x0F;
}

std::uint8_t CurrentBackground() {
  return static_cast<std::uint8_t>(plat::TextAttr() >> 4);
}

namespace {
[[maybe_unused]] const bool kResetRegistered = plat::RegisterReset(plat::kResetLayers, ResetDoor);
}  // namespace
