/*
 * Takes one call through caller ID screening, from start-up to program exit. The capture result
 * picks the branch: a private or missing number sets dropLine outright, while a captured number
 * goes on to the list checks, which may set it. ScreeningState carries these verdicts from step to
 * step, and dropLine alone decides whether the caller gets the user information screen or loses
 * the line. Both paths then meet for the call row, the closing log entry and the halt.
 */
#include "screening/run.h"

#include "door/door.h"
#include "door/dropfile.h"
#include "platform/exit_codes.h"
#include "platform/halt.h"
#include "platform/reset.h"
#include "platform/waits.h"
#include "screening/callmemory.h"
#include "screening/capture.h"
#include "screening/config.h"
#include "screening/lists.h"
#include "screening/logs.h"
#include "screening/record.h"
#include "screening/result.h"
#include "screening/screens.h"
#include "screening/state.h"
#include "serial/fossil.h"
#include "term/display.h"
#include "term/output.h"

namespace {

void Show(std::string_view screenFile) {
  ClearScreen();
  ShowScreenFile(screenFile, false);
}

// A number was captured: the record, the callers log and the two lists of bad entries.
void ScreenNumber() {
  ScreeningStateRecord& st = ScreeningState;
  CheckUserRecord();
  LogCaller(String(st.capturedNumber) + "    " + st.recordNameUpper);
  st.dropLine = false;
  // Leaving here keeps dropLine false, so a VIP goes on to ShowUserInfo.
  if (st.isVip) return;  // VIPs are looked up in neither list of bad entries
  IsBadNumber();
  if (st.isBadNumber) {
    Show("BADNUMB.ANS");
    LogActivity("Phone Number is in BAD Numbers List.");
    PurgeInputUnlessLocal();
    plat::Delay(2000);
    st.dropLine = true;
    NoteOutcome("bad-number");
    // A number match settles the call, so the name list is not consulted after it.
    return;
  }
  IsBadName();
  if (st.isBadName) {
    Show("BADNAME.ANS");
    LogActivity("User Name in BAD Names List");
    // Unlike a bad number, a bad name leaves dropLine false: the caller stays on the line and
    // still reaches ShowUserInfo.
    RestrictAccess();
    NoteOutcome("bad-name");
    LogActivity("User Has Restricted Access.");
    plat::Delay(5000);
    PurgeInputUnlessLocal();
    PauseScreen();
  }
}

}  // namespace

void SetScreeningSettings() {
  DoorSettings.DoorName.assign("- KORVANE 1.0.1 -");
  DoorSettings.ConfigBaseName.assign(kScreeningConfigBase);
  DoorSettings.PauseText.assign("|11[|09 Press Any Key|11 ]");
}

int ScreeningRun(int argc, char** argv) {
  OpenLocalConsole();
  return ScreeningSteps(argc, argv);
}

int ScreeningSteps(int argc, char** argv) {
  ScreeningStateRecord& st = ScreeningState;
  SetCommandLine(argc, argv);
  InitDoorDefaults();
  // Replaces some of the framework's defaults, so it has to follow InitDoorDefaults; StartDoor
  // then runs with the screening's own settings.
  SetScreeningSettings();
  StartDoor();
  PurgeInputUnlessLocal();
  ReadScreeningConfig();
  // From here every end of the call is told to the BBS: the exit code, the result file.
  plat::SetFinishProc(FinishCall);
  WarnOfConfigProblems();
  LogActivity(String("Processing Caller ID for ") + UpperText(CallerInfo.UserName));
  OpenMemoryForRecord();

  const CaptureResult captured = CaptureCallerId();
  NoteCaptureClass(captured);
  switch (captured) {
    case CaptureResult::kPrivate:
      Show("PRIVATE.ANS");
      LogActivity("Phone Number is Private or Blocked.");
      NoteOutcome("private");
      PauseScreen();
      st.isPrivate = true;
      st.dropLine = true;
      break;
    case CaptureResult::kNoCallerId:
      Show("NOCID.ANS");
      LogActivity("No CID Number received.");
      NoteOutcome("no-caller-id");
      PurgeInputUnlessLocal();
      plat::Delay(1000);
      PauseScreen();
      st.noCallerId = true;
      st.dropLine = true;
      break;
    case CaptureResult::kNumber:
      ScreenNumber();
      break;
  }

  if (!st.dropLine) {
    PurgeInputUnlessLocal();
    ShowUserInfo();
  } else {
    LogActivity("Carrier Dropped on User");
    if (!DoorState.LocalMode) FossilSetDtr(false);  // no line to drop in local mode
    plat::Delay(2500);
    SetColors(7, 0);
  }
  WriteCallRow();
  LogActivity("Normal Program Termination\r\n");
  NoteScreeningDone();
  ClearScreen();
  plat::Halt(kExitNormal);
}

void ResetScreening() {
  ResetScreeningConfig();
  ResetScreeningState();
  ResetUserRecord();
}

namespace {
// Initialising this constant registers ResetScreening as a side effect; the value itself is not
// read.
[[maybe_unused]] const bool kResetRegistered =
    plat::RegisterReset(plat::kResetLayers, ResetScreening);
}  // namespace
