// Reading and writing a descriptor that other processes share (standard input and output, a
// socket or terminal handed over by the BBS) without ever waiting and without changing its
// file status flags: those belong to the open file, which the BBS holds too and would find
// changed after the door ends, even after a SIGKILL.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace plat {

enum class FdKind { kOther, kSocket, kTerminal, kPipe, kFile };

struct SharedFd {
  int fd = -1;   // the descriptor as given; never changed, never closed here
  int own = -1;  // a non-blocking open file of our own on the same terminal or pipe, or -1
  FdKind kind = FdKind::kOther;
  bool nonBlocking = false;  // fd's open file already does not wait (a device we opened)
};

// Prepares fd for use without waiting. access is O_RDONLY, O_WRONLY or O_RDWR: what the door
// does with it. A terminal or pipe gets a non-blocking open file of its own on the same
// device (through /proc/self/fd, or the terminal's name); without one, writes are kept small
// enough for what poll reports room for.
SharedFd OpenShared(int fd, int access);
// Closes the door's own open file; the shared descriptor stays as it was.
void CloseShared(SharedFd& s);

// What the descriptor takes now: the bytes written (0 when it takes none now), or -1 when the
// far side is gone or the write failed (errno says why).
ssize_t WriteNow(const SharedFd& s, const void* data, std::size_t len);
// What has arrived: the bytes read, 0 at the end of the input, -1 with errno EAGAIN when
// nothing is waiting, -1 with another errno when the read failed.
ssize_t ReadNow(const SharedFd& s, void* data, std::size_t len);
// True when a write would take at least one byte now.
bool WritableNow(const SharedFd& s);

// The descriptor to poll for the same device: the own one when there is one.
inline int PollFd(const SharedFd& s) {
  return s.own >= 0 ? s.own : s.fd;
}

}  // namespace plat
