#include "platform/shared_fd.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace plat {

namespace {

// Without an open file of our own, a write after poll has reported room stays this small on a
// terminal: a serial port then has room for far more, so the write cannot wait.
constexpr std::size_t kSmallTerminalWrite = 256;

FdKind KindOf(int fd, struct stat& st) {
  if (fstat(fd, &st) != 0) return FdKind::kOther;
  if (S_ISSOCK(st.st_mode)) return FdKind::kSocket;
  if (S_ISFIFO(st.st_mode)) return FdKind::kPipe;
  if (S_ISREG(st.st_mode)) return FdKind::kFile;
  termios t{};
  if (S_ISCHR(st.st_mode) && tcgetattr(fd, &t) == 0) return FdKind::kTerminal;
  return FdKind::kOther;
}

// Opens path without waiting and keeps it when it is the same device or pipe as st.
int OpenSame(const char* path, int access, const struct stat& st) {
  const int own = open(path, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own < 0) return -1;
  struct stat got {};
  const bool same = fstat(own, &got) == 0 && got.st_mode == st.st_mode &&
                    (S_ISCHR(st.st_mode) ? got.st_rdev == st.st_rdev
                                         : got.st_dev == st.st_dev && got.st_ino == st.st_ino);
  if (same) return own;
  close(own);
  return -1;
}

// The name of a pseudo-terminal under /dev/pts, from its device number; empty for any other
// device. Asking /proc for it costs a fresh process far more than the whole open.
std::string PseudoTerminalName(const struct stat& st) {
  constexpr unsigned kFirstMajor = 136, kMajors = 8;  // the Unix 98 pseudo-terminal slaves
  const unsigned major = major(st.st_rdev);
  if (!S_ISCHR(st.st_mode) || major < kFirstMajor || major >= kFirstMajor + kMajors) return {};
  return "/dev/pts/" + std::to_string((major - kFirstMajor) * 256 + minor(st.st_rdev));
}

// Opens path and keeps it only when it is the very node of st: another devpts instance (a
// container's) numbers its terminals alike.
int OpenSameNode(const std::string& path, int access, const struct stat& st) {
  if (path.empty()) return -1;
  const int own = open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own < 0) return -1;
  struct stat got {};
  if (fstat(own, &got) == 0 && got.st_dev == st.st_dev && got.st_ino == st.st_ino &&
      got.st_rdev == st.st_rdev) {
    return own;
  }
  close(own);
  return -1;
}

bool Ready(int fd, short events) {
  pollfd p{fd, events, 0};
  int n;
  while ((n = poll(&p, 1, 0)) < 0 && errno == EINTR) {
  }
  return n > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
}

}  // namespace

SharedFd OpenShared(int fd, int access) {
  SharedFd s;
  s.fd = fd;
  struct stat st {};
  s.kind = KindOf(fd, st);
  const int flags = fcntl(fd, F_GETFL);
  s.nonBlocking = flags != -1 && (flags & O_NONBLOCK) != 0;
  if (s.nonBlocking || (s.kind != FdKind::kTerminal && s.kind != FdKind::kPipe)) return s;
  // A pipe's other end must not be opened: only the access the descriptor itself has.
  if (flags != -1 && (flags & O_ACCMODE) != O_RDWR) access = flags & O_ACCMODE;
  if (s.kind == FdKind::kTerminal) s.own = OpenSameNode(PseudoTerminalName(st), access, st);
  if (s.own >= 0) return s;
  const std::string viaProc = "/proc/self/fd/" + std::to_string(fd);
  s.own = OpenSame(viaProc.c_str(), access, st);
  if (s.own < 0 && s.kind == FdKind::kTerminal) {
    // Without /proc (a chroot, a small container) the terminal is found by its name.
    char name[PATH_MAX];
    if (ttyname_r(fd, name, sizeof name) == 0) s.own = OpenSame(name, access, st);
  }
  return s;
}

void CloseShared(SharedFd& s) {
  if (s.own >= 0) close(s.own);
  s = SharedFd{};
}

ssize_t WriteNow(const SharedFd& s, const void* data, std::size_t len) {
  if (s.fd < 0) {
    errno = EBADF;
    return -1;
  }
  if (len == 0) return 0;
  for (;;) {
    ssize_t n;
    if (s.kind == FdKind::kSocket) {
      n = send(s.fd, data, len, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else if (s.own >= 0 || s.nonBlocking || s.kind == FdKind::kFile || s.kind == FdKind::kOther) {
      n = write(PollFd(s), data, len);
    } else {
      // A pipe takes PIPE_BUF bytes whole whenever poll reports room.
      if (!Ready(s.fd, POLLOUT)) return 0;
      const std::size_t most = s.kind == FdKind::kPipe ? PIPE_BUF : kSmallTerminalWrite;
      n = write(s.fd, data, std::min(len, most));
    }
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

ssize_t ReadNow(const SharedFd& s, void* data, std::size_t len) {
  if (s.fd < 0) {
    errno = EBADF;
    return -1;
  }
  for (;;) {
    ssize_t n;
    if (s.kind == FdKind::kSocket) {
      n = recv(s.fd, data, len, MSG_DONTWAIT);
    } else if (s.own >= 0 || s.nonBlocking || s.kind == FdKind::kFile) {
      n = read(PollFd(s), data, len);
    } else {
      if (!Ready(s.fd, POLLIN)) {
        errno = EAGAIN;
        return -1;
      }
      n = read(s.fd, data, len);
    }
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool WritableNow(const SharedFd& s) {
  if (s.fd < 0) return false;
  if (s.kind == FdKind::kFile) return true;
  return Ready(PollFd(s), POLLOUT);
}

}  // namespace plat
