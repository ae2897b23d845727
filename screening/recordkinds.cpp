#include "screening/recordkinds.h"

#include <vector>

#include "door/door.h"
#include "door/dropfile.h"
#include "platform/atomic_file.h"
#include "platform/dosfile.h"
#include "screening/config.h"
#include "screening/record.h"
#include "support/fileaccess.h"

CallerRecordState CallerRecord;

namespace {

// DOOR.SYS: name 10, location 11, home and data phones 12 and 13, level 15, calls 16, alias 36
// (the longer form). DOOR32.SYS: name 6, alias 7, level 8; no phones.
constexpr DropRecordPlaces kDropPlaces[] = {
    {3, "DOOR.SYS", 10, 11, 12, 13, 15, 16, 36, 15},
    {4, "DOOR32.SYS", 6, 0, 0, 0, 8, 0, 7, 11},
};

constexpr const char* kQuickBbsReadBack =
    "the level at offset 373 of EXITINFO.BBS (Synchronet reads it back with \"Modify User Data\" "
    "set, below 90); the numbers go into the file too, but no BBS reads them back, so a "
    "confirmed number counts through the door's memory";

// One row a kind: a new record (the PCBoard user record, say) is a row and a reader.
constexpr RecordKind kKinds[] = {
    {"RA 2.x EXITINFO.BBS", &kRaLayout, nullptr, true,
     "the stored number, the level and the comment in EXITINFO.BBS"},
    {"QuickBBS 2.90 EXITINFO.BBS", &kQuickBbs290Layout, nullptr, false, kQuickBbsReadBack},
    {"QuickBBS 2.75 EXITINFO.BBS", &kQuickBbs275Layout, nullptr, false, kQuickBbsReadBack},
    {"DOOR.SYS", nullptr, &kDropPlaces[0], false,
     "the level on DOOR.SYS line 15 (Synchronet reads it back with \"Modify User Data\" set, "
     "below 90; the other BBSes read nothing back); a confirmed number counts through the "
     "door's memory"},
    {"DOOR32.SYS", nullptr, &kDropPlaces[1], false,
     "the level on DOOR32.SYS line 8 (no BBS reads it back); a confirmed number counts through "
     "the door's memory"},
};

const RecordKind* KindOfLayout(const ExitInfoLayout* layout) {
  for (const RecordKind& k : kKinds)
    if (k.layout == layout) return &k;
  return nullptr;
}

const RecordKind* KindOfPlaces(const DropRecordPlaces* places) {
  for (const RecordKind& k : kKinds)
    if (places && k.places == places) return &k;
  return nullptr;
}

// A line of the drop file: where its text starts and ends, and where its line end ends.
struct LineSpan {
  std::size_t start, end, next;
};

// The lines as the door's text reader ends them (CR, LF or CR LF); Ctrl-Z ends the text, and
// what follows it is kept as it is.
std::vector<LineSpan> SplitLines(std::string_view bytes) {
  std::vector<LineSpan> lines;
  std::size_t limit = bytes.find('\x1A');
  if (limit == std::string_view::npos) limit = bytes.size();
  std::size_t at = 0;
  while (at < limit) {
    std::size_t end = at;
    while (end < limit && bytes[end] != '\r' && bytes[end] != '\n') ++end;
    std::size_t next = end;
    if (next < limit && bytes[next] == '\r') ++next;
    if (next < limit && bytes[next] == '\n') ++next;
    lines.push_back({at, end, next});
    at = next;
  }
  return lines;
}

String DropLine(int line) {
  if (line <= 0) return String();
  const std::vector<LineSpan> lines = SplitLines(CallerRecord.dropBytes);
  if (static_cast<std::size_t>(line) > lines.size()) return String();
  const LineSpan& l = lines[static_cast<std::size_t>(line - 1)];
  return String(std::string_view(CallerRecord.dropBytes).substr(l.start, l.end - l.start));
}

// A phone line, counted only when it holds a number.
String DropPhone(int line) {
  const String text = DropLine(line);
  return IsPhoneNumber(text.view()) ? text : String();
}

std::uint16_t Low16(const String& text) {
  return static_cast<std::uint16_t>(TextToLong(text) & 0xFFFF);
}

// The drop file's bytes, read whole (it is a few hundred bytes); a DOS error number.
int LoadDropBytes(std::string_view name, std::string& bytes) {
  plat::DosFile f;
  int err = plat::DosOpen(name, gRecordFileMode, f);
  if (err != plat::kDosOk) return err;
  std::string read;
  char buf[4096];
  constexpr std::size_t kMost = 1 << 20;
  for (;;) {
    std::size_t got = 0;
    err = plat::DosRead(f, buf, sizeof buf, got);
    if (err != plat::kDosOk || got == 0 || read.size() > kMost) break;
    read.append(buf, got);
  }
  const int closeErr = plat::DosClose(f);
  if (err == plat::kDosOk) err = closeErr;
  if (err == plat::kDosOk) bytes = std::move(read);
  return err;
}

String DropRecordName() {
  return DropFileName(DoorSettings.DropFileType);
}

}  // namespace

const DropRecordPlaces* DropRecordPlacesFor(std::uint8_t dropFileType) {
  for (const DropRecordPlaces& p : kDropPlaces)
    if (p.dropFileType == dropFileType) return &p;
  return nullptr;
}

const RecordKind* FindRecordKind(std::string& why) {
  const RecordSetting setting = ScreeningConfig.options.record;
  if (setting == RecordSetting::kDropFile) {
    const DropRecordPlaces* places = DropRecordPlacesFor(DoorSettings.DropFileType);
    if (DoorState.LocalSwitch) {
      why = "a local login has no drop file to hold the record";
      return nullptr;
    }
    if (!places) {
      why = "the drop file of kind " + std::to_string(DoorSettings.DropFileType) +
            " carries no record: RECORD=dropfile needs DOOR.SYS (3) or DOOR32.SYS (4)";
      return nullptr;
    }
    std::string bytes;
    const String name = DropRecordName();
    if (const int err = LoadDropBytes(name, bytes); err != plat::kDosOk) {
      why = name.str() + " cannot be read (DOS error " + std::to_string(err) + ")";
      return nullptr;
    }
    const std::size_t lines = SplitLines(bytes).size();
    if (lines < static_cast<std::size_t>(places->level)) {
      why = name.str() + " has " + std::to_string(lines) + " lines, none on the level's line " +
            std::to_string(places->level);
      return nullptr;
    }
    return KindOfPlaces(places);
  }
  ExitInfoFile file;
  const int err = LoadExitInfo(ExitInfoName(), plat::kOpenReadWriteDenyNone, file);
  if (err == plat::kDosReadError) {
    why = "is of a size no record has (RA 2.x: at least 2363 bytes; QuickBBS: 903 or 902)";
    return nullptr;
  }
  if (err != plat::kDosOk) {
    why = "cannot be read (DOS error " + std::to_string(err) + ")";
    return nullptr;
  }
  const bool ra = file.layout == &kRaLayout;
  if ((setting == RecordSetting::kRa && !ra) || (setting == RecordSetting::kQuickBbs && ra)) {
    why = std::string("is a ") + file.layout->name + " record, not the " +
          (ra ? "QuickBBS" : "RA 2.x") + " record RECORD names";
    return nullptr;
  }
  return KindOfLayout(file.layout);
}

void LoadCallerRecord() {
  CallerRecord = CallerRecordState{};
  const RecordSetting setting = ScreeningConfig.options.record;
  if (setting != RecordSetting::kDropFile) {
    // EXITINFO.BBS, read as it always was: its failures end the call as they always did.
    ReadUserRecord();
    const bool ra = UserRecord.layout == &kRaLayout;
    if ((setting == RecordSetting::kRa && !ra) || (setting == RecordSetting::kQuickBbs && ra))
      FileOperationFailed(plat::kDosReadError, "EXITINFO.BBS read");
    CallerRecord.kind = KindOfLayout(UserRecord.layout);
    CallerRecord.fileName = ExitInfoName();
    return;
  }
  std::string why;
  const RecordKind* kind = FindRecordKind(why);
  const String name = DropRecordName();
  if (!kind) {
    // No drop file to stand as the record is no record, as a missing EXITINFO.BBS; one that
    // cannot be read gives its error, one cut before its level line a short record's.
    std::string bytes;
    int err = plat::kDosFileNotFound;
    if (!DoorState.LocalSwitch && DropRecordPlacesFor(DoorSettings.DropFileType))
      err = LoadDropBytes(name, bytes);
    if (err == plat::kDosOk) err = plat::kDosReadError;
    FileOperationFailed(err, "drop file record read");
  }
  plat::DosRemoveLeftovers(name);
  const int err = LoadDropBytes(name, CallerRecord.dropBytes);
  if (err != plat::kDosOk) FileOperationFailed(err, "drop file record read");
  CallerRecord.kind = kind;
  CallerRecord.fileName = name;
}

void StoreCallerRecord() {
  const RecordKind* kind = CallerRecord.kind;
  if (!kind || kind->layout) {
    WriteUserRecord();
    return;
  }
  const int err =
      plat::DosReplaceFile(CallerRecord.fileName, CallerRecord.dropBytes, plat::OldTail::kDrop);
  if (err != plat::kDosOk) FileOperationFailed(err, "drop file record write");
}

CallerRecordValues ReadCallerRecordValues() {
  CallerRecordValues v;
  const RecordKind* kind = CallerRecord.kind;
  if (kind && kind->places) {
    const DropRecordPlaces& p = *kind->places;
    v.name = DropLine(p.name);
    v.location = DropLine(p.location);
    v.handle = DropLine(p.handle);
    v.voicePhone = DropPhone(p.voicePhone);
    v.dataPhone = DropPhone(p.dataPhone);
    v.level = Low16(DropLine(p.level));
    v.calls = Low16(DropLine(p.calls));
    return v;
  }
  const ExitInfoRecord& rec = UserRecord.record;
  const ExitInfoLayout& l = *UserRecord.layout;
  // A field the layout lacks has room 0 and reads as empty.
  v.dataPhone = GetRecordText(rec, l.dataPhone);
  v.voicePhone = GetRecordText(rec, l.voicePhone);
  v.name = GetRecordText(rec, l.userName);
  v.location = GetRecordText(rec, l.location);
  if (l.handle.maxLen) v.handle = GetRecordText(rec, l.handle);
  v.level = GetRecordWord(rec, l.levelOffset);
  v.calls = GetRecordWord(rec, l.callsOffset);
  return v;
}

void SetRecordPhone(bool voice, std::string_view number) {
  // No BBS reads a drop file's phone back: the memory keeps a confirmed number instead.
  if (CallerRecord.kind && CallerRecord.kind->places) return;
  const ExitInfoLayout& l = *UserRecord.layout;
  SetRecordText(UserRecord.record, voice ? l.voicePhone : l.dataPhone, number);
}

void SetRecordLevel(std::uint16_t level, std::string_view comment) {
  const RecordKind* kind = CallerRecord.kind;
  if (kind && kind->places) {
    // The level line's text alone changes; every other line, line end and byte stays.
    const std::vector<LineSpan> lines = SplitLines(CallerRecord.dropBytes);
    const LineSpan& l = lines[static_cast<std::size_t>(kind->places->level - 1)];
    CallerRecord.dropBytes.replace(l.start, l.end - l.start, LongToText(level).str());
    return;
  }
  const ExitInfoLayout& l = *UserRecord.layout;
  if (l.comment.maxLen) SetRecordText(UserRecord.record, l.comment, comment);
  SetRecordWord(UserRecord.record, l.levelOffset, level);
}

bool IsPhoneNumber(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c != ' ' && c != '-' && c != '(' && c != ')' && c != '+' && c != '.' && c != '/') {
      return false;  // a letter: a name, not a number
    }
  }
  if (digits.size() < 7) return false;
  if (digits.find_first_not_of(digits[0]) == std::string::npos) return false;
  // The counting placeholder some BBSes write for every caller.
  return std::string_view("1234567890").find(digits) != 0;
}

void ResetCallerRecord() {
  CallerRecord = CallerRecordState{};
}
