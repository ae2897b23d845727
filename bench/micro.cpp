// In-process figures with Google Benchmark: the local ANSI interpreter on the console memory,
// and the screen view's renderer. Each is measured beside a baseline from the same run: the
// console's own teletype write of the same bytes for the interpreter.
//
//   korvane-bench-micro --csv PATH [--art DIR] [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/fixture.h"
#include "bench/table.h"
#include "door/door.h"
#include "platform/console.h"
#include "platform/fossil/driver.h"
#include "platform/view.h"
#include "screening/config.h"
#include "screening/lists.h"
#include "screening/state.h"
#include "serial/fossil.h"
#include "term/ansi.h"
#include "term/display.h"

namespace {

constexpr std::size_t kStreamBytes = 1 << 20;

std::string gPlain;  // plain text in rows
std::string gArt;    // colour-heavy ANSI art
std::string gArtOrigin;
std::string gScreenPath;  // a 512 KB screen file of the art
std::size_t gScreenSize = 0;
int gSysopErr = -1;       // where the view sends console-only messages, as the door's stderr
plat::Frame gArtFrame;    // the art as the console shows it
plat::Frame gOtherFrame;  // every cell different from gArtFrame

void FreshConsole() {
  plat::ConsoleReset();
  ResetAnsi();
}

// --- the local ANSI interpreter, and the teletype write under it -----------------------------

// The bytes in the blocks a screen file is read in, as the door's output hands them over.
void Interpret(benchmark::State& state, const std::string& bytes) {
  FreshConsole();
  const std::string_view all(bytes);
  for (auto _ : state) {
    for (std::size_t at = 0; at < all.size(); at += 4096) LocalAnsiWrite(all.substr(at, 4096));
    benchmark::DoNotOptimize(plat::gConsole.cells[0][0]);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void Teletype(benchmark::State& state, const std::string& bytes) {
  FreshConsole();
  for (auto _ : state) {
    for (char c : bytes) plat::TeletypeWrite(static_cast<std::uint8_t>(c));
    benchmark::DoNotOptimize(plat::gConsole.cells[0][0]);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_InterpreterPlain(benchmark::State& state) {
  Interpret(state, gPlain);
}
void BM_TeletypePlain(benchmark::State& state) {
  Teletype(state, gPlain);
}
void BM_InterpreterArt(benchmark::State& state) {
  Interpret(state, gArt);
}
void BM_TeletypeArt(benchmark::State& state) {
  Teletype(state, gArt);
}

// --- the screen view's renderer -------------------------------------------------------------

// Full frame: every one of the 2000 cells changes character and colour, back and forth.
void BM_RenderFullFrame(benchmark::State& state) {
  plat::TermState term;
  plat::RenderDiff(gOtherFrame, gArtFrame, term);
  std::size_t bytes = 0;
  bool flip = false;
  for (auto _ : state) {
    const std::string out = flip ? plat::RenderDiff(gOtherFrame, gArtFrame, term)
                                 : plat::RenderDiff(gArtFrame, gOtherFrame, term);
    bytes += out.size();
    flip = !flip;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}

// One cell changes its character, in its own colour, while the cursor stays where the frame
// has it: every cell of the screen in turn, changed and changed back, the terminal as the
// last diff left it. The bytes of each diff, for the table.
std::vector<std::size_t> OneCellDiffSizes() {
  plat::TermState term;
  plat::Frame blank;
  plat::RenderDiff(blank, gArtFrame, term);
  plat::Frame next = gArtFrame;
  std::vector<std::size_t> sizes;
  for (int y = 0; y < plat::kScreenRows; ++y) {
    for (int x = 0; x < plat::kScreenCols; ++x) {
      plat::Cell& c = next.cells[y][x];
      const plat::Cell was = c;
      c.ch = static_cast<std::uint8_t>(was.ch == 'A' ? 'B' : 'A');
      sizes.push_back(plat::RenderDiff(gArtFrame, next, term).size());
      sizes.push_back(plat::RenderDiff(next, gArtFrame, term).size());
      c = was;
    }
  }
  return sizes;
}

// The time of those diffs.
void BM_RenderOneCell(benchmark::State& state) {
  plat::TermState term;
  plat::Frame blank;
  plat::RenderDiff(blank, gArtFrame, term);
  plat::Frame next = gArtFrame;
  int cell = 0;
  for (auto _ : state) {
    plat::Cell& c = next.cells[cell / plat::kScreenCols][cell % plat::kScreenCols];
    const plat::Cell was = c;
    c.ch = static_cast<std::uint8_t>(was.ch == 'A' ? 'B' : 'A');
    const std::string there = plat::RenderDiff(gArtFrame, next, term);
    const std::string back = plat::RenderDiff(next, gArtFrame, term);
    c = was;
    cell = (cell + 1) % (plat::kScreenCols * plat::kScreenRows);
    benchmark::DoNotOptimize(there.data());
    benchmark::DoNotOptimize(back.data());
  }
}

// --- a screen file through the door's display path -------------------------------------------

// A driver that takes every byte at once and reports a caller who is there and sends nothing:
// what is left is the door's own work for each byte of a screen.
std::size_t gSunk = 0;
void SinkDriver(plat::Registers& regs) {
  switch (regs.ah()) {
    case 0x01:  // transmit one byte
      ++gSunk;
      regs.ax = 0x6088;
      break;
    case 0x03:  // status: transmit buffer empty, carrier present
      regs.ax = 0x6088;
      break;
    case 0x04:  // init
      regs.ax = 0x1954;
      break;
    case 0x19:  // transmit a block: all of it taken
      gSunk += regs.cx;
      regs.ax = regs.cx;
      break;
    default:
      break;
  }
}

// ShowScreenFile of the 512 KB screen to the caller (through the sink driver) and the console.
void BM_DisplayScreen(benchmark::State& state) {
  const plat::FossilEntry saved = plat::gFossilEntry;
  plat::gFossilEntry = SinkDriver;
  FossilInit(1);
  DoorState.LocalMode = false;
  FreshConsole();
  plat::SetWindow(1, 1, 80, 24);  // the window the door's status bar leaves
  // The sysop's view as the door has it with the caller on its standard input and output.
  plat::ViewOpen(plat::ViewKind::kNone, -1, gSysopErr);
  gSunk = 0;
  for (auto _ : state) ShowScreenFile(gScreenPath, false);
  plat::ViewClose();
  plat::gFossilEntry = saved;
  if (gSunk != gScreenSize * state.iterations()) state.SkipWithError("the caller missed bytes");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * gScreenSize));
}

// --- the sysop's lists at a million entries, against awk over the same files ----------------

constexpr int kListEntries = 1000000;
std::string gListDir;  // VIPUSER.LST, NUMBERS.BAD and BADNAMES.LST, the current directory
// The caller's values: in none of the lists, so that every entry is compared.
constexpr const char* kCallerName = "Bench Caller";
constexpr const char* kCallerHandle = "Benchie";
constexpr const char* kCapturedNumber = "222-555-1234";

// Names in mixed case and numbers of seven and ten digits, one a line, as a sysop's editor on
// Linux writes them.
void WriteLists(const std::string& dir) {
  std::string names, numbers;
  for (int i = 0; i < kListEntries; ++i) {
    names += (i % 2 ? "Some Caller " : "SOME CALLER NUMBER ") + std::to_string(i) + "\n";
    numbers += std::to_string(i % 3 ? 5550000000LL + i : 3330000LL + i) + "\n";
  }
  for (const auto& [name, bytes] :
       {std::pair{"VIPUSER.LST", &names}, std::pair{"BADNAMES.LST", &names},
        std::pair{"NUMBERS.BAD", &numbers}}) {
    std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes->data(), 1, bytes->size(), f) != bytes->size()) {
      std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name);
      std::exit(1);
    }
    std::fclose(f);
  }
}

void ListCaller() {
  ScreeningState.recordName = kCallerName;
  ScreeningState.handle = kCallerHandle;
  ScreeningState.capturedNumber = kCapturedNumber;
  ScreeningConfig.numberTemplate = "999-999-9999";
  ScreeningConfig.areaCode = "222";
}

template <void (*Lookup)()>
void BM_List(benchmark::State& state) {
  ListCaller();
  for (auto _ : state) Lookup();
  if (ScreeningState.isVip || ScreeningState.isBadName || ScreeningState.isBadNumber)
    state.SkipWithError("an entry matched a caller who is in no list");
}

// awk started on the list as a shell script would start it, waited for to its end.
void RunAwk(benchmark::State& state, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 1) {
      state.SkipWithError("awk did not end as a lookup without a match");
      return;
    }
  }
}

const std::string kAwk = "/usr/bin/awk";

void BM_AwkVip(benchmark::State& state) {
  RunAwk(state, {kAwk, "-v", std::string("n=") + kCallerName,
                 "BEGIN{n=toupper(n)} toupper($0)==n{f=1} END{exit !f}", "VIPUSER.LST"});
}
void BM_AwkBadNumber(benchmark::State& state) {
  // Compared as strings, as the door compares them: awk compares a line that looks like a
  // number to a constant as a number otherwise.
  RunAwk(state,
         {kAwk, "{s=$0\"\"} s==\"2225551234\"||s==\"5551234\"{f=1} END{exit !f}", "NUMBERS.BAD"});
}
void BM_AwkBadName(benchmark::State& state) {
  RunAwk(state,
         {kAwk, "-v", std::string("n=") + kCallerName, "-v", std::string("h=") + kCallerHandle,
          "BEGIN{n=toupper(n);h=toupper(h)} {u=toupper($0)} u==n||u==h{f=1} END{exit !f}",
          "BADNAMES.LST"});
}

BENCHMARK_TEMPLATE(BM_List, IsVipUser)
    ->Name("BM_ListVip")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_AwkVip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_List, IsBadNumber)
    ->Name("BM_ListBadNumber")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_AwkBadNumber)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_List, IsBadName)
    ->Name("BM_ListBadName")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_AwkBadName)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_DisplayScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpreterPlain);
BENCHMARK(BM_TeletypePlain);
BENCHMARK(BM_InterpreterArt);
BENCHMARK(BM_TeletypeArt);
BENCHMARK(BM_RenderFullFrame);
BENCHMARK(BM_RenderOneCell);

// Keeps every run for the table, and prints them as the console reporter does.
class Collect : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) byName[r.benchmark_name()] = r;
    ConsoleReporter::ReportRuns(runs);
  }
  // The median of the repetitions when there were several, else the one run.
  std::map<std::string, Run>::const_iterator Find(const std::string& name) const {
    auto it = byName.find(name + "_median");
    return it != byName.end() ? it : byName.find(name);
  }
  double MBps(const std::string& name) const { return Counter(name, "bytes_per_second") / 1e6; }
  double NsPerIteration(const std::string& name) const {
    auto it = Find(name);
    if (it == byName.end() || it->second.iterations == 0) return 0;
    // The adjusted time is per iteration, in the run's own time unit.
    return it->second.GetAdjustedCPUTime() /
           benchmark::GetTimeUnitMultiplier(it->second.time_unit) * 1e9;
  }
  // The wall time, for a figure that includes a child process.
  double RealNsPerIteration(const std::string& name) const {
    auto it = Find(name);
    if (it == byName.end() || it->second.iterations == 0) return 0;
    return it->second.GetAdjustedRealTime() /
           benchmark::GetTimeUnitMultiplier(it->second.time_unit) * 1e9;
  }
  double Counter(const std::string& name, const std::string& counter) const {
    auto it = Find(name);
    if (it == byName.end()) return 0;
    auto c = it->second.counters.find(counter);
    return c == it->second.counters.end() ? 0 : c->second.value;
  }
  std::map<std::string, Run> byName;
};

// The art as it stands on the console after the interpreter has shown it.
plat::Frame FrameOf(const std::string& art) {
  FreshConsole();
  for (char c : art) LocalAnsiWrite(static_cast<std::uint8_t>(c));
  return plat::CaptureFrame();
}

std::string Repeat(const std::vector<std::string>& pieces, std::size_t size) {
  std::string out;
  for (std::size_t i = 0; out.size() < size; ++i) out += pieces[i % pieces.size()];
  out.resize(size);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string csv, artDir = "/usr/share/doc/ansilove/examples";
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--csv") == 0 && i + 1 < argc) {
      csv = argv[++i];
    } else if (std::strcmp(argv[i], "--art") == 0 && i + 1 < argc) {
      artDir = argv[++i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  const kb::ArtSource art = kb::LoadArt(artDir);
  gArtOrigin = art.origin;
  gArt = Repeat(art.pieces, kStreamBytes);
  gPlain = kb::PlainText(kStreamBytes);
  gArtFrame = FrameOf(art.pieces.front());
  const std::string screenDir = kb::MakeTempDir("korvane-micro");
  const std::string screen = kb::ScreenOfSize(art, 512 * 1024, "", "");
  gScreenPath = screenDir + "/SCREEN.ANS";
  gScreenSize = screen.size();
  {
    std::FILE* f = std::fopen(gScreenPath.c_str(), "wb");
    if (f == nullptr || std::fwrite(screen.data(), 1, screen.size(), f) != screen.size()) {
      std::fprintf(stderr, "cannot write %s\n", gScreenPath.c_str());
      return 1;
    }
    std::fclose(f);
  }
  gSysopErr = open((screenDir + "/sysop.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The door looks for its lists in the current directory, as awk is given them.
  gListDir = screenDir + "/lists";
  const int startDir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (startDir < 0 || mkdir(gListDir.c_str(), 0755) != 0 || chdir(gListDir.c_str()) != 0) {
    std::fprintf(stderr, "cannot make %s\n", gListDir.c_str());
    return 1;
  }
  WriteLists(gListDir);
  gOtherFrame = gArtFrame;
  for (auto& row : gOtherFrame.cells) {
    for (plat::Cell& c : row) {
      c.ch = static_cast<std::uint8_t>(c.ch == '#' ? '*' : '#');
      c.attr = static_cast<std::uint8_t>(c.attr ^ 0x1F);
    }
  }

  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  Collect collect;
  benchmark::RunSpecifiedBenchmarks(&collect);
  benchmark::Shutdown();
  if (gSysopErr >= 0) close(gSysopErr);
  // Back where it started: a relative --csv names a file there.
  if (fchdir(startDir) != 0) std::fprintf(stderr, "cannot leave %s\n", gListDir.c_str());
  close(startDir);
  kb::RemoveTree(screenDir);
  if (csv.empty()) return 0;

  std::vector<kb::Row> rows;
  const double plain = collect.MBps("BM_InterpreterPlain");
  const double plainBase = collect.MBps("BM_TeletypePlain");
  const double artRate = collect.MBps("BM_InterpreterArt");
  const double artBase = collect.MBps("BM_TeletypeArt");
  const std::string share = kb::Fixed(kb::EscapeShare(gArt) * 100.0, 0, "%");
  rows.push_back({"local ANSI interpreter: plain text", "console", kb::Fixed(plain, 0, "MB/s"),
                  kb::Fixed(plainBase, 0, "MB/s"), ">= 100 MB/s", plain >= 100.0,
                  "baseline: the console's teletype write of the same bytes"});
  rows.push_back({"local ANSI interpreter: colour-heavy ANSI art", "console",
                  kb::Fixed(artRate, 0, "MB/s"), kb::Fixed(artBase, 0, "MB/s"), ">= 50 MB/s",
                  artRate >= 50.0,
                  gArtOrigin + "; " + share + " escape bytes; baseline: teletype write"});
  const double fullUs = collect.NsPerIteration("BM_RenderFullFrame") / 1e3;
  rows.push_back({"screen view: full-frame diff", "console", kb::Fixed(fullUs, 1, "us"), "-",
                  "< 50 us", fullUs < 50.0,
                  "all 2000 cells change; " +
                      kb::Fixed(collect.Counter("BM_RenderFullFrame", "bytes"), 0, "bytes")});
  std::vector<std::size_t> sizes = OneCellDiffSizes();
  std::sort(sizes.begin(), sizes.end());
  double mean = 0;
  for (std::size_t s : sizes) mean += static_cast<double>(s);
  mean /= static_cast<double>(sizes.size());
  const double median = static_cast<double>(sizes[sizes.size() / 2]);
  rows.push_back({"screen view: one-cell change (median over every cell)", "console",
                  kb::Fixed(median, 0, "bytes"), "-", "< 20 bytes", median < 20.0,
                  "each cell changed and back; mean " + kb::Fixed(mean, 1, "bytes") +
                      "; 90th percentile " + std::to_string(sizes[sizes.size() * 9 / 10]) +
                      "; most " + std::to_string(sizes.back()) + " bytes; " +
                      kb::Fixed(collect.NsPerIteration("BM_RenderOneCell") / 2e3, 1, "us") +
                      " per diff"});
  const double display = collect.NsPerIteration("BM_DisplayScreen") / 1e6;
  rows.push_back({"512 KB screen: the door's own work (display path)", "console",
                  kb::Fixed(display, 1, "ms"),
                  kb::Fixed(artRate > 0 ? 0.524288e3 / artRate : 0, 1, "ms"), "", false,
                  "ShowScreenFile to a driver that takes every byte at once; baseline: the "
                  "interpreter alone on the same number of art bytes"});
  for (const auto& [list, bm, awk] :
       {std::tuple{"VIPUSER.LST", "BM_ListVip/real_time", "BM_AwkVip/real_time"},
        std::tuple{"NUMBERS.BAD", "BM_ListBadNumber/real_time", "BM_AwkBadNumber/real_time"},
        std::tuple{"BADNAMES.LST", "BM_ListBadName/real_time", "BM_AwkBadName/real_time"}}) {
    const double door = collect.RealNsPerIteration(bm) / 1e6;
    const double base = collect.RealNsPerIteration(awk) / 1e6;
    rows.push_back({std::string(list) + " of " + std::to_string(kListEntries) +
                        " entries: one lookup (median)",
                    "console", kb::Fixed(door, 1, "ms"), kb::Fixed(base, 1, "ms"),
                    "<= 1.2 x baseline", door <= 1.2 * base,
                    "the door's lookup in its process, no entry matching; baseline: mawk over "
                    "the same file, from its start to its end"});
  }
  if (!kb::WriteRows(csv, rows)) {
    std::fprintf(stderr, "cannot write %s\n", csv.c_str());
    return 1;
  }
  return 0;
}
