// Opening shared files: retried for about five seconds while another node holds them.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/textfile.h"

// The open mode of record files (EXITINFO.BBS, screen files): 02h until the first retrying
// open, 42h (deny none) after it.
extern std::uint8_t gRecordFileMode;

// kDosOk when name is a file, kDosFileNotFound when nothing (or a directory) stands under it or
// its directory is not there, else the DOS error that kept the look from telling.
int FileLookup(std::string_view name);
// Any failure of the look, an error included, answers false.
bool FileExists(std::string_view name);
// For a file whose absence has a meaning of its own: true or false as FileExists, but a look
// that fails for another reason than a missing file (access denied, no descriptor left, an I/O
// error) ends the program with the run-time error report instead of reading as missing.
bool FileThere(std::string_view name);

// Ends the program after a failed file operation with the run-time error report, which names
// the reason when the file layer refused the name (a link not followed, no regular file).
[[noreturn]] void FileOperationFailed(int dosError, std::string_view operation);
// Tells the sysop, on standard error, why the file layer refused name (see DosRefusal).
void TellRefusal(std::string_view name);
// Open for reading from the first line, or end the program with "Error accessing file!". A
// name the file layer refuses (a link not followed, a FIFO) is a file that cannot be opened.
void OpenForReadRetry(TextFile& f);
// Open an existing file for appending (cut at a Ctrl-Z in its last 128 bytes), or end the
// program with "Error accessing file!"; a refused name ends it at once with access denied.
void OpenForAppendRetry(TextFile& f);
// The same, but answers false at once when an attempt finds the file gone (a log moved away
// by its rotation while another node held it), so the caller can make it again.
bool OpenExistingForAppendRetry(TextFile& f);
// Open for reading as OpenForReadRetry does, but for at most ms: false when the file could not
// be opened by then, and the program goes on. For programs that must not wait for long.
bool OpenForReadWithin(TextFile& f, unsigned ms);

void ResetFileAccess();  // tests: record-file mode back to 02h
