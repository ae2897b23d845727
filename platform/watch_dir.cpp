/*
 * Decides whether a directory may hold console sockets, opens a door's listening socket there, and
 * finds the user behind a directory, a peer or a uid. The checks and setup steps answer in text:
 * empty means success, anything else is the reason to show. The directory has to pass before a
 * socket is bound in it, because replacing a leftover socket relies on no other user being able to
 * write there.
 */
#include "platform/watch_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace plat {

namespace {

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string SystemError(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

}  // namespace

std::string WatchDirectoryFault(const std::string& dir, unsigned owner, int* err) {
  if (err) *err = 0;
  struct stat st {};
  // lstat does not follow a link, so a link to a good directory is caught below instead of passing
  // as its target.
  if (lstat(dir.c_str(), &st) != 0) {
    if (err) *err = errno;
    return SystemError(dir, errno);
  }
  if (S_ISLNK(st.st_mode)) return dir + " is a symbolic link, not a directory";
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
  if (st.st_uid != owner) {
    return dir + " belongs to " + UserLabel(st.st_uid) + ", not to " + UserLabel(owner);
  }
  // Anyone else who can enter could swap a socket or plant one of his own.
  if ((st.st_mode & 077) != 0) {
    return dir + " is open to other users (mode " + ModeText(st.st_mode) + ", not 0700)";
  }
  return std::string();
}

std::string PrepareWatchDirectory(const std::string& dir) {
  // Looked at first: it is there on every run but a node's first.
  int err = 0;
  const unsigned owner = ThisUser();
  const std::string fault = WatchDirectoryFault(dir, owner, &err);
  // With err 0 something is there and its verdict stands, good or bad; only a directory that could
  // not be looked at is worth making.
  if (err == 0) return fault;
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return SystemError("cannot make " + dir, errno);
  // Checked again even after EEXIST, since another process, perhaps another user's, may have made
  // it in between.
  return WatchDirectoryFault(dir, owner);
}

std::string ListenOnWatchSocket(const std::string& path, int& fd) {
  fd = -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return path + " is too long for a socket's name";
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

  int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return SystemError("cannot make a socket", errno);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int bindErr = errno;
    // A socket left by a door that was killed: nobody answers on it, so it can go.
    // Without blocking: a door whose queue is full (hung, or busy) is alive all the same, and
    // must not hold this one up.
    int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    bool alive =
        probe >= 0 &&
        (connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno == EAGAIN);
    if (probe >= 0) close(probe);
    if (alive) {
      close(s);
      return "another door is running on this node's socket " + path;
    }
    // Only a name in use leads to the unlink and second bind, whose errno then counts; any other
    // first failure is reported from bindErr, as the probe may have overwritten errno.
    if (bindErr != EADDRINUSE || unlink(path.c_str()) != 0 ||
        bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      const int e = bindErr != EADDRINUSE ? bindErr : errno;
      close(s);
      return SystemError("cannot make " + path, e);
    }
  }
  chmod(path.c_str(), 0600);
  if (listen(s, 4) != 0) {
    const int e = errno;
    close(s);
    unlink(path.c_str());
    return SystemError("cannot listen on " + path, e);
  }
  fd = s;
  return std::string();
}

// The kernel supplies these credentials, not the peer's messages; uid stays untouched on failure.
bool PeerUser(int fd, unsigned& uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  uid = cred.uid;
  return true;
}

unsigned ThisUser() {
  return geteuid();
}

std::string UserNameIn(std::string_view passwd, unsigned uid) {
  const std::string wanted = std::to_string(uid);
  while (!passwd.empty()) {
    const std::size_t eol = passwd.find('\n');
    std::string_view line = passwd.substr(0, eol);
    passwd = eol == std::string_view::npos ? std::string_view() : passwd.substr(eol + 1);
    // name:password:uid:...
    const std::size_t nameEnd = line.find(':');
    if (nameEnd == 0 || nameEnd == std::string_view::npos) continue;
    const std::size_t uidStart = line.find(':', nameEnd + 1);
    if (uidStart == std::string_view::npos) continue;
    const std::string_view rest = line.substr(uidStart + 1);
    // For bbs:x:1001:... the name ends at 3, the second colon is at 5, and 1001 is compared as
    // text; the first matching line wins.
    if (rest.substr(0, rest.find(':')) == wanted) return std::string(line.substr(0, nameEnd));
  }
  return std::string();
}

// Gathers the whole file before parsing, as a line may straddle two reads; if it cannot be opened,
// the label falls back to the number.
std::string UserLabel(unsigned uid) {
  std::string passwd;
  const int fd = open("/etc/passwd", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[8192];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      passwd.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
  }
  const std::string name = UserNameIn(passwd, uid);
  return name.empty() ? "uid " + std::to_string(uid) : "user " + name;
}

}  // namespace plat
