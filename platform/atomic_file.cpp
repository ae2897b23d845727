#include "platform/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/dosfile.h"

namespace plat {

ssize_t (*gReplaceWrite)(int fd, const void* buf, std::size_t len) = ::write;

namespace {

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the rename itself durable; a directory that cannot be synced changes nothing we can
// undo, so failures here are not reported.
void SyncDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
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

int WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = gReplaceWrite(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoToDos(errno, true);
    }
    if (n == 0) return kDosWriteError;
    done += static_cast<std::size_t>(n);
  }
  return kDosOk;
}

// Links the unnamed file fd under a fresh name beside path.
int NameTheFile(int fd, const std::string& path, std::string& temp) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u ^ static_cast<unsigned>(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = path + ".";
    for (int i = 0; i < 6; ++i) {
      seed = seed * 1103515245u + 12345u;
      temp += kLetters[(seed >> 16) % (sizeof kLetters - 1)];
    }
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return kDosOk;
    }
    if (errno != EEXIST) {
      int err = CreateError(errno);
      temp.clear();
      return err;
    }
  }
  temp.clear();
  return kDosAccessDenied;
}

}  // namespace

int DosReplaceFile(std::string_view dosName, std::string_view bytes) {
  std::string path = DosToHostPath(dosName);
  // A record that is a symbolic link is replaced where the link points, so the BBS, which
  // reads through the link, sees the change and the link stays.
  if (char* target = realpath(path.c_str(), nullptr)) {
    path = target;
    std::free(target);
  }
  mode_t mode = 0666;
  struct stat old {};
  bool existed = stat(path.c_str(), &old) == 0;
  if (existed) {
    if (S_ISDIR(old.st_mode)) return kDosAccessDenied;
    mode = old.st_mode & 07777;
    // A read-only record stays read-only: refuse as writing in place would.
    int probe = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) return ErrnoToDos(errno, true);
    close(probe);
  }

  // The new record is written as a file without a name, so a door killed while writing leaves
  // nothing behind; it gets a name only just before the rename. Where the file system has no
  // such files, a named temporary file stands in.
  std::string temp;
  int fd = open(DirectoryOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    temp = path + ".XXXXXX";
    fd = mkostemp(temp.data(), O_CLOEXEC);
  }
  if (fd < 0) return CreateError(errno);
  int err = kDosOk;
  if (existed ? fchmod(fd, mode) != 0 : fchmod(fd, mode & ~CurrentUmask()) != 0)
    err = ErrnoToDos(errno, true);
  // The old owner too, where we may give it (a door run as root for a BBS user): the BBS must
  // still be able to rewrite its record. Without the right to, the file stays ours.
  if (existed && err == kDosOk && fchown(fd, old.st_uid, old.st_gid) != 0) {
    if (fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
      // Neither owner nor group can be given; the mode is kept all the same.
    }
  }
  if (err == kDosOk) err = WriteAll(fd, bytes);
  if (err == kDosOk && fsync(fd) != 0) err = ErrnoToDos(errno, true);
  if (err == kDosOk && temp.empty()) err = NameTheFile(fd, path, temp);
  if (close(fd) != 0 && err == kDosOk) err = ErrnoToDos(errno, true);
  if (err == kDosOk && rename(temp.c_str(), path.c_str()) != 0) err = ErrnoToDos(errno, true);
  if (err != kDosOk) {
    if (!temp.empty()) unlink(temp.c_str());
    return err;
  }
  SyncDirectory(DirectoryOf(path));
  return kDosOk;
}

int DosCreateNewWith(std::string_view dosName, std::string_view bytes) {
  std::string path = DosToHostPath(dosName);
  // An unnamed file linked straight to the log's name: the link fails when the log exists, and
  // a door killed meanwhile leaves nothing behind.
  int anonymous = open(DirectoryOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (anonymous >= 0) {
    int err = fchmod(anonymous, 0666 & ~CurrentUmask()) == 0 ? kDosOk : ErrnoToDos(errno, true);
    if (err == kDosOk) err = WriteAll(anonymous, bytes);
    const std::string self = "/proc/self/fd/" + std::to_string(anonymous);
    if (err == kDosOk &&
        linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      err = errno == EEXIST ? kDosAccessDenied : CreateError(errno);
    }
    if (close(anonymous) != 0 && err == kDosOk) err = ErrnoToDos(errno, true);
    return err;
  }
  std::string temp = path + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return CreateError(errno);
  int err = fchmod(fd, 0666 & ~CurrentUmask()) == 0 ? kDosOk : ErrnoToDos(errno, true);
  if (err == kDosOk) err = WriteAll(fd, bytes);
  if (close(fd) != 0 && err == kDosOk) err = ErrnoToDos(errno, true);
  bool noLinks = false;
  if (err == kDosOk && link(temp.c_str(), path.c_str()) != 0) {
    noLinks = errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EXDEV;
    err = errno == EEXIST ? kDosAccessDenied : ErrnoToDos(errno, true);
  }
  unlink(temp.c_str());
  if (!noLinks) return err;

  // Without links the file exists empty for a moment; appending keeps a line that another
  // node writes in that moment.
  fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST ? kDosAccessDenied : CreateError(errno);
  err = WriteAll(fd, bytes);
  if (close(fd) != 0 && err == kDosOk) err = ErrnoToDos(errno, true);
  return err;
}

}  // namespace plat
