// What arrives at the test's end of a line, with the time of every read.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harness {

// Monotonic time in nanoseconds.
std::uint64_t NowNs();
void SleepNs(std::uint64_t ns);

// Everything received, with the arrival time of every read.
struct Received {
  std::string bytes;
  std::vector<std::pair<std::size_t, std::uint64_t>> reads;  // end offset, time
  // Arrival time of the read that brought the byte at offset.
  std::uint64_t TimeOf(std::size_t offset) const;
  std::uint64_t LastTime() const { return reads.empty() ? 0 : reads.back().second; }
};

// Reads until needle has arrived after offset from; false on time-out or end of line.
bool ReadUntilFound(int fd, Received& rx, std::string_view needle, std::size_t from, int timeoutMs);
// Reads until count bytes have arrived in all; false on time-out or end of line.
bool ReadUntilSize(int fd, Received& rx, std::size_t count, int timeoutMs);
// Reads until the line has been quiet for quietMs; false on time-out or end of line.
bool ReadUntilQuiet(int fd, Received& rx, int quietMs, int timeoutMs);
// Waits up to waitMs for bytes on any of the lines (fds[i] read into rxs[i]) and reads what each
// has; the index of a line that has ended, or -1.
int ReadAny(const std::vector<int>& fds, const std::vector<Received*>& rxs, int waitMs);

// What a child wrote to its standard output and error, read to their ends.
struct Outputs {
  std::string out, err;
  bool ended = false;  // both ends reached; false when the bound passed first
};
// Reads the two descriptors until both are at their end or bound passes, and closes them;
// before every wait, step (when given) sees what has arrived so far.
Outputs ReadToEnd(int out, int err, std::chrono::milliseconds bound,
                  const std::function<void(const Outputs&)>& step = {});

}  // namespace harness
