// Whole-process measurements of the door on real lines: a pseudo-terminal and a pair of pipes
// as the caller's standard input and output. Every figure is measured beside its baseline, cat
// (a C program), in the same run, on the same kind of line.
//
//   korvane-bench-lines --door PATH --csv PATH [--art DIR] [--quick] [--keep]
//   [--only start-up|prompt|crowd|screen|growth|call|capture|input] [--capture PATH]
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/fixture.h"
#include "bench/proc.h"
#include "bench/table.h"
#include "harness/node.h"

namespace kb {
namespace {

struct Options {
  std::string door, csv;
  std::string cat = "/bin/cat";
  std::string head = "/usr/bin/head";
  std::string capture;  // korvane-capture; beside the door by default
  std::string art = "/usr/share/doc/ansilove/examples";
  int startRuns = 25;
  // Past a minute of the door's call clock: the status bar's once-a-minute change falls inside.
  int idleSeconds = 70;
  int latencySamples = 2000;
  int screenRuns = 7;  // the line's speed varies from run to run on a shared machine
  std::vector<int> crowds = {64, 256};  // doors waiting at once, each beside as many cats
  bool keep = false;            // keep the node directories and the children's standard error
  std::string only;             // start-up, prompt, crowd, screen or growth: that group alone
  int bigDirFiles = 100000;     // beside the door's node files
  int captureDirFiles = 10000;  // beside korvane-capture's capture file
  int captureCalls = 3000;      // reported to korvane-capture in one run
  std::size_t inputBytes = std::size_t{10} << 20;
  int growthRuns = 7;
};

constexpr std::size_t kScreenBytes = 512 * 1024;
constexpr std::string_view kBeginMark = "<<KORVANE-BENCH-SCREEN-BEGIN>>";
constexpr std::string_view kEndMark = "<<KORVANE-BENCH-SCREEN-END>>";
// What the caller receives of the splash box and of the question, as contiguous text.
constexpr std::string_view kSplashText = "Caller ID Number:";
constexpr std::string_view kQuestionText = " the number you usually call from? ";
constexpr std::string_view kPauseText = " Press Any Key";

std::vector<Row> gRows;
std::string gWork;    // the run's temporary directory
std::string gPrompt;  // a file of one byte: "cat PROMPT -" sends it and waits for a key, as a door
                      // waits at a prompt

void Say(const char* format, const std::string& a = "", const std::string& b = "") {
  std::fprintf(stderr, format, a.c_str(), b.c_str());
  std::fflush(stderr);
}

// Each child publishes its watch socket in a directory of its own, apart from the machine's
// doors and from each other.
std::string WatchDir(const std::string& name) {
  return gWork + "/watch-" + name;
}

std::vector<std::string> ChildEnv(const std::string& name) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + gWork, "LANG=C",
                                  "FOSSIL_COM1=stdio", "KORVANE_WATCH_DIR=" + WatchDir(name)};
  if (const char* tz = std::getenv("TZ")) env.push_back(std::string("TZ=") + tz);
  return env;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size()));
  if (i >= v.size()) i = v.size() - 1;
  return v[i];
}

double Ms(std::uint64_t ns) {
  return static_cast<double>(ns) / 1e6;
}
double Us(std::uint64_t ns) {
  return static_cast<double>(ns) / 1e3;
}

// --- the door and its baselines on a line ---------------------------------------------------

struct Session {
  Line line;
  Child child;
  Received rx;
  std::string name;
};

Session Start(const std::vector<std::string>& argv, const std::string& cwd, LineKind kind,
              const std::string& name) {
  Session s;
  s.name = name;
  s.line = OpenLine(kind);
  SpawnOptions options;
  options.argv = argv;
  options.env = ChildEnv(name);
  options.cwd = cwd;
  options.stderrPath = gWork + "/" + name + ".stderr";
  s.child = Spawn(options, s.line);
  return s;
}

Session StartDoor(const Options& o, const std::string& node, LineKind kind,
                  const std::string& name) {
  return Start({o.door, "/N1"}, node, kind, name);
}

Session StartCat(const Options& o, LineKind kind, const std::string& name) {
  return Start({o.cat, gPrompt, "-"}, gWork, kind, name);
}

void Stop(Session& s) {
  KillAndReap(s.child);
  CloseLine(s.line);
  // A door that ends removes its watch socket; one killed here leaves it, and the next door
  // started under the same name would pay for clearing it away.
  unlink((WatchDir(s.name) + "/node1.sock").c_str());
}

// A short excerpt of what arrived, for a failure message.
std::string Tail(const Received& rx) {
  std::string t = rx.bytes.substr(rx.bytes.size() > 120 ? rx.bytes.size() - 120 : 0);
  for (char& c : t)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '.';
  return t;
}

void Expect(bool ok, const Session& s, const char* what) {
  if (ok) return;
  throw std::runtime_error(s.name + ": " + what + " (last bytes: \"" + Tail(s.rx) + "\")");
}

// The splash box has arrived and the door waits behind it.
void AwaitSplash(Session& s) {
  Expect(ReadUntilFound(s.line.CallerRead(), s.rx, kSplashText, 0, 10000), s, "no splash box");
  Expect(ReadUntilQuiet(s.line.CallerRead(), s.rx, 200, 5000), s, "splash never ended");
}

// The question and its yes/no bar have arrived and the door waits for the caller's key.
void AwaitQuestion(Session& s, std::size_t from) {
  Expect(ReadUntilFound(s.line.CallerRead(), s.rx, kQuestionText, from, 60000), s, "no question");
  Expect(ReadUntilQuiet(s.line.CallerRead(), s.rx, 300, 5000), s, "question never settled");
}

// Answers Yes, passes the information screen, and returns the door's exit code.
int Finish(Session& s) {
  const std::size_t from = s.rx.bytes.size();
  int code = -1;
  if (WriteAll(s.line.CallerWrite(), "Y") &&
      ReadUntilFound(s.line.CallerRead(), s.rx, kPauseText, from, 10000) &&
      ReadUntilQuiet(s.line.CallerRead(), s.rx, 100, 5000) &&
      WriteAll(s.line.CallerWrite(), "\r")) {
    ReadUntilQuiet(s.line.CallerRead(), s.rx, 500, 10000);
    code = WaitExit(s.child, 10000);
  }
  Stop(s);
  return code;
}

std::string NewNode(const std::string& name, const std::string& cidNotOk) {
  const std::string dir = gWork + "/" + name;
  WriteNode(dir, NodeFiles{cidNotOk, true});
  return dir;
}

// --- start-up -------------------------------------------------------------------------------

// Exec to the first byte at the caller. The door sends nothing before a screening has begun:
// its start-up, command line, configuration, drop file, capture file, the first log lines and
// the user record all come before its first byte, the colours that open the splash box.
void MeasureStartUp(const Options& o, const std::string& node) {
  Say("start-up: exec to first byte, %s runs each\n", std::to_string(o.startRuns));
  std::vector<double> door, cat;
  for (int i = -1; i < o.startRuns; ++i) {  // run -1 warms the page cache
    for (int which = 0; which < 2; ++which) {
      Session s = which == 0 ? StartDoor(o, node, LineKind::kPty, "start-door")
                             : StartCat(o, LineKind::kPty, "start-cat");
      Expect(ReadUntilSize(s.line.CallerRead(), s.rx, 1, 10000), s, "no first byte");
      const double ms = Ms(s.rx.reads.front().second - ExecNs(s.child));
      if (i >= 0) (which == 0 ? door : cat).push_back(ms);
      Stop(s);
    }
  }
  const double d = Median(door), c = Median(cat);
  gRows.push_back({"start-up: exec to first byte (median)", "pty", Fixed(d, 2, "ms"),
                   Fixed(c, 2, "ms"), "<= 1.15 x baseline", d <= 1.15 * c,
                   "baseline: cat sending one byte from a file; the door's first byte opens the "
                   "splash box"});
}

// --- waiting at the prompt, memory and latency ----------------------------------------------

struct BarSamples {
  std::vector<double> door, cat;
};

// One key-to-screen sample on the door: a space toggles the bar, which the door redraws.
double DoorToggle(Session& s, const std::string& expect) {
  const std::size_t base = s.rx.bytes.size();
  const std::uint64_t t0 = NowNs();
  Expect(WriteAll(s.line.CallerWrite(), " "), s, "key not sent");
  Expect(ReadUntilSize(s.line.CallerRead(), s.rx, base + expect.size(), 2000), s, "no redraw");
  const double us = Us(s.rx.LastTime() - t0);
  Expect(s.rx.bytes.compare(base, expect.size(), expect) == 0, s, "redraw differs");
  return us;
}

// One one-byte echo through cat.
double CatEcho(Session& s) {
  const std::size_t base = s.rx.bytes.size();
  const std::uint64_t t0 = NowNs();
  Expect(WriteAll(s.line.CallerWrite(), "x"), s, "byte not sent");
  Expect(ReadUntilSize(s.line.CallerRead(), s.rx, base + 1, 2000), s, "no echo");
  return Us(s.rx.LastTime() - t0);
}

// What the door sends for one space at the bar, learnt once with a quiet wait.
std::string LearnToggle(Session& s) {
  const std::size_t base = s.rx.bytes.size();
  Expect(WriteAll(s.line.CallerWrite(), " "), s, "key not sent");
  Expect(ReadUntilQuiet(s.line.CallerRead(), s.rx, 300, 5000), s, "no redraw");
  return s.rx.bytes.substr(base);
}

// What a waiting process has used so far: processor time, and the times it went to sleep.
struct Usage {
  std::uint64_t cpuNs = 0;
  long sleeps = 0;
};

Usage UsageOf(pid_t pid) {
  return Usage{CpuTimeNs(pid), Sleeps(pid)};
}

std::vector<Usage> UsageOfAll(const std::vector<Session*>& all) {
  std::vector<Usage> u;
  for (const Session* s : all) u.push_back(UsageOf(s->child.pid));
  return u;
}

// The figures of many processes read again and again over the same seconds, so that the
// wake-ups around the door's minute can be told from the others.
struct Watched {
  std::vector<std::uint64_t> at;      // when each reading was taken
  std::vector<std::vector<Usage>> u;  // each reading: one usage per process
};

Watched WatchFor(const std::vector<Session*>& all, int seconds, int everyMs) {
  Watched w;
  const std::uint64_t end = NowNs() + static_cast<std::uint64_t>(seconds) * 1000000000u;
  for (;;) {
    w.at.push_back(NowNs());
    w.u.push_back(UsageOfAll(all));
    if (w.at.back() >= end) break;
    SleepNs(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(everyMs) * 1000000u, end - w.at.back()));
  }
  return w;
}

// The status bar's minutes change once a whole minute of the call clock has passed; the clock
// counts whole seconds from the door's start, so the change comes between 59 and 61 s after
// the exec, and again each minute. A reading interval that touches such a moment, a second of
// margin each side, counts as the minute's.
bool NearMinute(std::uint64_t from, std::uint64_t to, std::uint64_t execNs) {
  if (execNs == 0) return false;
  for (std::uint64_t k = 1; execNs + k * 60000000000u < to + 62000000000u; ++k) {
    const std::uint64_t lo = execNs + k * 60000000000u - 2000000000u;
    const std::uint64_t hi = execNs + k * 60000000000u + 2000000000u;
    if (from < hi && to > lo) return true;
  }
  return false;
}

// What a group of processes used: processor time in % of one core over the whole window, and
// wake-ups per second of each, apart from the intervals at the door's minute; those are
// counted on their own, per minute crossed.
struct Idle {
  double cpuPercent = 0;
  double wakeupsEach = 0;    // per second, outside the minute's intervals
  double minuteWakeups = 0;  // each process, per minute crossed
  double seconds = 0;
  int minutes = 0;  // minutes crossed by the first process of the group
};

Idle IdleOver(const Watched& w, const std::vector<Session*>& all, std::size_t first,
              std::size_t count, bool doors) {
  std::uint64_t cpu = 0;
  long sleeps = 0, minuteSleeps = 0;
  double outsideSeconds = 0;
  Idle idle;
  const std::size_t last = w.at.size() - 1;
  idle.seconds = static_cast<double>(w.at[last] - w.at[0]) / 1e9;
  for (std::size_t p = first; p < first + count; ++p) {
    cpu += w.u[last][p].cpuNs - w.u[0][p].cpuNs;
    const std::uint64_t exec = doors ? ExecNs(all[p]->child) : 0;
    bool inMinute = false;
    int crossed = 0;
    for (std::size_t i = 1; i <= last; ++i) {
      const long n = w.u[i][p].sleeps - w.u[i - 1][p].sleeps;
      const bool near = NearMinute(w.at[i - 1], w.at[i], exec);
      if (near) {
        minuteSleeps += n;
        if (!inMinute) ++crossed;
      } else {
        sleeps += n;
        outsideSeconds += static_cast<double>(w.at[i] - w.at[i - 1]) / 1e9;
      }
      inMinute = near;
    }
    if (p == first) idle.minutes = crossed;
  }
  idle.cpuPercent = static_cast<double>(cpu) / 1e9 / idle.seconds * 100.0;
  idle.wakeupsEach = outsideSeconds > 0 ? static_cast<double>(sleeps) / outsideSeconds : 0;
  if (idle.minutes > 0)
    idle.minuteWakeups =
        static_cast<double>(minuteSleeps) / static_cast<double>(count) / idle.minutes;
  return idle;
}

// Every one of them must still be waiting: one that ended would use nothing and flatter the
// figures.
void ExpectRunning(const std::vector<Session*>& all) {
  for (Session* s : all) Expect(Running(s->child), *s, "ended while it should wait");
}

// How the wake-ups are counted, for the notes.
constexpr const char* kWakeupsHow =
    "wake-ups: voluntary context switches of all threads (/proc/<pid>/task/*/status)";

void MeasurePrompt(const Options& o, const std::string& art) {
  const LineKind kinds[2] = {LineKind::kPty, LineKind::kPipes};
  Session door[2], cat[2];
  for (int k = 0; k < 2; ++k) {
    const std::string lk = LineName(kinds[k]);
    door[k] = StartDoor(o, NewNode("prompt-" + lk, art), kinds[k], "prompt-door-" + lk);
    cat[k] = StartCat(o, kinds[k], "prompt-cat-" + lk);
  }
  for (int k = 0; k < 2; ++k) {
    AwaitQuestion(door[k], 0);
    Expect(ReadUntilSize(cat[k].line.CallerRead(), cat[k].rx, 1, 5000), cat[k], "cat sent nothing");
  }

  // Peak resident memory, each program waiting for a key.
  for (int k = 0; k < 2; ++k) {
    const long d = PeakRssKb(door[k].child.pid), c = PeakRssKb(cat[k].child.pid);
    gRows.push_back({"peak resident memory at a prompt", LineName(kinds[k]),
                     Fixed(static_cast<double>(d) / 1024.0, 2, "MB"),
                     Fixed(static_cast<double>(c) / 1024.0, 2, "MB"), "<= 1.4 x baseline",
                     static_cast<double>(d) <= 1.4 * static_cast<double>(c),
                     "VmHWM; baseline: cat waiting for a key after one byte"});
  }

  // CPU and wake-ups while waiting, all four at once over the same seconds.
  Say("waiting at the prompt for %s s\n", std::to_string(o.idleSeconds));
  const std::vector<Session*> all = {&door[0], &door[1], &cat[0], &cat[1]};
  std::size_t sent0[2];
  for (int k = 0; k < 2; ++k) sent0[k] = door[k].rx.bytes.size();
  const Watched watched = WatchFor(all, o.idleSeconds, 250);
  ExpectRunning(all);
  for (int k = 0; k < 2; ++k) {
    // Anything the door sent while it waited would be in the buffer now.
    ReadUntilQuiet(door[k].line.CallerRead(), door[k].rx, 10, 1000);
    const std::size_t at = static_cast<std::size_t>(k);
    const Idle d = IdleOver(watched, all, at, 1, true);
    const Idle c = IdleOver(watched, all, at + 2, 1, false);
    const std::string sent = std::to_string(door[k].rx.bytes.size() - sent0[k]);
    gRows.push_back({"CPU while waiting at the prompt " + std::to_string(o.idleSeconds) + " s",
                     LineName(kinds[k]), Fixed(d.cpuPercent, 4, "%"), Fixed(c.cpuPercent, 4, "%"),
                     "<= 0.05 %", d.cpuPercent <= 0.05,
                     "baseline: cat; the door sent " + sent + " bytes while waiting"});
    gRows.push_back({"wake-ups per second while waiting, apart from the minute", LineName(kinds[k]),
                     Fixed(d.wakeupsEach, 2, "/s"), Fixed(c.wakeupsEach, 2, "/s"), "<= 1 /s",
                     d.wakeupsEach <= 1.0,
                     std::string("baseline: cat; ") + kWakeupsHow + "; over " +
                         Fixed(d.seconds, 1, "s") +
                         ", the 4 s around each minute of the call "
                         "clock counted apart"});
    gRows.push_back({"wake-ups at the status bar's minute, per minute", LineName(kinds[k]),
                     Fixed(d.minuteWakeups, 1, ""), Fixed(c.minuteWakeups, 1, ""), "", false,
                     "the minutes on the sysop's status bar change once a minute; " +
                         std::to_string(d.minutes) + " minute(s) crossed"});
  }

  // Key to redrawn bar, against a one-byte echo through cat, interleaved sample by sample.
  Say("key-to-screen latency, %s samples per line\n", std::to_string(o.latencySamples));
  for (int k = 0; k < 2; ++k) {
    const std::string toNo = LearnToggle(door[k]);
    const std::string toYes = LearnToggle(door[k]);
    Expect(toNo.find(" No ") != std::string::npos && toYes.find(" Yes ") != std::string::npos,
           door[k], "the bar's redraw does not show the bar");
    BarSamples samples;
    for (int i = 0; i < 20; ++i) {  // warm both
      DoorToggle(door[k], i % 2 ? toYes : toNo);
      CatEcho(cat[k]);
    }
    for (int i = 0; i < o.latencySamples; ++i) {
      samples.door.push_back(DoorToggle(door[k], i % 2 ? toYes : toNo));
      SleepNs(500000);
      samples.cat.push_back(CatEcho(cat[k]));
      SleepNs(500000);
    }
    const double dm = Median(samples.door), cm = Median(samples.cat);
    const double d99 = Percentile(samples.door, 99), c99 = Percentile(samples.cat, 99);
    const std::string note = "baseline: one-byte echo through cat; redraw is " +
                             std::to_string(toNo.size()) + "/" + std::to_string(toYes.size()) +
                             " bytes";
    gRows.push_back({"key-to-screen at the yes/no bar: median", LineName(kinds[k]),
                     Fixed(dm, 1, "us"), Fixed(cm, 1, "us"), "<= 1.2 x baseline", dm <= 1.2 * cm,
                     note});
    gRows.push_back({"key-to-screen at the yes/no bar: 99th percentile", LineName(kinds[k]),
                     Fixed(d99, 1, "us"), Fixed(c99, 1, "us"), "<= baseline + 0.3 ms",
                     d99 <= c99 + 300.0, note});
  }

  for (int k = 0; k < 2; ++k) {
    const int code = Finish(door[k]);
    if (code != 0)
      Say("warning: the door on %s ended with code %s after the prompt\n", LineName(kinds[k]),
          std::to_string(code));
    Stop(cat[k]);
  }
}

// --- many doors waiting at once ----------------------------------------------------------

// Reads all the lines at once until each has shown needle and then been quiet for quietMs.
void AwaitAll(const std::vector<Session*>& list, std::string_view needle, int quietMs,
              const char* what) {
  const std::uint64_t end = NowNs() + 60000000000u;
  std::vector<Session*> waiting = list;
  std::vector<bool> seen(list.size(), false);
  std::vector<std::size_t> index(list.size());
  for (std::size_t i = 0; i < index.size(); ++i) index[i] = i;
  while (!waiting.empty()) {
    Expect(NowNs() < end, *waiting.front(), what);
    std::vector<int> fds;
    std::vector<Received*> rxs;
    for (Session* s : waiting) {
      fds.push_back(s->line.CallerRead());
      rxs.push_back(&s->rx);
    }
    const int ended = ReadAny(fds, rxs, 20);
    if (ended >= 0) Expect(false, *waiting[static_cast<std::size_t>(ended)], "line ended");
    const std::uint64_t now = NowNs();
    std::vector<Session*> still;
    std::vector<std::size_t> stillIndex;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      Session& s = *waiting[i];
      const std::size_t at = index[i];
      if (!seen[at]) seen[at] = s.rx.bytes.find(needle) != std::string::npos;
      const bool quiet = now - s.rx.LastTime() >= static_cast<std::uint64_t>(quietMs) * 1000000u;
      if (!(seen[at] && quiet)) {
        still.push_back(&s);
        stillIndex.push_back(at);
      }
    }
    waiting.swap(still);
    index.swap(stillIndex);
  }
}

// Doors at the question and as many cats at their prompts, all on pseudo-terminals, measured
// together as the nodes of a large BBS wait for their callers: with 64, then 256 of each.
void MeasureCrowd(const Options& o, const std::string& art) {
  const std::size_t most =
      static_cast<std::size_t>(*std::max_element(o.crowds.begin(), o.crowds.end()));
  std::vector<Session> doors, cats;
  doors.reserve(most);  // the sessions stay where they are while the crowd grows
  cats.reserve(most);
  for (int n : o.crowds) {
    const std::size_t count = static_cast<std::size_t>(n);
    Say("%s doors and as many cats waiting at once\n", std::to_string(n));
    std::vector<Session*> newDoors, newCats;
    while (doors.size() < count) {
      const std::string i = std::to_string(doors.size() + 1);
      doors.push_back(StartDoor(o, NewNode("crowd-" + i, art), LineKind::kPty, "crowd-door-" + i));
      cats.push_back(StartCat(o, LineKind::kPty, "crowd-cat-" + i));
      newDoors.push_back(&doors.back());
      newCats.push_back(&cats.back());
    }
    AwaitAll(newDoors, kQuestionText, 300, "not at the question in 60 s");
    AwaitAll(newCats, ">", 0, "cat sent nothing in 60 s");

    std::vector<Session*> all;
    for (std::size_t i = 0; i < count; ++i) all.push_back(&doors[i]);
    for (std::size_t i = 0; i < count; ++i) all.push_back(&cats[i]);
    long doorPss = 0, catPss = 0;
    for (std::size_t i = 0; i < count; ++i) {
      doorPss += PssKb(doors[i].child.pid);
      catPss += PssKb(cats[i].child.pid);
    }
    // Read less often than at the prompt: hundreds of processes take a while to read.
    const Watched watched = WatchFor(all, o.idleSeconds, 1000);
    ExpectRunning(all);
    const Idle d = IdleOver(watched, all, 0, count, true);
    const Idle c = IdleOver(watched, all, count, count, false);

    const std::string what = std::to_string(n) + " doors waiting at once: ";
    const std::string base = "baseline: " + std::to_string(n) + " cats waiting at once; ";
    const bool big = n == 256;  // the target names 256 doors
    gRows.push_back({what + "CPU of all over " + std::to_string(o.idleSeconds) + " s", "pty",
                     Fixed(d.cpuPercent, 3, "%"), Fixed(c.cpuPercent, 3, "%"),
                     big ? "<= 0.5 %" : "", d.cpuPercent <= 0.5,
                     base + "user + system time of every process, in % of one core"});
    gRows.push_back({what + "wake-ups per second of each, apart from the minute", "pty",
                     Fixed(d.wakeupsEach, 2, "/s"), Fixed(c.wakeupsEach, 2, "/s"), "<= 1 /s",
                     d.wakeupsEach <= 1.0,
                     base + kWakeupsHow + "; all doors together " +
                         Fixed(d.wakeupsEach * n, 0, "/s") + "; at the minute " +
                         Fixed(d.minuteWakeups, 1, "") + " each per minute crossed"});
    const auto mb = [](long kb) { return Fixed(static_cast<double>(kb) / 1024.0, 1, "MB"); };
    gRows.push_back({what + "memory of all (PSS)", "pty", mb(doorPss), mb(catPss), "", false,
                     base + "Pss of /proc/<pid>/smaps_rollup; each door " +
                         Fixed(static_cast<double>(doorPss) / 1024.0 / n, 2, "MB") + "; each cat " +
                         Fixed(static_cast<double>(catPss) / 1024.0 / n, 2, "MB")});
  }
  for (Session& s : doors) Stop(s);
  for (Session& s : cats) Stop(s);
}

// --- a 512 KB screen ------------------------------------------------------------------------

struct Transfer {
  double ms = 0;
  long writes = 0;
  double cpuMs = 0;  // the sender's processor time from the splash's pause to the question
};

// The screen's bytes as the caller got them must be the file's bytes, in order.
void CheckSame(const Session& s, std::size_t begin, const std::string& screen) {
  Expect(begin != std::string::npos && s.rx.bytes.compare(begin, screen.size(), screen) == 0, s,
         "the screen arrived changed");
}

Transfer DoorScreen(const Options& o, const std::string& node, LineKind kind,
                    const std::string& screen) {
  Session s = StartDoor(o, node, kind, std::string("screen-door-") + LineName(kind));
  AwaitSplash(s);
  const long w0 = WriteCalls(s.child.pid);
  const std::uint64_t cpu0 = CpuTimeNs(s.child.pid);
  const std::size_t from = s.rx.bytes.size();
  Expect(ReadUntilFound(s.line.CallerRead(), s.rx, kEndMark, from, 120000), s, "no screen end");
  AwaitQuestion(s, from);
  const long w1 = WriteCalls(s.child.pid);
  const std::uint64_t cpu1 = CpuTimeNs(s.child.pid);
  const std::size_t begin = s.rx.bytes.find(kBeginMark, from);
  CheckSame(s, begin, screen);
  Transfer t;
  t.ms = Ms(s.rx.TimeOf(begin + screen.size() - 1) - s.rx.TimeOf(begin));
  t.writes = w1 - w0;
  t.cpuMs = Ms(cpu1 - cpu0);
  Stop(s);
  return t;
}

Transfer CatScreen(const Options& o, const std::string& file, LineKind kind,
                   const std::string& screen, int run) {
  // "cat GO FILE -" first waits on the named pipe GO, its start-up done, until the harness
  // closes it; then it sends the file and waits on its standard input, so that its processor
  // time and count of write calls can still be read.
  const std::string go = gWork + "/go-" + LineName(kind) + "-" + std::to_string(run);
  MakeFifo(go);
  Session s =
      Start({o.cat, go, file, "-"}, gWork, kind, std::string("screen-cat-") + LineName(kind));
  const int goFd = OpenFifoWhenRead(go, 10000);
  Expect(goFd >= 0, s, "cat never opened its named pipe");
  SleepNs(10000000);  // cat is waiting on the pipe now
  const std::uint64_t cpu0 = CpuTimeNs(s.child.pid);
  const long w0 = WriteCalls(s.child.pid);
  close(goFd);
  Expect(ReadUntilFound(s.line.CallerRead(), s.rx, kEndMark, 0, 120000), s, "no screen end");
  CheckSame(s, 0, screen);
  SleepNs(10000000);  // and on its standard input, its work done
  Transfer t;
  t.ms = Ms(s.rx.TimeOf(screen.size() - 1) - s.rx.TimeOf(0));
  t.writes = WriteCalls(s.child.pid) - w0;
  t.cpuMs = Ms(CpuTimeNs(s.child.pid) - cpu0);
  Stop(s);
  return t;
}

void MeasureScreen(const Options& o, const ArtSource& art) {
  const std::string screen = ScreenOfSize(art, kScreenBytes, kBeginMark, kEndMark);
  const std::string node = NewNode("screen", screen);
  const std::string file = node + "/CIDNOTOK.ANS";
  Say("512 KB screen, %s runs per line\n", std::to_string(o.screenRuns));
  for (LineKind kind : {LineKind::kPty, LineKind::kPipes}) {
    std::vector<double> door, cat, doorCpu, catCpu;
    long doorWrites = 0, catWrites = 0;
    for (int i = 0; i < o.screenRuns; ++i) {
      const Transfer c = CatScreen(o, file, kind, screen, i);
      const Transfer d = DoorScreen(o, node, kind, screen);
      cat.push_back(c.ms);
      door.push_back(d.ms);
      doorCpu.push_back(d.cpuMs);
      catCpu.push_back(c.cpuMs);
      catWrites = std::max(catWrites, c.writes);
      doorWrites = std::max(doorWrites, d.writes);
    }
    const double dm = Median(door), cm = Median(cat);
    const std::string share = Fixed(EscapeShare(screen) * 100.0, 0, "%");
    // The targets name the pseudo-terminal; on pipes the figures are shown for comparison.
    const bool pty = kind == LineKind::kPty;
    gRows.push_back({"512 KB screen: first to last byte (median)", LineName(kind),
                     Fixed(dm, 1, "ms"), Fixed(cm, 1, "ms"), pty ? "<= 1.2 x baseline" : "",
                     dm <= 1.2 * cm,
                     "baseline: cat; " + art.origin + "; " + share + " escape bytes"});
    const double dc = Median(doorCpu);
    const double cc = Median(catCpu);
    gRows.push_back({"512 KB screen: the door's processor time (median)", LineName(kind),
                     Fixed(dc, 2, "ms"), Fixed(cc, 2, "ms"), pty ? "<= 1.2 x baseline" : "",
                     dc <= 1.2 * cc,
                     "user + system time of the process after its start-up: the door's from the "
                     "splash's pause to the question; cat's for the same file"});
    gRows.push_back({"512 KB screen: write calls (most of any run)", LineName(kind),
                     std::to_string(doorWrites), std::to_string(catWrites), pty ? "<= 8" : "",
                     doorWrites <= 8,
                     "syscw from the splash's pause to the question; baseline: cat"});
  }
}

// --- what grows with the BBS ----------------------------------------------------------------

// Empty files beside what is there, as a BBS that keeps its users' files or many nodes in one
// directory has them.
void AddFiles(const std::string& dir, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string name = dir + "/U" + std::to_string(100000 + i) + ".DAT";
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + name);
    close(fd);
  }
}

// One whole call: the door's processor time from its exec to the information screen's pause,
// after the caller has confirmed the number and the record has been read and rewritten.
// The record is put back as it was first, so that the door asks about the number again.
double CallCpuMs(const Options& o, const std::string& node, const std::string& record,
                 const std::string& name) {
  harness::WriteFile(node + "/EXITINFO.BBS", record);
  Session s = StartDoor(o, node, LineKind::kPty, name);
  AwaitQuestion(s, 0);
  const std::size_t from = s.rx.bytes.size();
  Expect(WriteAll(s.line.CallerWrite(), "Y"), s, "key not sent");
  Expect(ReadUntilFound(s.line.CallerRead(), s.rx, kPauseText, from, 10000), s, "no pause");
  Expect(ReadUntilQuiet(s.line.CallerRead(), s.rx, 100, 5000), s, "pause never settled");
  const double ms = Ms(CpuTimeNs(s.child.pid));
  Expect(WriteAll(s.line.CallerWrite(), "\r"), s, "key not sent");
  ReadUntilQuiet(s.line.CallerRead(), s.rx, 200, 10000);
  const int code = WaitExit(s.child, 10000);
  Stop(s);
  Expect(code == 0, s, "the call did not end with code 0");
  return ms;
}

void MeasureCallInBigDirectory(const Options& o, const std::string& art) {
  const std::string empty = NewNode("call-empty", art);
  const std::string full = NewNode("call-full", art);
  Say("a call in a directory of %s files, %s runs\n", std::to_string(o.bigDirFiles),
      std::to_string(o.growthRuns));
  AddFiles(full, o.bigDirFiles);
  const std::string record = harness::ReadFile(empty + "/EXITINFO.BBS");
  std::vector<double> d, c;
  for (int i = -1; i < o.growthRuns; ++i) {  // run -1 warms the caches
    const double inFull = CallCpuMs(o, full, record, "call-full");
    const double inEmpty = CallCpuMs(o, empty, record, "call-empty");
    if (i < 0) continue;
    d.push_back(inFull);
    c.push_back(inEmpty);
  }
  const double dm = Median(d), cm = Median(c);
  gRows.push_back({"a call in a directory of " + std::to_string(o.bigDirFiles) +
                       " files: processor time (median)",
                   "pty", Fixed(dm, 2, "ms"), Fixed(cm, 2, "ms"), "<= 1.1 x baseline",
                   dm <= 1.1 * cm,
                   "exec to the information screen's pause, the record read and rewritten; "
                   "baseline: the same call in a node directory with nothing else in it"});
}

// korvane-capture fed a modem's reports of many calls on a pipe: captures written a second,
// from its exec to its end at the end of the input.
double CapturesPerSecond(const Options& o, const std::string& dir, const std::string& name) {
  std::string reports;
  for (int i = 0; i < o.captureCalls; ++i) {
    reports +=
        "RING\r\nDATE = 0104\r\nTIME = 1430\r\nNMBR = " + std::to_string(5550000 + i % 10000) +
        "\r\nNO CARRIER\r\n";
  }
  unlink((dir + "/CAPTURE.LOG").c_str());
  Session s =
      Start({o.capture, "-d", dir, "-m", "COM1=1", "modem", "COM1"}, dir, LineKind::kPipes, name);
  // All the reports in one write: a pause of a quarter of a second inside one, on a busy
  // machine, would make it two calls.
  Expect(fcntl(s.line.CallerWrite(), F_SETPIPE_SZ, static_cast<int>(reports.size())) >= 0, s,
         "the pipe cannot hold the reports");
  Expect(WriteAll(s.line.CallerWrite(), reports), s, "reports not sent");
  s.line.callerWrite.Reset();
  ReadUntilQuiet(s.line.CallerRead(), s.rx, 50, 60000);
  const int code = WaitExit(s.child, 60000);
  const std::uint64_t end = NowNs();
  Expect(code == 0, s, "korvane-capture did not end with code 0");
  std::ifstream log(dir + "/CAPTURE.LOG", std::ios::binary);
  int lines = 0;
  for (std::string l; std::getline(log, l);) ++lines;
  // A report read more than a quarter of a second after its RING (a busy machine) is a call of
  // its own without caller ID, logged too.
  Expect(lines >= o.captureCalls, s, "korvane-capture logged fewer calls than it was given");
  const double seconds = static_cast<double>(end - ExecNs(s.child)) / 1e9;
  Stop(s);
  return static_cast<double>(o.captureCalls) / seconds;
}

void MeasureCapture(const Options& o) {
  const std::string empty = NewNode("capture-empty", "");
  const std::string full = NewNode("capture-full", "");
  Say("korvane-capture with %s files beside the capture, %s runs\n",
      std::to_string(o.captureDirFiles), std::to_string(o.growthRuns));
  AddFiles(full, o.captureDirFiles);
  std::vector<double> d, c;
  for (int i = 0; i < o.growthRuns; ++i) {
    d.push_back(CapturesPerSecond(o, full, "capture-full"));
    c.push_back(CapturesPerSecond(o, empty, "capture-empty"));
  }
  const double dm = Median(d), cm = Median(c);
  gRows.push_back({"korvane-capture with " + std::to_string(o.captureDirFiles) +
                       " files beside the capture (median)",
                   "pipes", Fixed(dm, 0, "/s"), Fixed(cm, 0, "/s"), ">= baseline / 1.1",
                   dm * 1.1 >= cm,
                   "captures written a second, " + std::to_string(o.captureCalls) +
                       " modem reports on its standard input, each logged; baseline: the same "
                       "beside the node's files alone"});
}

// Keys the yes/no bar passes over, then a space it answers with a redraw: the time from the
// first key sent to the redraw, and the door's processor time for them. The baseline reads the
// same bytes from the same kind of line and throws them away.
void MeasureInput(const Options& o, const std::string& art) {
  Say("%s MB of caller input, %s runs\n", std::to_string(o.inputBytes >> 20),
      std::to_string(o.growthRuns));
  const std::string node = NewNode("input", art);
  const std::string keys(o.inputBytes, 'x');
  std::vector<double> door, base, perKey;
  for (int i = 0; i < o.growthRuns; ++i) {
    Session s = StartDoor(o, node, LineKind::kPty, "input-door");
    AwaitQuestion(s, 0);
    const std::string toNo = LearnToggle(s);
    const std::size_t from = s.rx.bytes.size();
    const std::uint64_t cpu0 = CpuTimeNs(s.child.pid);
    const std::uint64_t t0 = NowNs();
    Expect(WriteAll(s.line.CallerWrite(), keys) && WriteAll(s.line.CallerWrite(), " "), s,
           "keys not sent");
    Expect(ReadUntilFound(s.line.CallerRead(), s.rx, " Yes ", from, 60000), s, "no redraw");
    Expect(ReadUntilQuiet(s.line.CallerRead(), s.rx, 50, 5000), s, "redraw never settled");
    const std::uint64_t t1 = s.rx.LastTime();
    const std::uint64_t cpu = CpuTimeNs(s.child.pid) - cpu0;
    Expect(s.rx.bytes.size() - from < 2 * toNo.size() + 16, s,
           "the door answered a passed-over key");
    Stop(s);
    door.push_back(static_cast<double>(o.inputBytes) / (static_cast<double>(t1 - t0) / 1e9) / 1e6);
    perKey.push_back(static_cast<double>(cpu) / static_cast<double>(o.inputBytes));

    // head reads its standard input in large blocks and exits after the count; the shell only
    // sends its output away before it becomes head.
    Session h = Start(
        {"/bin/sh", "-c", "exec " + o.head + " -c " + std::to_string(o.inputBytes) + " >/dev/null"},
        gWork, LineKind::kPty, "input-head");
    const std::uint64_t h0 = NowNs();
    Expect(WriteAll(h.line.CallerWrite(), keys), h, "keys not sent");
    Expect(WaitExit(h.child, 60000) == 0, h, "head did not end");
    const std::uint64_t h1 = NowNs();
    Stop(h);
    base.push_back(static_cast<double>(o.inputBytes) / (static_cast<double>(h1 - h0) / 1e9) / 1e6);
  }
  const double dm = Median(door), bm = Median(base);
  gRows.push_back(
      {std::to_string(o.inputBytes >> 20) + " MB of caller input at the yes/no bar (median)", "pty",
       Fixed(dm, 1, "MB/s"), Fixed(bm, 1, "MB/s"), ">= 50 MB/s", dm >= 50.0,
       "first key sent to the bar's redraw after the last; the door's processor "
       "time " +
           Fixed(Median(perKey), 1, "ns") +
           " a key; baseline: head -c reading "
           "the same bytes from the line, its output to /dev/null"});
}

int Main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--door") {
      o.door = next();
    } else if (a == "--csv") {
      o.csv = next();
    } else if (a == "--art") {
      o.art = next();
    } else if (a == "--cat") {
      o.cat = next();
    } else if (a == "--capture") {
      o.capture = next();
    } else if (a == "--only") {
      o.only = next();
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "--quick") {
      o.startRuns = 5;
      o.idleSeconds = 2;
      o.latencySamples = 200;
      o.screenRuns = 1;
      o.crowds = {8, 32};
      o.bigDirFiles = 20000;
      o.captureCalls = 500;
      o.inputBytes = std::size_t{1} << 20;
      o.growthRuns = 1;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (o.door.empty() || o.csv.empty()) {
    std::fprintf(
        stderr,
        "usage: korvane-bench-lines --door PATH --csv PATH [--art DIR] [--quick] [--keep] "
        "[--only start-up|prompt|crowd|screen|growth|call|capture|input] [--capture PATH]\n");
    return 2;
  }
  // The children start in their node directories: every program by its absolute path.
  if (o.capture.empty()) o.capture = o.door.substr(0, o.door.rfind('/') + 1) + "korvane-capture";
  for (std::string* p : {&o.door, &o.cat, &o.head, &o.capture}) {
    char* real = realpath(p->c_str(), nullptr);
    if (real == nullptr || access(real, X_OK) != 0) {
      std::fprintf(stderr, "not executable: %s\n", p->c_str());
      std::free(real);
      return 2;
    }
    *p = real;
    std::free(real);
  }
  gWork = MakeTempDir("korvane-bench");
  const ArtSource art = LoadArt(o.art);
  Say("art: %s; work directory %s\n", art.origin, gWork);
  gPrompt = gWork + "/prompt.txt";
  {
    std::ofstream prompt(gPrompt, std::ios::binary);
    prompt << '>';
  }
  // A typical explanatory screen: the first piece of art.
  const std::string typical = art.pieces.front();
  int status = 0;
  try {
    if (o.only.empty() || o.only == "start-up") MeasureStartUp(o, NewNode("start", typical));
    if (o.only.empty() || o.only == "prompt") MeasurePrompt(o, typical);
    if (o.only.empty() || o.only == "crowd") MeasureCrowd(o, typical);
    if (o.only.empty() || o.only == "screen") MeasureScreen(o, art);
    const bool growth = o.only.empty() || o.only == "growth";
    if (growth || o.only == "call") MeasureCallInBigDirectory(o, typical);
    if (growth || o.only == "capture") MeasureCapture(o);
    if (growth || o.only == "input") MeasureInput(o, typical);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "measurement failed: %s\n(the door's standard error is kept in %s)\n",
                 e.what(), gWork.c_str());
    status = 1;
  }
  if (!WriteRows(o.csv, gRows)) {
    std::fprintf(stderr, "cannot write %s\n", o.csv.c_str());
    status = 1;
  }
  if (status == 0 && !o.keep) RemoveTree(gWork);
  if (o.keep) std::fprintf(stderr, "kept %s\n", gWork.c_str());
  return status;
}

}  // namespace
}  // namespace kb

int main(int argc, char** argv) {
  return kb::Main(argc, argv);
}
