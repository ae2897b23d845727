// Byte streams that the programs beside the door read: a TCP connection to a server and
// standard input, each read with a bound on the wait, so that no loop of theirs blocks for good.
#pragma once

#include <cstddef>
#include <string>

namespace plat {

// Connects to host (a name, an IPv4 or an IPv6 address) on port within timeoutMs, with
// keep-alive probes so that a silent dead peer is noticed. Answers the descriptor, or -1 with
// error saying why.
int TcpConnect(const std::string& host, const std::string& port, unsigned timeoutMs,
               std::string& error);

// What ReadWithin answers besides a count of bytes.
constexpr long kStreamEnd = 0;
constexpr long kStreamTimeout = -1;
constexpr long kStreamError = -2;

// Waits up to timeoutMs (a negative bound waits as long as it takes) for bytes on fd and reads
// what is there, at most len. Answers the count, kStreamEnd at the end of the stream,
// kStreamTimeout when nothing came (a signal included), or kStreamError.
long ReadWithin(int fd, char* buf, std::size_t len, int timeoutMs);

void CloseStream(int fd);

}  // namespace plat
