#include "screening/result.h"

#include <string_view>

#include "door/door.h"
#include "door/dropfile.h"
#include "platform/atomic_file.h"
#include "platform/dosfile.h"
#include "platform/fossil/driver.h"
#include "platform/reset.h"
#include "platform/view.h"
#include "screening/callmemory.h"
#include "screening/config.h"
#include "screening/state.h"

namespace {

struct CallResultRecord {
  bool captured = false;
  CaptureResult capture = CaptureResult::kNumber;
  bool done = false;
};
CallResultRecord gCall;

// A value in single quotes, as a shell reads it back unchanged; control characters, which no
// name or number holds, become "?".
std::string Quoted(std::string_view value) {
  std::string out = "'";
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'') {
      out += "'\\''";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += '?';
    } else {
      out += c;
    }
  }
  return out + "'";
}

const char* ClassName() {
  if (!gCall.captured) return "unknown";
  switch (gCall.capture) {
    case CaptureResult::kPrivate:
      return "private";
    case CaptureResult::kNoCallerId:
      return "none";
    case CaptureResult::kNumber:
      break;
  }
  return "number";
}

// The level as the record gave it, or the drop file's where no record was read.
std::string LevelBefore() {
  const ScreeningStateRecord& st = ScreeningState;
  if (!st.oldLevelText.empty()) return std::string(st.oldLevelText.view());
  return std::to_string(CallerInfo.SecurityLevel);
}

std::string LevelAfter() {
  const ScreeningStateRecord& st = ScreeningState;
  if (!st.oldLevelText.empty()) return std::to_string(st.recordLevel);
  return std::to_string(CallerInfo.SecurityLevel);
}

std::string DropDirectory() {
  return std::string(DoorSettings.DropFilePath.view());
}

std::string ResultFileName() {
  const ScreeningOptionsRecord& o = ScreeningConfig.options;
  if (!o.resultFile.empty()) return o.resultFile;
  return DropDirectory() + kScreeningConfigBase + std::to_string(CallerInfo.NodeNumber) + ".RES";
}

// Synchronet names itself on DOOR32.SYS line 4 ("Synchronet BBS 3.20"); a drop file without
// that line says nothing, and the sysop then sets HANGUPNOW himself.
bool DropFileNamesSynchronet() {
  std::string software(UpperText(CallerInfo.BbsSoftware).view());
  return software.rfind("SYNCHRONET", 0) == 0;
}

void TellSysop(const std::string& what, const std::string& name, int error) {
  plat::ViewSysopLine("korvane: " + what + " " + name +
                      " not written: " + plat::DosErrorName(error));
}

}  // namespace

void NoteCaptureClass(CaptureResult result) {
  gCall.captured = true;
  gCall.capture = result;
}

void NoteScreeningDone() {
  gCall.done = true;
}

OutcomeKind DecideOutcome() {
  switch (DoorState.EndedBy) {
    case DoorEnd::kTimeUp:
      return OutcomeKind::kTimeUp;
    case DoorEnd::kInactivity:
      return OutcomeKind::kIdle;
    case DoorEnd::kHangUp:
      return OutcomeKind::kHangUp;
    case DoorEnd::kKicked:
      return OutcomeKind::kKicked;
    case DoorEnd::kCarrierLost:
      return OutcomeKind::kCarrierLost;
    case DoorEnd::kNone:
      break;
  }
  const ScreeningStateRecord& st = ScreeningState;
  if (!gCall.done) return OutcomeKind::kFailed;
  if (st.isPrivate) return OutcomeKind::kPrivate;
  if (st.noCallerId) return OutcomeKind::kNoCallerId;
  if (st.isBadNumber && st.dropLine) return OutcomeKind::kBadNumber;
  if (st.accessStatus.view() == "Access Restricted") return OutcomeKind::kRestricted;
  if (st.isVip) return OutcomeKind::kVip;
  return OutcomeKind::kPassed;
}

int ExitCodeFor(OutcomeKind outcome, int code) {
  const std::int16_t chosen = ScreeningConfig.options.exitCodes[static_cast<std::size_t>(outcome)];
  // Only an end that the door gives code 0 takes the sysop's code; a failure keeps its own.
  if (chosen < 0 || code != kExitNormal || !OutcomeOf(outcome).codeSettable) return code;
  return chosen;
}

std::string ResultFileText(OutcomeKind outcome, const std::string& dropHow, int exitCode) {
  const ScreeningStateRecord& st = ScreeningState;
  std::string t;
  const auto line = [&t](std::string_view name, const std::string& value) {
    t += "KORVANE_";
    t += name;
    t += '=';
    t += value;
    t += '\n';
  };
  line("NODE", std::to_string(CallerInfo.NodeNumber));
  line("CALLER", Quoted(CallerInfo.UserName.view()));
  // A private capture leaves its marker where the number would be: there is no number.
  const bool number = gCall.captured && gCall.capture == CaptureResult::kNumber;
  line("NUMBER", Quoted(number ? st.capturedNumber.view() : std::string_view()));
  line("CLASS", ClassName());
  line("OUTCOME", OutcomeOf(outcome).name);
  line("LEVEL_BEFORE", LevelBefore());
  line("LEVEL_AFTER", LevelAfter());
  line("DROPPED", dropHow.empty() ? "no" : "yes");
  line("DROPPED_BY", Quoted(dropHow));
  line("EXIT_CODE", std::to_string(exitCode));
  return t;
}

int FinishCall(int code) {
  const OutcomeKind outcome = DecideOutcome();
  // The screening writes its own row at its end; a call the framework ended gets one here.
  if (DoorState.EndedBy != DoorEnd::kNone) {
    NoteOutcome(OutcomeOf(outcome).name);
    WriteCallRow();
  }
  const ScreeningOptionsRecord& o = ScreeningConfig.options;
  std::string how;
  if (OutcomeOf(outcome).dropsLine && !DoorState.LocalMode && DoorState.PortOpen) {
    how = plat::FossilDriverDropKind();
    if (how.empty()) how = "dtr";  // the driver is not ours: DTR was lowered through it
    if (o.hangupNow == MemorySetting::kYes ||
        (o.hangupNow == MemorySetting::kAuto && DropFileNamesSynchronet())) {
      const std::string name = DropDirectory() + "hangup.now";
      if (const int error = plat::DosReplaceFile(name, ""); error != plat::kDosOk) {
        TellSysop("hang-up file", name, error);
      } else {
        how += " hangup.now";
      }
    }
  }
  const int exitCode = ExitCodeFor(outcome, code);
  if (!o.resultFileOff) {
    const std::string name = ResultFileName();
    if (const int error = plat::DosReplaceFile(name, ResultFileText(outcome, how, exitCode));
        error != plat::kDosOk) {
      TellSysop("result file", name, error);
    }
  }
  return exitCode;
}

void ResetCallResult() {
  gCall = CallResultRecord{};
}

namespace {
[[maybe_unused]] const bool kResetRegistered =
    plat::RegisterReset(plat::kResetLayers, ResetCallResult);
}  // namespace
