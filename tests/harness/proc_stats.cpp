/*
 * Takes CPU time from the process's own clock and the other figures from labelled fields in /proc
 * text files. Each call reads afresh and keeps nothing, so the cost of a span is the difference of
 * two calls.
 */
#include "harness/proc_stats.h"

#include <dirent.h>
#include <time.h>

#include <fstream>
#include <string>

namespace harness {

std::uint64_t CpuTimeNs(pid_t pid) {
  clockid_t clock{};
  timespec ts{};
  if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &ts) == 0) {
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(ts.tv_nsec);
  }
  // Fallback: the scheduler's own sum of run time.
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  // Stays 0 when the file cannot be read; otherwise only its first number is taken.
  std::uint64_t ns = 0;
  in >> ns;
  return ns;
}

namespace {

// Compares whole words, so the key needs its colon: "Pss:" does not match "Pss_Anon:". A missing
// file or key gives -1.
long ProcField(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string word;
  while (in >> word) {
    if (word == key) {
      long value = -1;
      in >> value;
      return value;
    }
  }
  return -1;
}

}  // namespace

long PeakRssKb(pid_t pid) {
  return ProcField("/proc/" + std::to_string(pid) + "/status", "VmHWM:");
}

long WriteCalls(pid_t pid) {
  return ProcField("/proc/" + std::to_string(pid) + "/io", "syscw:");
}

long Sleeps(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return -1;
  long sum = 0;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const long n = ProcField(tasks + "/" + e->d_name + "/status", "voluntary_ctxt_switches:");
    // A thread that ended after the listing gives -1, which must not lower the sum.
    if (n > 0) sum += n;
  }
  closedir(dir);
  return sum;
}

long PssKb(pid_t pid) {
  return ProcField("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:");
}

}  // namespace harness
