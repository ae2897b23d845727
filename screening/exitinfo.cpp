/*
 * Turns EXITINFO.BBS into a byte image and back. LoadExitInfo reads the image and picks its layout
 * by the number of bytes read; the accessors then work in place at the offsets they are given, and
 * StoreExitInfo writes the layout's size back. The accessors do not check offsets, so these must
 * come from the layout that was loaded.
 */
#include "screening/exitinfo.h"

#include <cstring>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/dosfile.h"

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
  // Low byte first: 2C 01 in the file gives 0x012C, which is 300.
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
  // A read may bring fewer bytes than asked for, so it is repeated until the image is full or a
  // read brings none.
  while (err == plat::kDosOk && have < kExitInfoSize) {
    std::size_t got = 0;
    err = plat::DosRead(f, loaded.record.bytes + have, kExitInfoSize - have, got);
    if (got == 0) break;
    have += got;
  }
  // Short of the RA record, the read stopped at the file's end: its size is what it read.
  loaded.layout = ExitInfoLayoutForSize(have);
  // 903 bytes name QuickBBS 2.90, but 1000 fit no layout and become a read error.
  if (err == plat::kDosOk && !loaded.layout) err = plat::kDosReadError;
  int closeErr = plat::DosClose(f);
  if (err == plat::kDosOk) err = closeErr;
  // Handed over only after open, read and close all succeeded; on an error the caller's record is
  // as it was.
  if (err == plat::kDosOk) file = std::move(loaded);
  return err;
}

const ExitInfoLayout* ExitInfoLayoutForSize(std::size_t fileSize) {
  for (const ExitInfoLayout* layout : kExitInfoLayouts) {
    if (fileSize == layout->size || (layout->longerFile && fileSize > layout->size)) return layout;
  }
  return nullptr;
}

int StoreExitInfo(std::string_view name, const ExitInfoFile& file) {
  return plat::DosReplaceFile(
      name, std::string_view(reinterpret_cast<const char*>(file.record.bytes), file.layout->size),
      plat::OldTail::kKeep);
}
