#include "support/fileaccess.h"

#include <cstdio>
#include <cstring>

#include "platform/console_write.h"
#include "platform/dosfile.h"
#include "platform/exit_codes.h"
#include "platform/halt.h"
#include "platform/reset.h"
#include "platform/time_source.h"
#include "platform/view.h"
#include "platform/waits.h"

std::uint8_t gRecordFileMode = plat::kOpenReadWrite;

namespace {

constexpr std::uint16_t kLastAttempt = 5000;
constexpr std::int64_t kEofScanBytes = 128;
constexpr char kCtrlZ = 0x1A;

// Places the write position for appending: at the first Ctrl-Z in the last 128 bytes, which
// is cut off with everything after it, or else at the end.
int PositionForAppend(plat::DosFile& file) {
  std::int64_t size = 0;
  int err = plat::DosSeek(file, 0, SEEK_END, size);
  if (err != plat::kDosOk) return err;
  const std::int64_t start = size > kEofScanBytes ? size - kEofScanBytes : 0;
  std::int64_t pos = 0;
  err = plat::DosSeek(file, start, SEEK_SET, pos);
  if (err != plat::kDosOk) return err;
  char tail[kEofScanBytes];
  std::size_t got = 0;
  err = plat::DosRead(file, tail, sizeof tail, got);
  if (err != plat::kDosOk) return err;
  const void* mark = std::memchr(tail, kCtrlZ, got);
  if (!mark) return plat::DosSeek(file, 0, SEEK_END, pos);
  const std::int64_t at = start + (static_cast<const char*>(mark) - tail);
  err = plat::DosSeek(file, at, SEEK_SET, pos);
  if (err != plat::kDosOk) return err;
  return plat::DosTruncateHere(file);
}

// One attempt at the open: kDosOk, or the DOS error with nothing left open.
int TryOpen(TextFile& f, bool append) {
  plat::DosFile file;
  int err = plat::DosOpen(f.name, append ? plat::kOpenReadWrite : plat::kOpenRead, file);
  if (err != plat::kDosOk) return err;
  if (append && (err = PositionForAppend(file)) != plat::kDosOk) {
    plat::DosClose(file);
    return err;
  }
  f.file = std::move(file);
  f.open = true;
  f.writing = append;
  f.buf.clear();
  f.pos = 0;
  f.atEnd = false;
  return plat::kDosOk;
}

// Tries the open every millisecond for about five seconds, then gives up and ends the door.
// With whenMissing, an attempt that finds the file gone answers false at once instead.
bool OpenWithRetry(TextFile& f, bool append, bool whenMissing) {
  gRecordFileMode = plat::kOpenReadWriteDenyNone;
  std::uint16_t attempts = 0;
  for (;;) {
    TextClose(f);
    const int err = TryOpen(f, append);
    if (err == plat::kDosOk) return true;
    if (whenMissing && err == plat::kDosFileNotFound) return false;
    if (!plat::DosRefusal().empty()) {
      // A log is never written through a name the door refuses; a file read is one that cannot
      // be opened, retried as any other, with the reason told to the sysop once.
      if (append) FileOperationFailed(err, "opening " + f.name);
      if (attempts == 0) TellRefusal(f.name);
    }
    if (attempts == kLastAttempt) {
      plat::ConsoleMessage("Error accessing file!\r\n");
      plat::Halt(kExitNormal);
    }
    plat::Delay(1);
    ++attempts;
  }
}

}  // namespace

void FileOperationFailed(int dosError, std::string_view operation) {
  std::string what(operation);
  if (!plat::DosRefusal().empty()) what += ": " + plat::DosRefusal();
  plat::RunTimeError(dosError, what.c_str());
}

void TellRefusal(std::string_view name) {
  plat::ViewSysopLine("korvane: " + std::string(name) + " cannot be opened: " + plat::DosRefusal());
}

int FileLookup(std::string_view name) {
  std::uint8_t attributes = 0;
  const int err = plat::DosGetAttributes(name, attributes);
  if (err == plat::kDosFileNotFound || err == plat::kDosPathNotFound) return plat::kDosFileNotFound;
  if (err != plat::kDosOk) return err;
  const bool file = (attributes & (plat::kAttrDirectory | plat::kAttrVolume)) == 0;
  return file ? plat::kDosOk : plat::kDosFileNotFound;
}

bool FileExists(std::string_view name) {
  return FileLookup(name) == plat::kDosOk;
}

bool FileThere(std::string_view name) {
  const int err = FileLookup(name);
  if (err != plat::kDosOk && err != plat::kDosFileNotFound) {
    FileOperationFailed(err, "looking for " + std::string(name));
  }
  return err == plat::kDosOk;
}

void OpenForReadRetry(TextFile& f) {
  OpenWithRetry(f, false, false);
}

void OpenForAppendRetry(TextFile& f) {
  OpenWithRetry(f, true, false);
}

bool OpenExistingForAppendRetry(TextFile& f) {
  return OpenWithRetry(f, true, true);
}

bool OpenForReadWithin(TextFile& f, unsigned ms) {
  const std::uint64_t until = plat::MonotonicMs() + ms;
  for (;;) {
    TextClose(f);
    if (TryOpen(f, false) == plat::kDosOk) return true;
    // A link not followed or a FIFO stays what it is: no use waiting for it.
    if (!plat::DosRefusal().empty() || plat::MonotonicMs() >= until) return false;
    plat::Delay(1);
  }
}

void ResetFileAccess() {
  gRecordFileMode = plat::kOpenReadWrite;
}

namespace {
[[maybe_unused]] const bool kResetRegistered =
    plat::RegisterReset(plat::kResetLayers, ResetFileAccess);
}  // namespace
