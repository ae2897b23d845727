#include "platform/dosfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <vector>

#include "platform/cp437.h"
#include "platform/write_all.h"

namespace plat {

ssize_t (*gFileWrite)(int fd, const void* buf, std::size_t len) = ::write;
void (*gCaseListing)() = [] {};

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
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

std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// The first entry (by byte order, so the choice is stable) of an open directory that differs
// from name only in case; empty when there is none. Closes d.
std::string FirstCaseMatch(DIR* d, std::string_view name) {
  gCaseListing();
  std::string best;
  while (dirent* e = readdir(d)) {
    std::string_view entry(e->d_name);
    if (SameIgnoringCase(entry, name) && (best.empty() || entry < best)) best = entry;
  }
  closedir(d);
  return best;
}

// The name of dir's entry that matches name: as written when it exists, else the first that
// differs only in case, else name as written.
std::string MatchComponent(const std::string& dir, std::string_view name) {
  if (EntryExists(Join(dir, name))) return std::string(name);
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return std::string(name);
  std::string best = FirstCaseMatch(d, name);
  return best.empty() ? std::string(name) : best;
}

// The same in a directory already open (AT_FDCWD included), for a name known not to be there
// as written; empty when no entry matches.
std::string MatchInDirectory(int dir, std::string_view name) {
  const int listFd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return std::string();
  DIR* d = fdopendir(listFd);
  if (!d) {
    ::close(listFd);
    return std::string();
  }
  return FirstCaseMatch(d, name);
}

std::string MapDosName(std::string_view dosName, bool matchLast);

// --- names found the careful way ------------------------------------------------------------

// Links followed on one name at most, as the kernel's own limit.
constexpr int kMostLinks = 40;
// Times a name is looked up again when it changed between the look and the open.
constexpr int kMostChanges = 8;

std::string gRefusal;

std::string Quoted(const std::string& path) {
  return "\"" + path + "\"";
}

const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no plain file";
}

// Another user who may write a directory may plant links in it; a link is taken only from the
// owner of its directory, and only when that owner is the door's user or root.
bool TrustedLink(uid_t linkOwner, uid_t directoryOwner) {
  return linkOwner == directoryOwner && (directoryOwner == geteuid() || directoryOwner == 0);
}

std::deque<std::string> Components(std::string_view path) {
  std::deque<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    i = end + 1;
  }
  return parts;
}

std::string CurrentDirectory() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

int OpenDirectory(const char* path) {
  return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

void CloseDirectory(int dir) {
  if (dir >= 0) ::close(dir);
}

// fstat of a directory descriptor, AT_FDCWD included.
int StatDirectory(int dir, struct stat& st) {
  return fstatat(dir, "", &st, AT_EMPTY_PATH);
}

std::string Shown(const std::string& shown, bool fromCwd) {
  if (!fromCwd) return shown;
  return shown.empty() ? CurrentDirectory() : Join(CurrentDirectory(), shown);
}

// Walks host from the root or the current directory, one component at a time, each opened
// without following a link, so that no component can be swapped for a link behind our back.
// The last one is only looked at: it is opened later, again without following a link. Its case
// is matched here, with the look itself (host is a copy: out.host gets the name matched).
int FindHost(const std::string host, HostName& out) {
  const bool absolute = !host.empty() && host[0] == '/';
  int dir = absolute ? OpenDirectory("/") : AT_FDCWD;
  if (dir < 0 && dir != AT_FDCWD) return ErrnoToDos(errno);
  bool fromCwd = !absolute;
  std::string shown = absolute ? "/" : "";
  std::deque<std::string> todo = Components(host);
  // The components of host itself are the last ones in todo; a link's target goes in front.
  std::size_t ownLeft = todo.size();
  int links = 0;
  auto fail = [&](int err) {
    CloseDirectory(dir);
    return err;
  };
  auto found = [&](const std::string& comp, const struct stat* st) {
    out.dirFd = dir;
    out.leaf = comp;
    out.shown = Join(shown, comp);
    out.shownFromCwd = fromCwd;
    out.exists = st != nullptr;
    if (st) out.st = *st;
    return kDosOk;
  };
  while (!todo.empty()) {
    std::string comp = std::move(todo.front());
    const bool own = todo.size() == ownLeft;
    if (own) --ownLeft;
    todo.pop_front();
    const bool last = todo.empty();
    struct stat st {};
    if (last) {
      int err = fstatat(dir, comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
      // The name's own last component, not there as written: one that differs only in case.
      std::string matched;
      if (err == ENOENT && own && !(matched = MatchInDirectory(dir, comp)).empty()) {
        out.host.replace(out.host.size() - comp.size(), std::string::npos, matched);
        comp = std::move(matched);
        err = fstatat(dir, comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
      }
      if (err == ENOENT) return found(comp, nullptr);
      if (err != 0) return fail(ErrnoToDos(err));
      if (!S_ISLNK(st.st_mode)) return found(comp, &st);
    }
    const int fd = openat(dir, comp.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (err == ENOENT && last) return found(comp, nullptr);
      return fail(err == ENOENT ? kDosPathNotFound : ErrnoToDos(err));
    }
    if (fstat(fd, &st) != 0) {
      const int err = ErrnoToDos(errno);
      ::close(fd);
      return fail(err);
    }
    if (S_ISLNK(st.st_mode)) {
      struct stat parent {};
      if (StatDirectory(dir, parent) != 0) {
        const int err = ErrnoToDos(errno);
        ::close(fd);
        return fail(err);
      }
      if (!TrustedLink(st.st_uid, parent.st_uid)) {
        gRefusal = Quoted(Shown(Join(shown, comp), fromCwd)) + " is a symbolic link of user " +
                   std::to_string(st.st_uid) + " in a directory of user " +
                   std::to_string(parent.st_uid) + ", not followed by a door of user " +
                   std::to_string(geteuid());
        ::close(fd);
        return fail(kDosAccessDenied);
      }
      char target[4096];
      const ssize_t n = readlinkat(fd, "", target, sizeof target);
      ::close(fd);
      if (++links > kMostLinks || n <= 0 || n >= static_cast<ssize_t>(sizeof target))
        return fail(kDosPathNotFound);
      std::deque<std::string> parts = Components(std::string_view(target, n));
      todo.insert(todo.begin(), parts.begin(), parts.end());
      if (target[0] == '/') {
        CloseDirectory(dir);
        if ((dir = OpenDirectory("/")) < 0) return ErrnoToDos(errno);
        shown = "/";
        fromCwd = false;
      }
      continue;
    }
    if (last) {
      ::close(fd);
      return found(comp, &st);
    }
    if (!S_ISDIR(st.st_mode)) {
      ::close(fd);
      return fail(kDosPathNotFound);
    }
    CloseDirectory(dir);
    dir = fd;
    shown = Join(shown, comp);
  }
  // The name is a directory itself (the root, the current directory, a link to a directory).
  out.dirFd = dir;
  out.leaf = ".";
  out.shown = shown;
  out.shownFromCwd = fromCwd;
  out.exists = StatDirectory(dir, out.st) == 0;
  return kDosOk;
}

// Access denied for a directory (DOS opens none as a file) and, with the refusal noted, for
// anything else that is no regular file.
int RegularOrRefused(mode_t mode, const HostName& name) {
  if (S_ISREG(mode)) return kDosOk;
  if (S_ISDIR(mode)) return kDosAccessDenied;
  gRefusal = Quoted(ShownPath(name)) + " is " + KindOf(mode) + ", not a regular file";
  return kDosAccessDenied;
}

// Takes what an open gave only when it is a regular file; otherwise the descriptor is closed.
int KeepRegular(int fd, const HostName& name) {
  struct stat st {};
  int err = fstat(fd, &st) == 0 ? RegularOrRefused(st.st_mode, name) : ErrnoToDos(errno);
  if (err != kDosOk) ::close(fd);
  return err;
}

int OpenHost(std::string_view dosName, int flags, DosFile& file) {
  for (int change = 0;; ++change) {
    HostName name;
    int err = FindHostName(dosName, name);
    if (err == kDosOk) err = RefuseUnlessRegular(name);
    if (err != kDosOk) return err;
    // Without blocking: a FIFO put there since the look must not hold the door up.
    const int fd = openat(name.dirFd, name.leaf.c_str(),
                          flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int e = errno;
      if (e == ELOOP && change < kMostChanges) continue;  // a link since the look
      if (e == ENOENT) return (flags & O_CREAT) ? kDosPathNotFound : kDosFileNotFound;
      return ErrnoToDos(e);
    }
    if ((err = KeepRegular(fd, name)) != kDosOk) return err;
    // The open set no other status flag that F_SETFL changes: clearing all clears O_NONBLOCK.
    fcntl(fd, F_SETFL, 0);
    file.fd = fd;
    file.hostPath = std::move(name.host);
    return kDosOk;
  }
}

}  // namespace

HostName::~HostName() {
  if (dirFd >= 0) ::close(dirFd);
}

const std::string& DosRefusal() {
  return gRefusal;
}

int FindHostName(std::string_view dosName, HostName& name) {
  gRefusal.clear();
  if (name.dirFd >= 0) ::close(name.dirFd);
  name.dirFd = -1;
  name.exists = false;
  name.host = MapDosName(dosName, false);
  return FindHost(name.host, name);
}

int RefuseUnlessRegular(const HostName& name) {
  return name.exists ? RegularOrRefused(name.st.st_mode, name) : kDosOk;
}

std::string ShownPath(const HostName& name) {
  return Shown(name.shown, name.shownFromCwd);
}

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

namespace {

// The host path of a DOS name. With matchLast false the last component is kept as written, for
// a caller that looks it up itself (and matches its case there, with the same stat).
std::string MapDosName(std::string_view dosName, bool matchLast) {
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
    const bool last = dosName.find_first_not_of("\\/", i) == std::string_view::npos;
    result = Join(result, matchLast || !last ? MatchComponent(result, part) : std::string(part));
  }
  return result;
}

}  // namespace

std::string DosToHostPath(std::string_view dosName) {
  return MapDosName(dosName, true);
}

int DosGetAttributes(std::string_view dosName, std::uint8_t& attributes) {
  attributes = 0;
  HostName name;
  const int err = FindHostName(dosName, name);
  if (err == kDosAccessDenied && !gRefusal.empty()) {
    // A link that is not followed is still a name that is there: the open that follows says
    // why it is refused.
    attributes = kAttrArchive;
    return kDosOk;
  }
  if (err != kDosOk) return err;
  if (!name.exists) return kDosFileNotFound;
  const std::string& host = name.host;
  const struct stat& st = name.st;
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
  // Any failure, a disk that took nothing included, is the DOS write error.
  return WriteAll(file.fd, buf, len, gFileWrite) ? kDosWriteError : kDosOk;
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

int DosDeleteFile(std::string_view dosName) {
  HostName name;
  if (int err = FindHostName(dosName, name); err != kDosOk) return err;
  return DeleteFoundFile(name);
}

int DeleteFoundFile(const HostName& name) {
  if (!name.exists) return kDosFileNotFound;
  if (int err = RefuseUnlessRegular(name); err != kDosOk) return err;
  if (::unlinkat(name.dirFd, name.leaf.c_str(), 0) != 0) return ErrnoToDos(errno, true);
  return kDosOk;
}

}  // namespace plat
