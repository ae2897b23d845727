// DOS file services on Linux: DOS names mapped to host paths, opens with sharing modes
// carried over as advisory locks, and errors as DOS error numbers.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// DOS error numbers the door reports as exit codes.
enum DosError : int {
  kDosOk = 0,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosAccessDenied = 5,
  kDosReadError = 100,   // read error or a record shorter than asked
  kDosWriteError = 101,  // write error or disk full
};

int ErrnoToDos(int err, bool writing = false);

// Why the last operation on a name refused it for good: a symbolic link that is not followed,
// or something that is no regular file (a FIFO, a device, a socket). Empty when it refused
// nothing. Such a refusal answers access denied, and retrying does not mend it.
const std::string& DosRefusal();

// A name found the careful way: a symbolic link on the way is followed only when it belongs to
// the owner of the directory that holds it and that owner is the door's user or root; any
// other is refused with access denied. The directory that holds the last component stays
// open, so what is done next is done in the directory that was checked; a name in the current
// directory is found from it (AT_FDCWD), which the door never leaves.
struct HostName {
  int dirFd = -1;             // the directory that holds the name, or AT_FDCWD
  std::string leaf;           // the name in it, every link followed
  std::string host;           // the DOS name as a host path
  std::string shown;          // the path as walked, for messages; see ShownPath
  bool shownFromCwd = false;  // shown goes on from the current directory
  bool exists = false;
  struct stat st {};  // of the name, when it exists
  HostName() = default;
  HostName(const HostName&) = delete;
  HostName& operator=(const HostName&) = delete;
  ~HostName();
};
int FindHostName(std::string_view dosName, HostName& name);
// The path as walked, from the root: the current directory's name is asked only for a message.
std::string ShownPath(const HostName& name);
// kDosOk for a regular file or a name not there; access denied for a directory, and for
// anything else with the refusal noted.
int RefuseUnlessRegular(const HostName& name);

// Maps a DOS name to a host path: "\" and "/" both separate; "X:" maps to $DOS_DRIVE_X or "/";
// a component that does not exist as written is matched case-insensitively.
std::string DosToHostPath(std::string_view dosName);
// Test seam: called each time a directory is listed to match a name's case (the only look-up
// whose cost grows with the files beside the name), so a test can count the listings.
extern void (*gCaseListing)();

// Attribute query (interrupt 21h, 4300h): 0 and the DOS attributes, or a DOS error.
constexpr std::uint8_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04,
                       kAttrVolume = 0x08, kAttrDirectory = 0x10, kAttrArchive = 0x20;
int DosGetAttributes(std::string_view dosName, std::uint8_t& attributes);

// Open modes as the AL of DOS function 3Dh.
constexpr std::uint8_t kOpenRead = 0x00, kOpenReadWrite = 0x02, kOpenReadDenyNone = 0x40,
                       kOpenReadWriteDenyNone = 0x42;

struct DosFile {
  int fd = -1;
  std::string hostPath;
};

// Open (3Dh). Compatibility-mode opens take a flock without blocking: shared for read-only
// access, exclusive for read/write; a conflicting lock held elsewhere fails with access
// denied, so callers may retry. Deny-none opens take no lock.
int DosOpen(std::string_view dosName, std::uint8_t mode, DosFile& file);
// Create (3Ch): truncates or makes the file, read/write, no lock.
int DosCreate(std::string_view dosName, DosFile& file);
// Create only when it does not exist yet (O_EXCL); kDosAccessDenied when it does.
int DosCreateNew(std::string_view dosName, DosFile& file);
int DosRead(DosFile& file, void* buf, std::size_t want, std::size_t& got);
// Test seam: the write DosWrite uses (default ::write), so a test can fill the disk midway.
extern ssize_t (*gFileWrite)(int fd, const void* buf, std::size_t len);
int DosWrite(DosFile& file, const void* buf, std::size_t len);
int DosSeek(DosFile& file, std::int64_t offset, int whence, std::int64_t& pos);
int DosTruncateHere(DosFile& file);
int DosClose(DosFile& file);
// Delete (41h): removes the file, found the careful way; a directory or anything that is no
// regular file is refused with access denied. kDosFileNotFound when it is not there.
int DosDeleteFile(std::string_view dosName);
// The same for a name found already: a caller that needs its host path as well looks it up once.
int DeleteFoundFile(const HostName& name);

// The DOS name of an error number ("file not found"), for reports; empty for numbers without
// one.
const char* DosErrorName(int dosError);

}  // namespace plat
