// What the kernel keeps about a running process, read from /proc.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace harness {

std::uint64_t CpuTimeNs(pid_t pid);  // user + system time, to the nanosecond
long PeakRssKb(pid_t pid);           // VmHWM
long WriteCalls(pid_t pid);          // syscw of /proc/<pid>/io
// The times the process went to sleep, each followed by a wake-up: the voluntary context
// switches of all its threads, from /proc/<pid>/task/<tid>/status.
long Sleeps(pid_t pid);
long PssKb(pid_t pid);  // Pss of /proc/<pid>/smaps_rollup

}  // namespace harness
