// The user record EXITINFO.BBS as an image: its fields, and its load and store. Nothing here
// decides anything about the caller; the record tool uses it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/text.h"

constexpr std::size_t kExitInfoSize = 2363;

// The record image itself; every byte outside the fields below is carried unchanged.
struct ExitInfoRecord {
  std::uint8_t bytes[kExitInfoSize] = {};
};

// A length-prefixed text field: one length byte, then up to maxLen characters.
struct ExitInfoTextField {
  std::uint16_t offset;
  std::uint8_t maxLen;
};
inline constexpr ExitInfoTextField kUserNameField{241, 35};
inline constexpr ExitInfoTextField kLocationField{277, 25};
inline constexpr ExitInfoTextField kHandleField{507, 35};
inline constexpr ExitInfoTextField kCommentField{543, 80};
inline constexpr ExitInfoTextField kDataPhoneField{628, 15};
inline constexpr ExitInfoTextField kVoicePhoneField{644, 15};
// Little-endian unsigned 16-bit fields.
inline constexpr std::uint16_t kSecurityLevelOffset = 691;
inline constexpr std::uint16_t kCallCountOffset = 697;

// A length byte beyond the field's room reads as the field's room, never past it.
String GetRecordText(const ExitInfoRecord& record, ExitInfoTextField field);
// Stores the first maxLen characters; the bytes after them in the field are left as they were.
void SetRecordText(ExitInfoRecord& record, ExitInfoTextField field, std::string_view text);
std::uint16_t GetRecordWord(const ExitInfoRecord& record, std::uint16_t offset);
void SetRecordWord(ExitInfoRecord& record, std::uint16_t offset, std::uint16_t value);

// The layouts of EXITINFO.BBS the BBSes write. The records carry no marker: the file's size
// tells them apart. A field of room 0 is one the layout does not have. The image is held in
// the 2363 bytes of ExitInfoRecord whatever the layout; only the layout's size is written back.
struct ExitInfoLayout {
  const char* name;  // for the sysop: "RA 2.x", "QuickBBS 2.90"
  const char* key;   // for the record tool's --kind
  std::size_t size;
  bool longerFile;  // a longer file holds the record at its start (RA); else the size is exact
  ExitInfoTextField userName, location, handle, comment, dataPhone, voicePhone;
  std::uint16_t levelOffset, callsOffset;
};
inline constexpr ExitInfoLayout kRaLayout{"RA 2.x",
                                          "ra",
                                          kExitInfoSize,
                                          true,
                                          kUserNameField,
                                          kLocationField,
                                          kHandleField,
                                          kCommentField,
                                          kDataPhoneField,
                                          kVoicePhoneField,
                                          kSecurityLevelOffset,
                                          kCallCountOffset};
// QuickBBS 2.90 as Synchronet writes it, and 2.75 one byte shorter: no handle, no comment,
// phones of 12 characters.
inline constexpr ExitInfoLayout kQuickBbs290Layout{"QuickBBS 2.90", "quickbbs", 903,    false,
                                                   {241, 35},       {277, 25},  {0, 0}, {0, 0},
                                                   {319, 12},       {332, 12},  373,    375};
inline constexpr ExitInfoLayout kQuickBbs275Layout{"QuickBBS 2.75", "quickbbs275", 902,    false,
                                                   {241, 35},       {277, 25},     {0, 0}, {0, 0},
                                                   {319, 12},       {332, 12},     373,    375};
inline constexpr const ExitInfoLayout* kExitInfoLayouts[] = {&kRaLayout, &kQuickBbs290Layout,
                                                             &kQuickBbs275Layout};

// The layout of a file of this many bytes; nullptr for a size no layout has.
const ExitInfoLayout* ExitInfoLayoutForSize(std::size_t fileSize);

// The file as the door holds it: the record and its layout. Whatever a longer file holds after
// it stays in the file and is copied from the old file to the new one when the record is
// written.
struct ExitInfoFile {
  ExitInfoRecord record;
  const ExitInfoLayout* layout = &kRaLayout;
};

// Reads the record of a file whose size names a layout (at least kExitInfoSize bytes: RA, of
// which the first kExitInfoSize are read; 903 or 902: QuickBBS); answers a DOS error number
// (kDosReadError for a size of no layout). openMode is the AL of the DOS open.
int LoadExitInfo(std::string_view name, std::uint8_t openMode, ExitInfoFile& file);
// Replaces the file's record (its layout's size), keeping the rest of the old file after it;
// on an error the old file stays. Answers a DOS error number.
int StoreExitInfo(std::string_view name, const ExitInfoFile& file);
