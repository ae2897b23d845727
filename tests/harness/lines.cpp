/*
 * Opens the terminals, sockets and pipes that join a test to the program it drives, and writes to
 * them. Where two ends are opened together, the first is made non-blocking for the test and the
 * second stays blocking. A failure to open throws, except in AcceptWithin, which returns an empty
 * Fd. WriteAll and Offer share one write step: the first repeats it until all is sent, the second
 * tries once.
 */
#include "harness/lines.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace harness {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// One write that does not wait; a socket's peer gone is EPIPE, not SIGPIPE.
ssize_t WriteOnce(int fd, std::string_view bytes) {
  ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // A pty or pipe refuses send with ENOTSOCK and gets a plain write, where O_NONBLOCK on the
  // descriptor decides about waiting, not MSG_DONTWAIT.
  if (n < 0 && errno == ENOTSOCK) n = write(fd, bytes.data(), bytes.size());
  return n;
}

}  // namespace

void SetNonBlocking(int fd, bool on) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

void Fd::Reset() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

Pty OpenPty(int rows, int cols, bool raw) {
  Pty pty = OpenPtyMaster(rows, cols, raw);
  // O_NOCTTY keeps the terminal from becoming the test's own, so that a child can still claim it.
  pty.slave = Fd(open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pty.slave.valid()) Fail("open pty slave");
  return pty;
}

Pty OpenPtyMaster(int rows, int cols, bool raw) {
  Pty pty;
  pty.master = Fd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pty.master.valid()) Fail("posix_openpt");
  if (grantpt(pty.master.get()) != 0 || unlockpt(pty.master.get()) != 0) Fail("unlockpt");
  char name[128];
  if (ptsname_r(pty.master.get(), name, sizeof name) != 0) Fail("ptsname_r");
  pty.slavePath = name;
  if (rows > 0 || cols > 0) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ioctl(pty.master.get(), TIOCSWINSZ, &ws);
  }
  termios t{};
  // On Linux the settings read and set through the master are those of the slave side, so they are
  // in place before anyone opens it. In the cooked mode, a "\n" written by the program arrives
  // here as "\r\n".
  if (tcgetattr(pty.master.get(), &t) == 0) {
    if (raw) {
      cfmakeraw(&t);
    } else {
      t.c_iflag |= ICRNL;
      t.c_oflag |= OPOST | ONLCR;
      t.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
    }
    tcsetattr(pty.master.get(), TCSANOW, &t);
  }
  SetNonBlocking(pty.master.get());
  return pty;
}

std::pair<Fd, Fd> OpenSocketPair() {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) Fail("socketpair");
  SetNonBlocking(sv[0]);
  return {Fd(sv[0]), Fd(sv[1])};
}

std::pair<Fd, Fd> OpenTcpConnection() {
  int port = 0;
  Fd listener = ListenLoopback(port);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  Fd caller(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The kernel completes the connection in the listener's backlog, so connect returns before
  // accept4 is called and one thread can do both.
  if (!caller.valid() ||
      connect(caller.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    Fail("connect to the loopback");
  }
  Fd bbs(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!bbs.valid()) Fail("accept");
  SetNonBlocking(caller.get());
  return {std::move(caller), std::move(bbs)};
}

// The address is bound with port 0, which lets the kernel pick a free one; getsockname then tells
// which, and port is purely an output.
Fd ListenLoopback(int& port) {
  Fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) Fail("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener.get(), 1) != 0 ||
      getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    Fail("listen on the loopback");
  }
  port = ntohs(addr.sin_port);
  return listener;
}

Fd AcceptWithin(int listener, std::chrono::milliseconds bound) {
  pollfd p{listener, POLLIN, 0};
  // A timeout and a failed poll both give the empty Fd; a negative bound would wait without limit.
  if (poll(&p, 1, static_cast<int>(bound.count())) <= 0) return Fd();
  return Fd(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

std::pair<Fd, Fd> OpenPipe() {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) Fail("pipe2");
  SetNonBlocking(p[0]);
  return {Fd(p[0]), Fd(p[1])};
}

bool WriteAll(int fd, std::string_view bytes, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!bytes.empty()) {
    ssize_t n = WriteOnce(fd, bytes);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    // The deadline counts only when a write can't proceed, so steady progress may run past it. On
    // false, part of the bytes may already have been sent.
    if (n < 0 && (errno == EAGAIN || errno == EINTR) &&
        std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 10);
      continue;
    }
    return false;
  }
  return true;
}

std::size_t Offer(int fd, std::string_view bytes) {
  if (fd < 0 || bytes.empty()) return 0;
  ssize_t n = WriteOnce(fd, bytes);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace harness
