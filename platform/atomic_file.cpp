#include "platform/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/dosfile.h"
#include "platform/write_all.h"

namespace plat {

ssize_t (*gReplaceWrite)(int fd, const void* buf, std::size_t len) = ::write;

namespace {

// Gives an unnamed file a name in dir: by its descriptor where we may, else through /proc.
int LinkByDescriptor(int fd, int dirFd, const char* name) {
  if (linkat(fd, "", dirFd, name, AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return -1;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), dirFd, name, AT_SYMLINK_FOLLOW);
}

// The new file's pieces are copied in chunks of this size.
constexpr std::size_t kCopyChunk = std::size_t{8} << 20;

// The names a new file beside leaf takes: the first free of a few fixed ones, so that what a
// door killed at the wrong moment leaves is found by name, never by listing a directory that
// may hold a BBS's many thousands of files.
constexpr int kSlots = 8;

std::string SlotName(std::string_view leaf, int slot) {
  return std::string(leaf) + ".kvtmp" + static_cast<char>('0' + slot);
}

// The name of the attempt-th try: the fixed names first, and only when every one of them is
// held by a rewrite still going on (or by a stranger's file), a name of six random letters or
// digits.
std::string TemporaryName(std::string_view leaf, int attempt) {
  if (attempt < kSlots) return SlotName(leaf, attempt);
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static unsigned counter = 0;
  unsigned seed = 0;
  if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed))
    seed = static_cast<unsigned>(getpid()) * 2654435761u;
  seed += ++counter * 40503u;
  std::string name = std::string(leaf) + ".";
  for (int i = 0; i < 6; ++i) {
    seed = seed * 1103515245u + 12345u;
    name += kLetters[(seed >> 16) % (sizeof kLetters - 1)];
  }
  return name;
}

// A name that cannot be created for want of a directory is "path not found" in DOS terms.
int CreateError(int err) {
  return err == ENOENT || err == ENOTDIR ? kDosPathNotFound : ErrnoToDos(err, true);
}

mode_t CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

int WriteDos(int fd, std::string_view bytes) {
  const int err = plat::WriteAll(fd, bytes.data(), bytes.size(), gReplaceWrite);
  return err ? ErrnoToDos(err, true) : kDosOk;
}

// Copies [from, to) of in to the same place in out.
int CopyRange(int in, int out, off_t from, off_t to) {
  while (from < to) {
    const std::size_t want = static_cast<std::size_t>(to - from) < kCopyChunk
                                 ? static_cast<std::size_t>(to - from)
                                 : kCopyChunk;
    off_t inAt = from, outAt = from;
    ssize_t n = copy_file_range(in, &inAt, out, &outAt, want, 0);
    if (n < 0 && errno != EINTR) {
      // Between file systems or on old kernels: through a buffer.
      char buf[65536];
      n = pread(in, buf, want < sizeof buf ? want : sizeof buf, from);
      if (n > 0 && pwrite(out, buf, static_cast<std::size_t>(n), from) != n) n = -1;
      if (n < 0) return ErrnoToDos(errno, true);
    }
    if (n == 0) return kDosReadError;  // the old file shrank under us
    if (n > 0) from += n;
  }
  return kDosOk;
}

// Copies what the old file holds after the first `from` bytes, hole for hole: only the parts
// with data are copied, and the length is set at the end.
int CopyRest(int old, int out, off_t from) {
  struct stat st {};
  if (fstat(old, &st) != 0) return ErrnoToDos(errno);
  const off_t size = st.st_size;
  if (size <= from) return kDosOk;
  off_t at = from;
  while (at < size) {
    off_t data = lseek(old, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole is left
    off_t hole = data < 0 ? size : lseek(old, data, SEEK_HOLE);
    if (data < 0) data = at;  // no holes known here: all of it is data
    if (hole < 0 || hole > size) hole = size;
    if (int err = CopyRange(old, out, data, hole); err != kDosOk) return err;
    at = hole;
  }
  return ftruncate(out, size) == 0 ? kDosOk : ErrnoToDos(errno, true);
}

// What goes into the new record: the old file's mode and, where we may give it, its owner,
// the bytes, the rest of the old file, all on the disk.
int Fill(int fd, int old, const struct stat* oldSt, std::string_view bytes) {
  const mode_t mode = oldSt ? (oldSt->st_mode & 07777) : (0666 & ~CurrentUmask());
  if (fchmod(fd, mode) != 0) return ErrnoToDos(errno, true);
  // A door run as root for a BBS user: the BBS must still be able to rewrite its record.
  // Without the right to give it, the file stays ours.
  if (oldSt && fchown(fd, oldSt->st_uid, oldSt->st_gid) != 0 &&
      fchown(fd, static_cast<uid_t>(-1), oldSt->st_gid) != 0) {
    // Neither owner nor group can be given; the mode is kept all the same.
  }
  int err = WriteDos(fd, bytes);
  if (err == kDosOk && old >= 0) err = CopyRest(old, fd, static_cast<off_t>(bytes.size()));
  if (err == kDosOk && fsync(fd) != 0) err = ErrnoToDos(errno, true);
  return err;
}

// A new file beside the name under a fresh temporary name, locked while it lives, so that
// RemoveLeftovers of another door never takes it for a leftover.
int CreateTemporary(int dirFd, std::string_view leaf, std::string& temp, int& fd) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = TemporaryName(leaf, attempt);
    fd = openat(dirFd, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      temp.clear();
      return CreateError(errno);
    }
    struct stat st {};
    // Taken away as a leftover before we held its lock: another name.
    if (flock(fd, LOCK_EX) == 0 && fstat(fd, &st) == 0 && st.st_nlink > 0) return kDosOk;
    close(fd);
    fd = -1;
  }
  temp.clear();
  return kDosAccessDenied;
}

// An unnamed file in the directory, locked before it ever has a name; -1 where the file
// system has none.
int CreateUnnamed(int dirFd) {
  int fd = openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 && flock(fd, LOCK_EX) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

// Names the unnamed file fd beside leaf; false when it cannot be named at all here.
bool NameUnnamed(int fd, int dirFd, std::string_view leaf, std::string& temp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = TemporaryName(leaf, attempt);
    if (gLinkUnnamed(fd, dirFd, temp.c_str()) == 0) return true;
    if (errno != EEXIST) break;
  }
  temp.clear();
  return false;
}

void SyncDirectory(int dirFd) {
  int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Removes the temporary files of earlier rewrites of name that a kill left behind: under the
// fixed names, regular, owned by us (or by `alsoOwner`, the user a root door gives its files
// to), and not locked by a rewrite that is still going on.
void RemoveLeftovers(const HostName& name, uid_t alsoOwner) {
  for (int slot = 0; slot < kSlots; ++slot) {
    const std::string temp = SlotName(name.leaf, slot);
    int fd = openat(name.dirFd, temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // A record written with write-only permissions leaves a leftover we cannot read.
    if (fd < 0 && errno != ENOENT)
      fd = openat(name.dirFd, temp.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {
    }, now{};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_uid == geteuid() || st.st_uid == alsoOwner) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(name.dirFd, temp.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_ino == st.st_ino && now.st_dev == st.st_dev) {
      unlinkat(name.dirFd, temp.c_str(), 0);
    }
    close(fd);
  }
}

uid_t OwnerOf(const HostName& name) {
  return name.exists ? name.st.st_uid : geteuid();
}

// The rewrite itself, on the name found. old is the old file opened for reading (or -1).
int Replace(const HostName& name, int old, const struct stat* oldSt, std::string_view bytes) {
  // Written as a file without a name where the file system has such files, so a door killed
  // while writing leaves nothing behind; it gets a name only just before the rename.
  std::string temp;
  int err = kDosOk;
  int fd = CreateUnnamed(name.dirFd);
  if (fd >= 0) {
    err = Fill(fd, old, oldSt, bytes);
    if (err == kDosOk && !NameUnnamed(fd, name.dirFd, name.leaf, temp)) {
      // Neither by descriptor nor through /proc (a chroot, a minimal container): written
      // again under a name of its own.
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0 && err == kDosOk) {
    err = CreateTemporary(name.dirFd, name.leaf, temp, fd);
    if (err == kDosOk) err = Fill(fd, old, oldSt, bytes);
  }
  if (err == kDosOk) gBeforeRename();
  if (err == kDosOk && renameat(name.dirFd, temp.c_str(), name.dirFd, name.leaf.c_str()) != 0)
    err = ErrnoToDos(errno, true);
  if (err != kDosOk && !temp.empty()) unlinkat(name.dirFd, temp.c_str(), 0);
  // Closed only now: the lock keeps the temporary name safe from other doors until the rename.
  if (fd >= 0) close(fd);
  if (err == kDosOk) SyncDirectory(name.dirFd);
  return err;
}

}  // namespace

int (*gLinkUnnamed)(int fd, int dirFd, const char* name) = LinkByDescriptor;
void (*gBeforeRename)() = [] {};

int DosReplaceFile(std::string_view dosName, std::string_view bytes, OldTail tail) {
  HostName name;
  const int err = FindHostName(dosName, name);
  return err == kDosOk ? ReplaceFoundFile(name, bytes, tail) : err;
}

int ReplaceFoundFile(const HostName& name, std::string_view bytes, OldTail tail) {
  int err = RefuseUnlessRegular(name);
  if (err != kDosOk) return err;
  RemoveLeftovers(name, OwnerOf(name));
  int old = -1;
  struct stat oldSt {};
  if (name.exists) {
    // Opened for writing too: a read-only record stays read-only, refused as writing in place
    // would be.
    old = openat(name.dirFd, name.leaf.c_str(),
                 O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (old < 0) return ErrnoToDos(errno, true);
    if (fstat(old, &oldSt) != 0 || !S_ISREG(oldSt.st_mode)) {
      close(old);
      return kDosAccessDenied;
    }
  }
  err = Replace(name, tail == OldTail::kKeep ? old : -1, name.exists ? &oldSt : nullptr, bytes);
  if (old >= 0) close(old);
  return err;
}

void DosRemoveLeftovers(std::string_view dosName) {
  HostName name;
  if (FindHostName(dosName, name) == kDosOk) RemoveLeftovers(name, OwnerOf(name));
}

int DosCreateNewWith(std::string_view dosName, std::string_view bytes) {
  HostName name;
  int err = FindHostName(dosName, name);
  if (err != kDosOk) return err;
  if (name.exists) return kDosAccessDenied;
  RemoveLeftovers(name, geteuid());
  const mode_t mode = 0666 & ~CurrentUmask();
  // An unnamed file linked straight to the log's name: the link fails when the log exists, and
  // a door killed meanwhile leaves nothing behind.
  int fd = CreateUnnamed(name.dirFd);
  if (fd >= 0) {
    err = fchmod(fd, mode) == 0 ? kDosOk : ErrnoToDos(errno, true);
    if (err == kDosOk) err = WriteDos(fd, bytes);
    bool linked = false;
    if (err == kDosOk) {
      linked = gLinkUnnamed(fd, name.dirFd, name.leaf.c_str()) == 0;
      if (!linked && errno == EEXIST) err = kDosAccessDenied;
    }
    close(fd);
    // Not linked for want of a way to name an unnamed file here: made under a name below.
    if (err != kDosOk || linked) return err;
  }
  std::string temp;
  err = CreateTemporary(name.dirFd, name.leaf, temp, fd);
  if (err != kDosOk) return err;
  err = fchmod(fd, mode) == 0 ? kDosOk : ErrnoToDos(errno, true);
  if (err == kDosOk) err = WriteDos(fd, bytes);
  bool noLinks = false;
  if (err == kDosOk && linkat(name.dirFd, temp.c_str(), name.dirFd, name.leaf.c_str(), 0) != 0) {
    noLinks = errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EXDEV;
    err = errno == EEXIST ? kDosAccessDenied : ErrnoToDos(errno, true);
  }
  unlinkat(name.dirFd, temp.c_str(), 0);
  close(fd);
  if (!noLinks) return err;

  // Without links the file exists empty for a moment; appending keeps a line that another
  // node writes in that moment.
  fd = openat(name.dirFd, name.leaf.c_str(),
              O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST ? kDosAccessDenied : CreateError(errno);
  err = WriteDos(fd, bytes);
  if (close(fd) != 0 && err == kDosOk) err = ErrnoToDos(errno, true);
  return err;
}

}  // namespace plat
