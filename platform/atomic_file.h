// Whole-file replacement that never leaves a half-written file behind: the new bytes go to a
// temporary file beside the old one, reach the disk, and are then renamed over it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace plat {

// Replaces the file named by the DOS name with bytes, keeping the old file's permission bits.
// Answers kDosOk or a DOS error number; on any error the old file is as it was and no
// temporary file is left. A file that cannot be opened for writing (read-only) is refused
// with access denied, as an overwrite in place would be.
int DosReplaceFile(std::string_view dosName, std::string_view bytes);

// Creates the file with bytes as its contents from the first moment it exists: written under a
// temporary name beside it and then linked to the name, which fails when the name exists.
// Answers kDosOk, kDosAccessDenied when the file exists already, or another DOS error. On a
// file system without hard links it falls back to an exclusive create and an appending write.
int DosCreateNewWith(std::string_view dosName, std::string_view bytes);

// Test seam: the write used for the temporary file (default ::write), so a test can make the
// disk fill up in the middle of a record.
extern ssize_t (*gReplaceWrite)(int fd, const void* buf, std::size_t len);

}  // namespace plat
