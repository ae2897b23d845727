// korvane-capture: writes each node's caller-ID capture file for the door, from mgetty's
// cnd-program call, from a modem's caller-ID report lines, or from a Network Caller ID server.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dosfile.h"
#include "platform/process.h"
#include "tools/capture/mgetty_args.h"
#include "tools/capture/ncid_lines.h"
#include "tools/capture/record.h"
#include "tools/capture/sources.h"

namespace {

using capture::Complain;

// A mapping file larger than this is not one.
constexpr std::size_t kMaxMapFile = 64 * 1024;
// mgetty waits for its cnd-program before it answers: done within a second, whatever happens,
// with room left for starting the program.
constexpr unsigned kMgettyBoundMs = 750;
// Carries the program's prefix and line end itself, as it does not go through Complain. The 0.75 s
// in it must follow kMgettyBoundMs.
const char kMgettyGaveUp[] =
    "korvane-capture: gave up after 0.75 s so that mgetty can answer; no capture written\n";

void Usage(std::FILE* out) {
  std::fprintf(
      out,
      "usage: korvane-capture [OPTIONS] mgetty TTY NUMBER [NAME...]\n"
      "       korvane-capture [OPTIONS] modem LINE       (report lines on standard input)\n"
      "       korvane-capture [OPTIONS] ncid HOST[:PORT] (a Network Caller ID server, port "
      "3333)\n"
      "       korvane-capture [OPTIONS] env LINE [-- PROGRAM [ARGS...]]\n"
      "                      (the number in CALLER_ID or DMODEM_CALLERID; then runs PROGRAM)\n"
      "  Writes the caller-ID capture file of the line's node for every call, as line 5 of\n"
      "  the node's KORVA<node>.CFG names it:  DATE = MMDD TIME = HHMM NMBR = <number>\n"
      "  with the digits, P (private), O (out of area) or nothing (no caller ID).\n"
      "options:\n"
      "  -d DIR          the door's directory with its KORVA<node>.CFG files (default: .)\n"
      "  -m LINE=NODE    the line (ttyS0, a modem LINE, an NCID LINE label) is node NODE;\n"
      "                  repeatable\n"
      "  -f FILE         a file of LINE=NODE lines (# comments)\n"
      "  -l FILE         the log, a line per call (default: CAPTURE.LOG in the door's\n"
      "                  directory)\n"
      "  --help, --version\n"
      "Relative names, in -f, -l and on line 5, are taken in the door's directory.\n"
      "As mgetty's cnd-program it always exits 0, within a second.\n");
}

// The bytes of a small file, by its DOS name; false with error.
bool ReadSmallFile(const std::string& name, std::string& text, std::string& error) {
  plat::DosFile f;
  if (plat::DosOpen(name, plat::kOpenRead, f) != plat::kDosOk) {
    error = "cannot open " + capture::Printable(name, 200);
    return false;
  }
  // One byte more than the limit is asked for, so that size alone tells the cases apart: a file of
  // 65536 bytes passes, a longer one fills all 65537 and is refused below.
  text.assign(kMaxMapFile + 1, '\0');
  std::size_t got = 0;
  const int err = plat::DosRead(f, text.data(), text.size(), got);
  // Closed before the result is judged, so the failing path needs no close of its own.
  plat::DosClose(f);
  text.resize(got);
  if (err != plat::kDosOk || got > kMaxMapFile) {
    error = capture::Printable(name, 200) +
            (err != plat::kDosOk ? " cannot be read" : " is too large for a mapping file");
    return false;
  }
  return true;
}

struct Options {
  std::string dir = ".";
  std::vector<std::string> mappings;
  std::vector<std::string> mapFiles;
  std::string logName = "CAPTURE.LOG";
  std::string mode;
  std::vector<std::string_view> operands;
  std::vector<std::string> program;  // env: what runs after the capture
};

enum class Parse { kRun, kHelp, kVersion, kBad };

Parse ParseOptions(int argc, char** argv, Options& o, std::string& error) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") return Parse::kHelp;
    if (arg == "--version") return Parse::kVersion;
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.empty() || arg[0] != '-') break;
    if (arg != "-d" && arg != "-m" && arg != "-f" && arg != "-l") {
      error = "unknown option " + capture::Printable(arg);
      return Parse::kBad;
    }
    if (i + 1 >= argc) {
      error = std::string(arg) + " needs a value";
      return Parse::kBad;
    }
    const std::string value = argv[++i];
    if (arg == "-d") o.dir = value;
    if (arg == "-m") o.mappings.push_back(value);
    if (arg == "-f") o.mapFiles.push_back(value);
    if (arg == "-l") o.logName = value;
  }
  if (i >= argc) {
    error = "no source given: mgetty, modem, ncid or env";
    return Parse::kBad;
  }
  o.mode = argv[i++];
  for (; i < argc; ++i) o.operands.emplace_back(argv[i]);
  if (o.mode != "mgetty" && o.mode != "modem" && o.mode != "ncid" && o.mode != "env") {
    error = "not a source (mgetty, modem, ncid or env): " + capture::Printable(o.mode);
    return Parse::kBad;
  }
  if (o.mode == "env") {
    // env LINE, or env LINE -- PROGRAM [ARGS...]: the program is everything after "--".
    const bool program = o.operands.size() >= 3 && o.operands[1] == "--";
    if (o.operands.empty() || (o.operands.size() > 1 && !program)) {
      error = "env takes one LINE, then -- and the program to run";
      return Parse::kBad;
    }
    for (std::size_t k = 2; k < o.operands.size(); ++k) o.program.emplace_back(o.operands[k]);
    o.operands.resize(1);
  }
  if ((o.mode == "modem" || o.mode == "ncid") && o.operands.size() != 1) {
    error = o.mode + (o.mode == "modem" ? " takes one LINE" : " takes one HOST[:PORT]");
    return Parse::kBad;
  }
  return Parse::kRun;
}

// The door's directory and the line-to-node mapping; false with error.
bool Prepare(const Options& o, capture::Recorder& r, std::string& error) {
  // Must come first: the mapping files below, and later the log and the node configurations, are
  // named relative to this directory.
  if (!plat::ChangeDirectory(o.dir, error)) {
    error = "cannot use the door's directory " + capture::Printable(o.dir, 200) + ": " + error;
    return false;
  }
  for (const std::string& m : o.mappings)
    if (!capture::AddMapping(r.map, m, error)) return false;
  // The files are read after all -m mappings, whatever their order on the command line. The first
  // bad one stops the preparation, and its name is put before the message.
  for (const std::string& file : o.mapFiles) {
    std::string text;
    if (!ReadSmallFile(file, text, error)) return false;
    if (!capture::AddMappingLines(r.map, text, error)) {
      error = capture::Printable(file, 200) + ", " + error;
      return false;
    }
  }
  r.logName = o.logName;
  r.source = o.mode;
  return true;
}

// mgetty's cnd-program: whatever happens, exit 0 so that mgetty answers the call.
int RunForMgetty(Parse parsed, const Options& o, const std::string& parseError) {
  // Armed before the disk is touched, since the directory change, the mapping files and a capture
  // file or log held by another program can each take time.
  plat::ExitAfter(kMgettyBoundMs, 0, kMgettyGaveUp);
  if (parsed == Parse::kHelp) Usage(stdout);
  if (parsed == Parse::kVersion) std::printf("korvane-capture (KORVANE) %s\n", KORVANE_VERSION);
  if (parsed == Parse::kBad) Complain(parseError + "; no capture written");
  if (parsed != Parse::kRun) return 0;
  capture::Recorder r;
  capture::CallerIdCall call;
  std::string error;
  if (!Prepare(o, r, error) || !capture::ReadMgettyArgs(o.operands, call, error)) {
    Complain(error + "; no capture written");
    return 0;
  }
  // mgetty gives the report's date and time in the environment only.
  const char* date = std::getenv("CALL_DATE");
  const char* time = std::getenv("CALL_TIME");
  // An unset variable gives a null pointer, which must not become a string; it counts as empty
  // instead.
  call.date = capture::Bounded(date ? date : "");
  call.time = capture::Bounded(time ? time : "");
  // The result is dropped on purpose: RecordCall has already reported a failure, and the exit code
  // stays 0.
  capture::RecordCall(r, call);
  return 0;
}

// The number in the environment of the program the modem side starts: mgetty's login.config
// program gets CALLER_ID (and CALLER_NAME), a software modem's DMODEM_CALLERID.
const char* const kNumberVariables[] = {"CALLER_ID", "DMODEM_CALLERID"};

// The capture from the environment, then the program in place of this one: the caller reaches
// the BBS whatever became of the capture.
int RunFromEnvironment(const Options& o) {
  capture::Recorder r;
  std::string error;
  if (!Prepare(o, r, error)) {
    Complain(error + "; no capture written");
  } else {
    const std::string line(o.operands[0]);
    const char* number = nullptr;
    for (const char* name : kNumberVariables)
      if ((number = std::getenv(name)) != nullptr) break;
    if (!number) {
      capture::RemoveCaptures(r, line, "no CALLER_ID or DMODEM_CALLERID in the environment");
    } else {
      capture::CallerIdCall call;
      call.line = capture::Bounded(line);
      call.number = capture::BoundedNumber(number);
      const char* name = std::getenv("CALLER_NAME");
      call.name = capture::Bounded(name ? name : "");
      capture::RecordCall(r, call);
    }
  }
  if (o.program.empty()) return 0;
  plat::ExecProgram(o.program, error);
  Complain(error);
  return 127;
}

// Compares whole arguments, wherever they stand. main needs this when parsing stopped before the
// source word: "-x mgetty ttyS0 5551234" fails at -x with the mode still empty, yet has to exit 0.
bool AnyArgumentIs(int argc, char** argv, std::string_view word) {
  for (int i = 1; i < argc; ++i)
    if (word == argv[i]) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string error;
  const Parse parsed = ParseOptions(argc, argv, o, error);
  // A command line meant for mgetty that does not parse must not fail the call either.
  if (o.mode == "mgetty" || (parsed != Parse::kRun && AnyArgumentIs(argc, argv, "mgetty")))
    return RunForMgetty(parsed, o, error);

  switch (parsed) {
    case Parse::kHelp:
      Usage(stdout);
      return 0;
    case Parse::kVersion:
      std::printf("korvane-capture (KORVANE) %s\n", KORVANE_VERSION);
      return 0;
    case Parse::kBad:
      Complain(error);
      Usage(stderr);
      return 2;
    case Parse::kRun:
      break;
  }
  if (o.mode == "env") return RunFromEnvironment(o);
  capture::Recorder r;
  if (!Prepare(o, r, error)) {
    Complain(error);
    return 2;
  }
  if (r.map.entries.empty()) {
    Complain("no line is mapped to a node: give -m LINE=NODE or -f FILE");
    return 2;
  }
  if (o.mode == "modem") {
    const std::string line(o.operands[0]);
    if (capture::NodeFor(r.map, line) == 0) {
      Complain("the line " + capture::Printable(line) + " is not mapped to a node (-m " +
               capture::Printable(line) + "=NODE)");
      return 2;
    }
    return capture::RunModemLines(r, line);
  }
  std::string host, port;
  if (!capture::SplitHostPort(o.operands[0], host, port, error)) {
    Complain(error);
    return 2;
  }
  capture::RunNcidClient(r, host, port);
}
