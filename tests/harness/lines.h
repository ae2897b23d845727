// The lines a BBS gives a door, from the test's side: pseudo-terminal pairs, socket pairs, a
// loopback TCP connection and pipes, and writes to them with a bound.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "harness/fd.h"

namespace harness {

// A pseudo-terminal: the master the test reads and writes, the slave a program gets.
struct Pty {
  Fd master;
  Fd slave;
  std::string slavePath;
};
// Both ends close on exec; the master does not block. rows x cols is the window size (none is
// set when both are 0). The terminal is cooked (echo, line editing, CR/LF translation) or, with
// raw, passes every byte unchanged both ways.
Pty OpenPty(int rows, int cols, bool raw = false);
// The same with the slave left closed, for a program that opens the device by its name.
Pty OpenPtyMaster(int rows, int cols, bool raw = false);

// A connected pair of stream sockets, both closing on exec; the first does not block.
std::pair<Fd, Fd> OpenSocketPair();
// A TCP connection on the loopback: the caller's end (not blocking) and the end a BBS
// accepted (as accept gives it); both close on exec.
std::pair<Fd, Fd> OpenTcpConnection();
// A TCP listener on the loopback, closing on exec; port gets the port it listens on.
Fd ListenLoopback(int& port);
// The next connection to listener within bound (closing on exec, as accept gives it), or an
// invalid Fd.
Fd AcceptWithin(int listener, std::chrono::milliseconds bound);
// A pipe: read end, write end; both close on exec, the read end does not block.
std::pair<Fd, Fd> OpenPipe();

// Sets or clears O_NONBLOCK.
void SetNonBlocking(int fd, bool on = true);

// Writes all bytes, waiting for room while the line is full for up to bound; false when the
// line is gone or stayed full. A socket's peer gone is no SIGPIPE.
bool WriteAll(int fd, std::string_view bytes,
              std::chrono::milliseconds bound = std::chrono::seconds(1));
// Writes what the line takes right now without waiting; the number of bytes taken.
std::size_t Offer(int fd, std::string_view bytes);

}  // namespace harness
