// Processes on real lines for the whole-process measurements: a pseudo-terminal or a pair of
// pipes as the caller's line, a child started on it, what arrives at the caller's end with the
// time of each read, and the figures the kernel keeps about the child (the test harness's).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "harness/child.h"
#include "harness/fd.h"
#include "harness/proc_stats.h"
#include "harness/received.h"

namespace kb {

using harness::CpuTimeNs;
using harness::NowNs;
using harness::PeakRssKb;
using harness::PssKb;
using harness::ReadAny;
using harness::ReadUntilFound;
using harness::ReadUntilQuiet;
using harness::ReadUntilSize;
using harness::Received;
using harness::SleepNs;
using harness::Sleeps;
using harness::WriteCalls;

enum class LineKind { kPty, kPipes };
const char* LineName(LineKind kind);

// A caller's line: the caller's end (the harness) and the child's end (its stdin and stdout).
struct Line {
  LineKind kind = LineKind::kPty;
  harness::Fd callerRead;   // what the child sends arrives here
  harness::Fd callerWrite;  // the caller's keys go in here; the same as callerRead on a pty
  harness::Fd childIn, childOut;
  int CallerRead() const { return callerRead.get(); }
  int CallerWrite() const { return callerWrite.valid() ? callerWrite.get() : callerRead.get(); }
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
  harness::Child process;
  pid_t pid = -1;
};
// Starts a child on the line (a pseudo-terminal becomes its controlling terminal); the
// child's ends of the line are closed in the harness.
Child Spawn(const SpawnOptions& options, Line& line);
// The time the child took just before its execve (0 if it has not got there).
std::uint64_t ExecNs(const Child& child);
// Waits up to timeoutMs for the child's end; its exit code, 128+signal, or -1 after killing it.
int WaitExit(Child& child, int timeoutMs);
void KillAndReap(Child& child);
// False once the child has ended (it is then reaped).
bool Running(Child& child);

// Writes all of text to the caller's end, waiting as long as the line stays full.
bool WriteAll(int fd, std::string_view text);

// A named pipe, and its writing end once a reader has opened it (-1 after timeoutMs): a
// program that reads the pipe first waits there, its start-up done, until the end is closed.
void MakeFifo(const std::string& path);
int OpenFifoWhenRead(const std::string& path, int timeoutMs);

}  // namespace kb
