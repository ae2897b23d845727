// Processes on real lines for the whole-process measurements: a pseudo-terminal or a pair of
// pipes as the caller's line, a child started on it, what arrives at the caller's end with the
// time of each read, and the figures the kernel keeps about the child.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kb {

// Monotonic time in nanoseconds.
std::uint64_t NowNs();
void SleepNs(std::uint64_t ns);

enum class LineKind { kPty, kPipes };
const char* LineName(LineKind kind);

// A caller's line: the caller's end (the harness) and the child's end (its stdin and stdout).
struct Line {
  LineKind kind = LineKind::kPty;
  int callerRead = -1;   // what the child sends arrives here
  int callerWrite = -1;  // the caller's keys go in here
  int childIn = -1, childOut = -1;
};
// A pseudo-terminal in raw mode (80x25), or two pipes.
Line OpenLine(LineKind kind);
void CloseLine(Line& line);

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::vector<std::string> env;
  std::string cwd;         // empty: the harness's
  std::string stderrPath;  // empty: /dev/null
};

struct Child {
  pid_t pid = -1;
  volatile std::uint64_t* execStamp = nullptr;  // a page shared with the child
};
// Starts a child on the line (a pseudo-terminal becomes its controlling terminal); the
// child's ends of the line are closed in the harness.
Child Spawn(const SpawnOptions& options, Line& line);
// The time the child took just before its execve (0 if it has not got there).
std::uint64_t ExecNs(const Child& child);
// Waits up to timeoutMs for the child's end; its exit code, 128+signal, or -1 after killing it.
int WaitExit(Child& child, int timeoutMs);
void KillAndReap(Child& child);

// Everything the caller received, with the arrival time of every read.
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
// Writes all of text to the caller's end.
bool WriteAll(int fd, std::string_view text);
// Waits up to waitMs for bytes on any of the lines (fds[i] read into rxs[i]) and reads what each
// has; the index of a line that has ended, or -1.
int ReadAny(const std::vector<int>& fds, const std::vector<Received*>& rxs, int waitMs);

// A named pipe, and its writing end once a reader has opened it (-1 after timeoutMs): a
// program that reads the pipe first waits there, its start-up done, until the end is closed.
void MakeFifo(const std::string& path);
int OpenFifoWhenRead(const std::string& path, int timeoutMs);

// What the kernel keeps about a running process.
std::uint64_t CpuTimeNs(pid_t pid);  // user + system time, to the nanosecond
long PeakRssKb(pid_t pid);           // VmHWM
long WriteCalls(pid_t pid);          // syscw of /proc/<pid>/io
// The times the process went to sleep, each followed by a wake-up: the voluntary context
// switches of all its threads, from /proc/<pid>/task/<tid>/status.
long Sleeps(pid_t pid);
long PssKb(pid_t pid);  // Pss of /proc/<pid>/smaps_rollup
// False once the child has ended (it is then reaped).
bool Running(Child& child);

}  // namespace kb
