#include "screening/record.h"

#include "door/door.h"
#include "platform/atomic_file.h"
#include "platform/dosfile.h"
#include "platform/halt.h"
#include "screening/config.h"
#include "screening/lists.h"
#include "screening/logs.h"
#include "screening/screens.h"
#include "screening/state.h"
#include "support/fileaccess.h"
#include "term/display.h"
#include "term/output.h"
#include "term/pipe.h"
#include "term/prompts.h"

ExitInfoFile UserRecord;

String ExitInfoName() {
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
  if (err == plat::kDosOk) return;
  // The log may already tell of the change; it must not be left saying that it was stored.
  LogActivity(String("Unable to Update User Record, Error ") + LongToText(err));
  FileOperationFailed(err, "EXITINFO.BBS write");
}

namespace {

// The stored number the screening compares: voice, data or none, by phoneSelector.
String StoredNumber() {
  if (ScreeningConfig.phoneSelector.view() == "V") return ScreeningState.voicePhone;
  if (ScreeningConfig.phoneSelector.view() == "D") return ScreeningState.dataPhone;
  return String();
}

// The caller confirmed the captured number: it becomes the selected stored number.
void StoreCapturedNumber() {
  OutPipeLn("");
  OutPipe("|15                        Updating Your User Statistics");
  ScreeningStateRecord& st = ScreeningState;
  if (ScreeningConfig.phoneSelector.view() == "V") {
    SetRecordText(UserRecord.record, kVoicePhoneField, st.capturedNumber);
    st.voicePhone = st.capturedNumber;
    LogActivity("User Updated their Voice Number");
  } else if (ScreeningConfig.phoneSelector.view() == "D") {
    SetRecordText(UserRecord.record, kDataPhoneField, st.capturedNumber);
    st.dataPhone = st.capturedNumber;
    LogActivity("User Updated their Data Number");
  }
  WriteUserRecord();
}

}  // namespace

void CheckUserRecord() {
  ScreeningStateRecord& st = ScreeningState;
  SetColors(7, 0);
  ReadUserRecord();
  const ExitInfoRecord& rec = UserRecord.record;
  st.dataPhone = GetRecordText(rec, kDataPhoneField);
  st.voicePhone = GetRecordText(rec, kVoicePhoneField);
  st.recordName = GetRecordText(rec, kUserNameField);
  st.location = GetRecordText(rec, kLocationField);
  st.handle = GetRecordText(rec, kHandleField);
  st.recordLevel = GetRecordWord(rec, kSecurityLevelOffset);
  st.callCount = GetRecordWord(rec, kCallCountOffset);
  st.oldLevelText = LongToText(st.recordLevel);
  LogActivity(String("Users Security Level : ") + st.oldLevelText);
  st.recordNameUpper = UpperText(st.recordName);
  ShowSplash();
  IsVipUser();
  st.accessStatus.assign("Normal Access");
  if (st.isVip) {
    st.accessStatus.assign("VIP Access");
  } else if (StoredNumber() != st.capturedNumber) {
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
    }
  }
  LogActivity(String("User has ") + st.accessStatus);
}

void RestrictAccess() {
  ScreeningStateRecord& st = ScreeningState;
  const String& level = ScreeningConfig.restrictedLevel;
  st.recordLevel = static_cast<std::uint16_t>(TextToLong(level));
  SetRecordText(UserRecord.record, kCommentField,
                String("TANVEX Changed Users Security From ") + st.oldLevelText + " to " + level);
  SetRecordWord(UserRecord.record, kSecurityLevelOffset, st.recordLevel);
  WriteUserRecord();
  LogActivity(String("Security Level Set to : ") + level);
  st.accessStatus.assign("Access Restricted");
}

void ResetUserRecord() {
  UserRecord = ExitInfoFile{};
}
