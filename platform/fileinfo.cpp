/*
 * Answers questions about a DOS name by mapping it to a host path and asking the system about that
 * path, or about the directory around it. No state is kept between calls: each one maps the name
 * and looks again, so an answer holds only for the moment it was given. A look-up that fails is
 * not told apart from a plain no, since both come back as false or an empty string. The drive
 * query differs in that it reads the environment and touches no path.
 */
#include "platform/fileinfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/cp437.h"
#include "platform/dosfile.h"

namespace plat {

namespace {

// The host path of a DOS name; the current directory for a name that leads to it.
std::string HostOf(std::string_view dosName) {
  std::string host = DosToHostPath(dosName);
  return host.empty() ? std::string(".") : host;
}

}  // namespace

bool MayWrite(std::string_view dosName) {
  const std::string host = HostOf(dosName);
  struct stat st {};
  // A name that is not there gives false here, even in a writable directory; MayCreate answers for
  // new files.
  if (stat(host.c_str(), &st) != 0) return false;
  // A directory is written through by making and removing its entries.
  const int want = S_ISDIR(st.st_mode) ? W_OK | X_OK : W_OK;
  // AT_EACCESS tests the effective user, as an open would; without it the real user's rights would
  // be tested.
  return faccessat(AT_FDCWD, host.c_str(), want, AT_EACCESS) == 0;
}

bool MayCreate(std::string_view dosName) {
  const std::string host = HostOf(dosName);
  // Only the directory part is tested, whether or not the file exists: "/a/b.txt" gives "/a",
  // "/b.txt" gives "/" and "b.txt" gives ".".
  const std::size_t slash = host.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string(".")
                          : slash == 0               ? std::string("/")
                                                     : host.substr(0, slash);
  return faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool SecondsSinceWritten(std::string_view dosName, std::int64_t& seconds) {
  const std::string host = HostOf(dosName);
  struct stat st {};
  if (stat(host.c_str(), &st) != 0) return false;
  // Negative when the file's time lies ahead of the clock.
  seconds = static_cast<std::int64_t>(std::time(nullptr)) - static_cast<std::int64_t>(st.st_mtime);
  return true;
}

bool DosDriveMapped(char letter) {
  letter = AsciiUpper(letter);
  const std::string name = std::string("DOS_DRIVE_") + letter;
  const char* root = std::getenv(name.c_str());
  return root && *root;
}

std::string NetworkFileSystem(std::string_view dosName) {
  const std::string host = HostOf(dosName);
  struct stat st {};
  std::string dir = host;
  // statfs needs a path that exists, so a missing name or a plain file is replaced by its
  // directory.
  if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    const std::size_t slash = host.find_last_of('/');
    dir = slash == std::string::npos ? std::string(".")
          : slash == 0               ? std::string("/")
                                     : host.substr(0, slash);
  }
  struct statfs fs {};
  if (statfs(dir.c_str(), &fs) != 0) return {};
  // The magic numbers of linux/magic.h, written out: that header is not everywhere.
  struct Kind {
    unsigned long magic;
    const char* name;
  };
  static constexpr Kind kNetwork[] = {
      {0x6969, "NFS"},      {0x517B, "SMB"}, {0xFE534D42, "SMB2"},
      {0xFF534D42, "CIFS"}, {0x564C, "NCP"}, {0x6B414653, "AFS"},
  };
  // Both sides are compared as unsigned long, because 0xFE534D42 would be negative in a signed
  // 32-bit f_type.
  for (const Kind& k : kNetwork)
    if (static_cast<unsigned long>(fs.f_type) == k.magic) return k.name;
  return {};
}

}  // namespace plat
