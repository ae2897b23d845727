#include "platform/dosfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace plat {

ssize_t (*gFileWrite)(int fd, const void* buf, std::size_t len) = ::write;

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

bool EntryExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// The name of dir's entry that matches name: as written when it exists, else the first (by
// byte order, so the choice is stable) that differs only in case, else name as written.
std::string MatchComponent(const std::string& dir, std::string_view name) {
  if (EntryExists(Join(dir, name))) return std::string(name);
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return std::string(name);
  std::string best;
  while (dirent* e = readdir(d)) {
    std::string_view entry(e->d_name);
    if (SameIgnoringCase(entry, name) && (best.empty() || entry < best)) best = entry;
  }
  closedir(d);
  return best.empty() ? std::string(name) : best;
}

// The directory a host path lies in ("." for a bare relative name).
std::string ParentOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// ENOENT is "file not found" when the directory is there and "path not found" when not.
int MissingError(const std::string& hostPath) {
  return IsDirectory(ParentOf(hostPath)) ? kDosFileNotFound : kDosPathNotFound;
}

int OpenError(int err, const std::string& hostPath) {
  return err == ENOENT ? MissingError(hostPath) : ErrnoToDos(err);
}

int OpenHost(std::string_view dosName, int flags, DosFile& file) {
  std::string host = DosToHostPath(dosName);
  int fd = ::open(host.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return OpenError(errno, host);
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    // DOS opens no directory as a file.
    ::close(fd);
    return kDosAccessDenied;
  }
  file.fd = fd;
  file.hostPath = std::move(host);
  return kDosOk;
}

}  // namespace

int ErrnoToDos(int err, bool writing) {
  switch (err) {
    case 0:
      return kDosOk;
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return 4;  // too many open files
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST:
    case ETXTBSY:
    case EWOULDBLOCK:
      return kDosAccessDenied;
    default:
      return writing ? kDosWriteError : kDosReadError;
  }
}

std::string DosToHostPath(std::string_view dosName) {
  std::string result;
  bool absolute = false;
  if (dosName.size() >= 2 && dosName[1] == ':' && AsciiUpper(dosName[0]) >= 'A' &&
      AsciiUpper(dosName[0]) <= 'Z') {
    const char var[] = {'D', 'O', 'S', '_', 'D', 'R', 'I', 'V', 'E', '_', AsciiUpper(dosName[0]),
                        '\0'};
    const char* root = std::getenv(var);
    result = root && *root ? root : "/";
    absolute = true;
    dosName.remove_prefix(2);
  } else if (!dosName.empty() && IsSeparator(dosName[0])) {
    result = "/";
    absolute = true;
  }

  // Components kept so far, so that ".." can take the last one back.
  std::vector<std::size_t> marks;
  std::size_t i = 0;
  while (i < dosName.size()) {
    while (i < dosName.size() && IsSeparator(dosName[i])) ++i;
    std::size_t start = i;
    while (i < dosName.size() && !IsSeparator(dosName[i])) ++i;
    std::string_view part = dosName.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!marks.empty()) {
        result.resize(marks.back());
        marks.pop_back();
        continue;
      }
      if (absolute) continue;  // above the root is the root
      // A relative name that climbs out of the current directory keeps its "..".
      result = Join(result, "..");
      continue;
    }
    marks.push_back(result.size());
    result = Join(result, MatchComponent(result, part));
  }
  return result;
}

int DosGetAttributes(std::string_view dosName, std::uint8_t& attributes) {
  attributes = 0;
  std::string host = DosToHostPath(dosName);
  struct stat st {};
  if (stat(host.c_str(), &st) != 0) return OpenError(errno, host);
  std::uint8_t a = 0;
  if (S_ISDIR(st.st_mode)) {
    a |= kAttrDirectory;
  } else {
    a |= kAttrArchive;
  }
  // No write bit for anyone is the Linux form of the read-only attribute.
  if ((st.st_mode & 0222) == 0) a |= kAttrReadOnly;
  // A dot-name is hidden, as Linux tools treat it.
  std::size_t slash = host.find_last_of('/');
  std::string_view last = slash == std::string::npos ? std::string_view(host)
                                                     : std::string_view(host).substr(slash + 1);
  if (!last.empty() && last[0] == '.') a |= kAttrHidden;
  attributes = a;
  return kDosOk;
}

int DosOpen(std::string_view dosName, std::uint8_t mode, DosFile& file) {
  const std::uint8_t access = mode & 0x07;
  int flags;
  switch (access) {
    case 0:
      flags = O_RDONLY;
      break;
    case 1:
      flags = O_WRONLY;
      break;
    case 2:
      flags = O_RDWR;
      break;
    default:
      return kDosAccessDenied;
  }
  DosFile opened;
  int err = OpenHost(dosName, flags, opened);
  if (err != kDosOk) return err;
  // Deny-none shares with everyone; the other modes carry over as an advisory lock that
  // fails at once, so the caller can retry while another node holds the file.
  const bool denyNone = (mode & 0x70) == 0x40;
  if (!denyNone) {
    int op = (access == 0 ? LOCK_SH : LOCK_EX) | LOCK_NB;
    int rc;
    do {
      rc = flock(opened.fd, op);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      ::close(opened.fd);
      return kDosAccessDenied;
    }
  }
  file = std::move(opened);
  return kDosOk;
}

int DosCreate(std::string_view dosName, DosFile& file) {
  return OpenHost(dosName, O_RDWR | O_CREAT | O_TRUNC, file);
}

int DosCreateNew(std::string_view dosName, DosFile& file) {
  return OpenHost(dosName, O_RDWR | O_CREAT | O_EXCL, file);
}

int DosRead(DosFile& file, void* buf, std::size_t want, std::size_t& got) {
  got = 0;
  auto* out = static_cast<char*>(buf);
  while (got < want) {
    ssize_t n = ::read(file.fd, out + got, want - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return kDosReadError;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return kDosOk;
}

int DosWrite(DosFile& file, const void* buf, std::size_t len) {
  const auto* in = static_cast<const char*>(buf);
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = gFileWrite(file.fd, in + done, len - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return kDosWriteError;
    }
    if (n == 0) return kDosWriteError;  // nothing taken: the disk is full
    done += static_cast<std::size_t>(n);
  }
  return kDosOk;
}

int DosSeek(DosFile& file, std::int64_t offset, int whence, std::int64_t& pos) {
  off_t r = ::lseek(file.fd, static_cast<off_t>(offset), whence);
  if (r < 0) return kDosReadError;
  pos = static_cast<std::int64_t>(r);
  return kDosOk;
}

int DosTruncateHere(DosFile& file) {
  off_t here = ::lseek(file.fd, 0, SEEK_CUR);
  if (here < 0 || ::ftruncate(file.fd, here) != 0) return kDosWriteError;
  return kDosOk;
}

int DosClose(DosFile& file) {
  if (file.fd < 0) return kDosOk;
  int rc = ::close(file.fd);
  int err = errno;
  file.fd = -1;
  // The descriptor is gone even when close reports a failure: a late write error.
  if (rc != 0 && err != EINTR) return kDosWriteError;
  return kDosOk;
}

}  // namespace plat
