/*
 * Gathers what arrives on descriptors, within time limits. The ReadUntil functions and ReadAny go
 * through ReadOnce, which appends to a Received and records the time, so successive calls on one
 * Received build a single history and bytes from earlier calls count. ReadToEnd has its own poll
 * loop, keeps no times and closes its descriptors; the others leave theirs open.
 */
#include "harness/received.h"

#include <errno.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

namespace harness {

std::uint64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

void SleepNs(std::uint64_t ns) {
  // nanosleep wants less than a full second in the second field: 1500000000 becomes 1 s and
  // 500000000 ns. After a signal the loop sleeps only the rest.
  timespec want{static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
  timespec rest{};
  while (nanosleep(&want, &rest) != 0 && errno == EINTR) want = rest;
}

std::uint64_t Received::TimeOf(std::size_t offset) const {
  // Each entry holds the offset just past its read. With reads ending at 4 and 10, offset 3
  // belongs to the first and offset 4 to the second; offset 10 has not arrived and gets the last
  // time.
  for (const auto& r : reads)
    if (offset < r.first) return r.second;
  return LastTime();
}

namespace {

// One read of what is there; waits up to waitMs for it. 1: bytes, 0: nothing, -1: line ended.
int ReadOnce(int fd, Received& rx, int waitMs) {
  // Shared by all calls, so only one thread at a time may read.
  static char buffer[1 << 16];
  pollfd p{fd, POLLIN, 0};
  const int ready = poll(&p, 1, waitMs);
  if (ready < 0 && errno == EINTR) return 0;
  if (ready <= 0) return 0;
  // A hang-up also leads here, so bytes still waiting are taken before the end is reported.
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    const std::uint64_t t = NowNs();
    rx.bytes.append(buffer, static_cast<std::size_t>(n));
    rx.reads.emplace_back(rx.bytes.size(), t);
    return 1;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  return -1;  // end of file, or EIO from a pseudo-terminal whose other side is gone
}

int RemainingMs(std::uint64_t end) {
  const std::uint64_t now = NowNs();
  // Rounds up, so 0 means only that the deadline has passed: with 0.4 ms left the result is 1, not
  // a poll that returns at once.
  return now >= end ? 0 : static_cast<int>((end - now) / 1000000u) + 1;
}

}  // namespace

bool ReadUntilFound(int fd, Received& rx, std::string_view needle, std::size_t from,
                    int timeoutMs) {
  const std::uint64_t end = NowNs() + static_cast<std::uint64_t>(timeoutMs) * 1000000u;
  std::size_t searchFrom = from;
  for (;;) {
    if (rx.bytes.size() >= searchFrom + needle.size()) {
      if (rx.bytes.find(needle, searchFrom) != std::string::npos) return true;
      // Keeps the last needle.size() - 1 bytes in the next search, as a match may be split between
      // reads. With 10 bytes and a needle of 4 it resumes at 7.
      searchFrom = rx.bytes.size() - needle.size() + 1;
    }
    const int left = RemainingMs(end);
    if (left == 0) return false;
    if (ReadOnce(fd, rx, left) < 0) return false;
  }
}

bool ReadUntilSize(int fd, Received& rx, std::size_t count, int timeoutMs) {
  const std::uint64_t end = NowNs() + static_cast<std::uint64_t>(timeoutMs) * 1000000u;
  while (rx.bytes.size() < count) {
    const int left = RemainingMs(end);
    if (left == 0) return false;
    if (ReadOnce(fd, rx, left) < 0) return false;
  }
  return true;
}

bool ReadUntilQuiet(int fd, Received& rx, int quietMs, int timeoutMs) {
  const std::uint64_t end = NowNs() + static_cast<std::uint64_t>(timeoutMs) * 1000000u;
  for (;;) {
    const int left = RemainingMs(end);
    if (left == 0) return false;
    const int r = ReadOnce(fd, rx, quietMs < left ? quietMs : left);
    if (r < 0) return false;
    // Silence counts only before the deadline. With 30 ms left and quietMs at 100 the wait is cut
    // short, and the next pass reports a time-out.
    if (r == 0 && NowNs() < end) return true;
  }
}

int ReadAny(const std::vector<int>& fds, const std::vector<Received*>& rxs, int waitMs) {
  std::vector<pollfd> p;
  for (int fd : fds) p.push_back(pollfd{fd, POLLIN, 0});
  const int ready = poll(p.data(), static_cast<nfds_t>(p.size()), waitMs);
  if (ready <= 0) return -1;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i].revents == 0) continue;
    // Returns at the first ended line; lines after it keep their bytes for the next call.
    if (ReadOnce(fds[i], *rxs[i], 0) < 0) return static_cast<int>(i);
  }
  return -1;
}

Outputs ReadToEnd(int out, int err, std::chrono::milliseconds bound,
                  const std::function<void(const Outputs&)>& step) {
  Outputs got;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* sinks[2] = {&got.out, &got.err};
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    if (step) step(got);
    // The 100 ms limit lets step run and the bound be checked even while the child is silent.
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[8192];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        close(fds[i].fd);
        // poll skips a negative descriptor, so the other one can go on alone, and the clean-up
        // below does not close this one twice.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  got.ended = open == 0;
  return got;
}

}  // namespace harness
