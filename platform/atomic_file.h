// Whole-file replacement that never leaves a half-written file behind: the new bytes go to a
// temporary file beside the old one, reach the disk, and are then renamed over it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "platform/dosfile.h"

namespace plat {

// What a rewrite keeps of the old file past the new bytes.
enum class OldTail { kDrop, kKeep };

// Replaces the file named by the DOS name with bytes: the new file holds bytes and, with
// OldTail::kKeep, then whatever the old file holds after that many bytes (copied from it now,
// holes kept as holes, never held in memory), with the old file's permission bits and, where we may
// give it, its owner. A trusted link is replaced where it points. Answers kDosOk or a DOS error
// number; on any error the old file is as it was and no temporary file is left. A file that
// cannot be opened for writing (read-only) is refused with access denied, as an overwrite in
// place would be. An ending signal does not cut the copy short: the record is written whole
// and the signal acted on where the program next looks. Temporary files of earlier rewrites that a
// kill left behind are removed first.
int DosReplaceFile(std::string_view dosName, std::string_view bytes, OldTail tail = OldTail::kDrop);
// The same for a name found already (FindHostName): a caller that needs its host path before
// the write looks it up once, which in a large directory with no such file yet is a listing.
int ReplaceFoundFile(const HostName& name, std::string_view bytes, OldTail tail = OldTail::kDrop);

// Removes what killed rewrites of the file left behind: the temporary names a rewrite takes
// first ("<name>.kvtmp0" to "<name>.kvtmp7"), each looked up by its name, regular, owned by us
// or by the file's owner, and not held by a rewrite still going on. The directory is never
// listed, so the cost does not grow with the files beside the name.
void DosRemoveLeftovers(std::string_view dosName);

// Creates the file with bytes as its contents from the first moment it exists: written under a
// temporary name beside it and then linked to the name, which fails when the name exists.
// Answers kDosOk, kDosAccessDenied when the file exists already, or another DOS error. On a
// file system without hard links it falls back to an exclusive create and an appending write.
int DosCreateNewWith(std::string_view dosName, std::string_view bytes);

// Test seams: the write used for the new file (default ::write), so a test can make the disk
// fill up in the middle of a record; the link that names an unnamed file (default: by its
// descriptor, else through /proc), so a test can take both away; and a call just before the
// rename, where a test can kill the writer.
extern ssize_t (*gReplaceWrite)(int fd, const void* buf, std::size_t len);
extern int (*gLinkUnnamed)(int fd, int dirFd, const char* name);
extern void (*gBeforeRename)();

}  // namespace plat
