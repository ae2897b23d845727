// The start-up of a door run, the serial port's opening, the end of a start-up that cannot go on,
// and the end on lost carrier.
#include <string>

#include "door/callerline.h"
#include "door/config.h"
#include "door/door.h"
#include "door/dropfile.h"
#include "door/login.h"
#include "door/statusbar.h"
#include "platform/console.h"
#include "platform/console_write.h"
#include "platform/fossil/driver.h"
#include "platform/halt.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/view.h"
#include "platform/watch.h"
#include "serial/fossil.h"
#include "support/multitasker.h"
#include "term/pipe.h"

namespace {
// Set for the real program only: tests run StartDoor without publishing a socket.
bool gPublishConsole = false;

// The caller's line is the sysop's own terminal: the caller's keys must never be taken for the
// sysop's (ESC k would be Alt-K), and the sysop's view must not draw over the line.
void LetGoOfConsoleLine(bool keyboardTerminal, bool viewTerminal) {
  if (keyboardTerminal) plat::KeyboardClose();
  if (viewTerminal) plat::ViewDisable();
}
}  // namespace

void OpenLocalConsole() {
  gPublishConsole = true;
  plat::ViewOpen(plat::ChooseView(plat::FossilDriverCallerOnStdio()), 1, 2);
  // The sysop types on the terminal the screen is drawn on; anywhere else there is no keyboard.
  if (plat::CurrentView() == plat::ViewKind::kScreen && plat::IsTerminal(0)) {
    plat::KeyboardOpen(0);
  } else {
    plat::KeyboardOpen(-1);
  }
}

void StartDoor() {
  DetectMultitasker();
  DoorState.StartTime = plat::GetTime();
  DoorState.LastActivity = plat::GetTime();
  DoorState.ShownMinutes = 0;
  ParseCommandLine();
  ReadDoorConfig();
  if (DoorState.LocalSwitch) {
    LocalLogin();
  } else {
    ReadDropFile(DoorSettings.DropFileType);
    // DOOR32.SYS and BBSDEV.DRP name the caller's line; the driver takes it for the port
    // unless the sysop's own setting names another. Standard error is the sysop's alone,
    // also where standard output turns out to be the caller's.
    const CallerLine line = NameCallerLine();
    if (!line.unknownCharset.empty()) {
      plat::ViewSysopLine("korvane: the character set \"" + line.unknownCharset +
                          "\" of the drop file is not known: the caller gets CP437");
    }
  }
  // The node is final now (DOOR.SYS may have named another): a sysop elsewhere can attach to
  // this console with korvane-watch. A door that cannot publish still runs, and says why.
  std::string whyNot;
  if (gPublishConsole && !plat::WatchPublish(CallerInfo.NodeNumber, &whyNot)) {
    plat::ConsoleMessage("console not published for korvane-watch: " + whyNot + "\r\n");
  }
  if (!DoorState.LocalMode) OpenSerialPort();
  plat::ClearWindow();
  if (DoorSettings.StatusBarOn) DrawStatusBar();
}

void OpenSerialPort() {
  if (DoorState.LocalMode) return;
  plat::gFossilConsoleLine = LetGoOfConsoleLine;
  if (!FossilInit(CallerInfo.ComPort)) {
    // The sysop also learns why: the line's setting, the device or descriptor, the error.
    StartupFailure("|03e|11rror initializing fossil driver!\r\n", kExitNoFossil,
                   FailureShown::kConsole, plat::FossilDriverOpenError());
  }
  FossilSetRate(static_cast<std::uint16_t>(CallerInfo.PortRate & 0xFFFF), 8, 'N', 1);
  FossilFlowControl(true);
  FossilPurgeInput();
  FossilPurgeOutput();
  DoorState.PortOpen = true;
}

void StartupFailure(std::string_view message, int code, FailureShown shown,
                    std::string_view sysopCause) {
  if (shown == FailureShown::kConsole) {
    ConsoleWritePipe(message);
  } else {
    OutPipeLnForSysop(message);
  }
  if (!sysopCause.empty()) plat::ViewSysopLine("korvane: " + std::string(sysopCause));
  ErrorChime();
  plat::Halt(code);
}

void CarrierLost() {
  ConsoleWritePipe("|03c|11arrier |03d|11ropped, |03r|11eturning |03t|11o |03b|11bs |08...\r\n");
  ReleaseTimeSlice();
  DoorState.EndedBy = DoorEnd::kCarrierLost;
  plat::Halt(kExitCarrierLost);
}
