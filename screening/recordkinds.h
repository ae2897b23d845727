// The kinds of caller's record the door reads and writes back: an EXITINFO.BBS in one of its
// layouts, or the drop file's own lines where the BBS writes no EXITINFO.BBS. One table; the
// screening asks each kind the same few things (name, phones, level; rewrite) and never which
// kind it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "screening/exitinfo.h"
#include "support/text.h"

// Where a drop file carries the caller's record: the lines (1-based; 0 for none) of each value,
// and how many lines a file must have to serve as the record.
struct DropRecordPlaces {
  std::uint8_t dropFileType;  // DoorSettings.DropFileType of the drop file
  const char* fileName;
  int name, location, voicePhone, dataPhone, level, calls, handle;
  int leastLines;
};

// One kind of record: an EXITINFO.BBS layout or a drop file's places, and what the BBS reads
// back of the door's decision.
struct RecordKind {
  const char* name;  // for the sysop: "RA 2.x EXITINFO.BBS"
  const ExitInfoLayout* layout;
  const DropRecordPlaces* places;
  bool phonesReadBack;   // the BBS keeps a number the door stores; else the memory counts
  const char* readBack;  // what of the decision reaches the BBS, for --check
};

// The drop file that can stand as the record, joined to the drop-file kinds of door/ by their
// kind number; nullptr for a drop file that carries none (VIVID, DORINFO).
const DropRecordPlaces* DropRecordPlacesFor(std::uint8_t dropFileType);

// The caller's record as the door holds it for the run.
struct CallerRecordState {
  const RecordKind* kind = nullptr;
  String fileName;        // the DOS name it was read from
  std::string dropBytes;  // a drop file's bytes, as read
};
extern CallerRecordState CallerRecord;

// The kind the node's record is of now, by the RECORD setting, EXITINFO.BBS's size and the drop
// file; nullptr with `why` when none fits (a call then ends as the EXITINFO.BBS read would).
const RecordKind* FindRecordKind(std::string& why);

// Reads the caller's record of its kind; a failure ends the program with the error's number,
// as the EXITINFO.BBS read does.
void LoadCallerRecord();
// Rewrites it; a failure ends the program with the error's number.
void StoreCallerRecord();

// The values the screening reads; a field the kind does not have reads as empty or 0.
struct CallerRecordValues {
  Text<35> name, handle;
  Text<25> location;
  Text<15> voicePhone, dataPhone;
  std::uint16_t level = 0, calls = 0;
};
CallerRecordValues ReadCallerRecordValues();
// Changes of the held record, written by StoreCallerRecord. A kind without the field ignores it.
void SetRecordPhone(bool voice, std::string_view number);
void SetRecordLevel(std::uint16_t level, std::string_view comment);

// A drop file's phone line that is no number a caller can call from: a placeholder of a BBS
// (123-456-7890, 00-0000-0000), a run of one digit, a name.
bool IsPhoneNumber(std::string_view text);

void ResetCallerRecord();
