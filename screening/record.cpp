#include "screening/record.h"

#include <cstring>

#include "door/door.h"
#include "platform/atomic_file.h"
#include "platform/dosfile.h"
#include "platform/halt.h"
#include "screening/config.h"
#include "screening/lists.h"
#include "screening/logs.h"
#include "screening/screens.h"
#include "screening/state.h"
#include "serial/fossil.h"
#include "support/fileaccess.h"
#include "term/display.h"
#include "term/output.h"
#include "term/pipe.h"
#include "term/prompts.h"

ExitInfoFile UserRecord;

String GetRecordText(const ExitInfoRecord& record, ExitInfoTextField field) {
  std::size_t len = record.bytes[field.offset];
  if (len > field.maxLen) len = field.maxLen;
  return String(
      std::string_view(reinterpret_cast<const char*>(record.bytes) + field.offset + 1, len));
}

void SetRecordText(ExitInfoRecord& record, ExitInfoTextField field, std::string_view text) {
  std::size_t len = text.size() < field.maxLen ? text.size() : field.maxLen;
  record.bytes[field.offset] = static_cast<std::uint8_t>(len);
  if (len) std::memcpy(record.bytes + field.offset + 1, text.data(), len);
}

std::uint16_t GetRecordWord(const ExitInfoRecord& record, std::uint16_t offset) {
  return static_cast<std::uint16_t>(record.bytes[offset] | (record.bytes[offset + 1] << 8));
}

void SetRecordWord(ExitInfoRecord& record, std::uint16_t offset, std::uint16_t value) {
  record.bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
  record.bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

int LoadExitInfo(std::string_view name, std::uint8_t openMode, ExitInfoFile& file) {
  plat::DosFile f;
  int err = plat::DosOpen(name, openMode, f);
  if (err != plat::kDosOk) return err;
  ExitInfoFile loaded;
  std::size_t have = 0;
  while (err == plat::kDosOk && have < kExitInfoSize) {
    std::size_t got = 0;
    err = plat::DosRead(f, loaded.record.bytes + have, kExitInfoSize - have, got);
    if (got == 0) break;
    have += got;
  }
  if (err == plat::kDosOk && have < kExitInfoSize) err = plat::kDosReadError;
  int closeErr = plat::DosClose(f);
  if (err == plat::kDosOk) err = closeErr;
  if (err == plat::kDosOk) file = std::move(loaded);
  return err;
}

int StoreExitInfo(std::string_view name, const ExitInfoFile& file) {
  return plat::DosReplaceFile(
      name, std::string_view(reinterpret_cast<const char*>(file.record.bytes), kExitInfoSize),
      plat::OldTail::kKeep);
}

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
  if (err != plat::kDosOk) FileOperationFailed(err, "EXITINFO.BBS write");
}

namespace {

void PurgeUnlessLocal() {
  if (!DoorState.LocalMode) FossilPurgeInput();
}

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
    PurgeUnlessLocal();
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
