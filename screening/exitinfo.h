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

// The file as the door holds it: the record. Whatever a longer file holds after it stays in the
// file and is copied from the old file to the new one when the record is written.
struct ExitInfoFile {
  ExitInfoRecord record;
};

// Reads the first kExitInfoSize bytes of a file at least that long; answers a DOS error number
// (kDosReadError for a short file). openMode is the AL of the DOS open.
int LoadExitInfo(std::string_view name, std::uint8_t openMode, ExitInfoFile& file);
// Replaces the file's record, keeping the rest of the old file after it; on an error the old
// file stays. Answers a DOS error number.
int StoreExitInfo(std::string_view name, const ExitInfoFile& file);
