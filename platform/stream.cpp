/*
 * Opens TCP connections and reads descriptors with poll as the timer. Connecting tries the
 * resolved addresses in turn on non-blocking sockets, stops at the first that answers, and hands
 * back a blocking descriptor that the caller must close. Reading polls first, so that a quiet peer
 * gives a timeout answer instead of a blocked read.
 */
#include "platform/stream.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace plat {

namespace {

// A connection that is pending after a non-blocking connect, finished or failed within ms.
int FinishConnect(int fd, unsigned ms) {
  pollfd p{fd, POLLOUT, 0};
  int rc;
  do {
    rc = poll(&p, 1, static_cast<int>(ms));
  } while (rc < 0 && errno == EINTR);
  if (rc == 0) return ETIMEDOUT;
  if (rc < 0) return errno;
  // Writable means only that the attempt has ended; SO_ERROR tells how, with 0 for a connection
  // made.
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

// A peer that vanished without closing shows after about a minute and a half of silence.
void KeepAlive(int fd) {
  int on = 1, idle = 60, interval = 10, count = 3;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

}  // namespace

int TcpConnect(const std::string& host, const std::string& port, unsigned timeoutMs,
               std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    error = gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  // Stands only when the list is empty: each failed address overwrites it, so the caller reads
  // about the last one tried.
  error = "no address";
  for (addrinfo* a = found; a; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      error = std::strerror(errno);
      continue;
    }
    int err = connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    if (err == EINPROGRESS) err = FinishConnect(fd, timeoutMs);
    if (err == 0) break;
    error = std::strerror(err);
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd < 0) return -1;
  // Reads wait in poll; the descriptor itself blocks again.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  KeepAlive(fd);
  error.clear();
  return fd;
}

long ReadWithin(int fd, char* buf, std::size_t len, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  int rc = poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
  // A signal during the wait goes back to the caller as a timeout; one during the read below just
  // repeats the read.
  if (rc == 0 || (rc < 0 && errno == EINTR)) return kStreamTimeout;
  if (rc < 0) return kStreamError;
  ssize_t n;
  do {
    n = read(fd, buf, len);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EAGAIN ? kStreamTimeout : kStreamError;
  // Zero passes through as kStreamEnd, so len must be above zero, or an open stream would look
  // ended.
  return static_cast<long>(n);
}

void CloseStream(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace plat
