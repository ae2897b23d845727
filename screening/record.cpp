/*
 * Decides whether the captured number is the caller's usual one and carries the result into his
 * record. CheckUserRecord loads the record, copies its values into ScreeningState and then goes
 * from VIP to stored number to remembered number, asking the caller only when none of these
 * settles it. A yes stores the number, a no lowers him to the restricted level. Changes are made
 * in memory first and reach the disk through StoreCallerRecord, which writes EXITINFO.BBS or the
 * drop file, whichever holds the record.
 */
#include "screening/record.h"

#include "door/door.h"
#include "platform/atomic_file.h"
#include "platform/dosfile.h"
#include "platform/halt.h"
#include "screening/callmemory.h"
#include "screening/config.h"
#include "screening/lists.h"
#include "screening/logs.h"
#include "screening/recordkinds.h"
#include "screening/screens.h"
#include "screening/state.h"
#include "support/fileaccess.h"
#include "term/display.h"
#include "term/output.h"
#include "term/pipe.h"
#include "term/prompts.h"

ExitInfoFile UserRecord;

String ExitInfoName() {
  // The directory is joined as it stands, so it has to end with its backslash.
  return String(ScreeningConfig.exitInfoDir) + "EXITINFO.BBS";
}

void ReadUserRecord() {
  // What a door killed in the middle of an earlier rewrite left beside the record goes now.
  plat::DosRemoveLeftovers(ExitInfoName());
  int err = LoadExitInfo(ExitInfoName(), gRecordFileMode, UserRecord);
  if (err != plat::kDosOk) FileOperationFailed(err, "EXITINFO.BBS read");
}

void WriteUserRecord() {
  int err = StoreExitInfo(ExitInfoName(), UserRecord);
  if (err != plat::kDosOk) FileOperationFailed(err, "EXITINFO.BBS write");
}

namespace {

// The stored number the screening compares: voice, data or none, by phoneSelector.
String StoredNumber() {
  if (ScreeningConfig.phoneSelector.view() == "V") return ScreeningState.voicePhone;
  if (ScreeningConfig.phoneSelector.view() == "D") return ScreeningState.dataPhone;
  // Any selector but V or D gives an empty number.
  return String();
}

// The caller confirmed the captured number: it becomes the selected stored number.
void StoreCapturedNumber() {
  OutPipeLn("");
  OutPipe("|15                        Updating Your User Statistics");
  ScreeningStateRecord& st = ScreeningState;
  // Record and ScreeningState change together, so that both hold the same number. With a drop file
  // as the record SetRecordPhone changes nothing, and RememberConfirmation below is what keeps the
  // number.
  if (ScreeningConfig.phoneSelector.view() == "V") {
    SetRecordPhone(true, st.capturedNumber.view());
    st.voicePhone = st.capturedNumber;
    LogActivity("User Updated their Voice Number");
  } else if (ScreeningConfig.phoneSelector.view() == "D") {
    SetRecordPhone(false, st.capturedNumber.view());
    st.dataPhone = st.capturedNumber;
    LogActivity("User Updated their Data Number");
  }
  // A failed write ends the program here, before the confirmation is remembered.
  StoreCallerRecord();
  RememberConfirmation();
  NoteOutcome("confirmed");
}

}  // namespace

void CheckUserRecord() {
  ScreeningStateRecord& st = ScreeningState;
  SetColors(7, 0);
  // Has to come before the values are read, as it sets the kind of record they are read by.
  LoadCallerRecord();
  const CallerRecordValues rec = ReadCallerRecordValues();
  st.dataPhone = rec.dataPhone;
  st.voicePhone = rec.voicePhone;
  st.recordName = rec.name;
  st.location = rec.location;
  st.handle = rec.handle;
  st.recordLevel = rec.level;
  st.callCount = rec.calls;
  // Kept as text now, because RestrictAccess overwrites recordLevel and still needs the old level
  // for its comment.
  st.oldLevelText = LongToText(st.recordLevel);
  LogActivity(String("Users Security Level : ") + st.oldLevelText);
  st.recordNameUpper = UpperText(st.recordName);
  ShowSplash();
  IsVipUser();
  st.accessStatus.assign("Normal Access");
  OpenCallMemory(CallerRecord.kind);
  // Noted ahead of the tests; the branches that find something else note their own result.
  NoteOutcome("match");
  // A VIP passes whatever number was captured.
  if (st.isVip) {
    st.accessStatus.assign("VIP Access");
    NoteOutcome("vip");
  } else if (StoredNumber() == st.capturedNumber) {
    // His usual number, as the record keeps it.
  } else if (NumberConfirmedEarlier()) {
    NoteOutcome("remembered");  // his usual number, as the door's memory keeps it
  } else {
    ClearScreen();
    ShowScreenFile("CIDNOTOK.ANS", false);
    OutPipeLn("");
    OutPipeLn("");
    PurgeInputUnlessLocal();
    OutPipe(String("|10           Is |15") + st.capturedNumber +
            "|10 the number you usually call from? ");
    if (AskYesNo(true)) {
      StoreCapturedNumber();
    } else {
      LogActivity("User Did Not Update their Phone Number");
      RestrictAccess();
      NoteOutcome("declined");
    }
  }
  LogActivity(String("User has ") + st.accessStatus);
}

void RestrictAccess() {
  ScreeningStateRecord& st = ScreeningState;
  const String& level = ScreeningConfig.restrictedLevel;
  st.recordLevel = static_cast<std::uint16_t>(TextToLong(level));
  // Changes the record in memory only; StoreCallerRecord below writes it. The comment is kept only
  // where the record's layout has room for one.
  SetRecordLevel(
      st.recordLevel,
      (String("TANVEX Changed Users Security From ") + st.oldLevelText + " to " + level).view());
  StoreCallerRecord();
  LogActivity(String("Security Level Set to : ") + level);
  st.accessStatus.assign("Access Restricted");
}

// Clears both holders, since the record may live in UserRecord or in the drop file bytes of
// CallerRecord.
void ResetUserRecord() {
  UserRecord = ExitInfoFile{};
  ResetCallerRecord();
}
