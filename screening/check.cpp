#include "screening/check.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "door/callerline.h"
#include "door/config.h"
#include "door/door.h"
#include "door/dropfile.h"
#include "door/dropkinds.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "platform/fileinfo.h"
#include "platform/fossil/driver.h"
#include "platform/halt.h"
#include "platform/view.h"
#include "platform/watch.h"
#include "platform/watch_dir.h"
#include "screening/capture.h"
#include "screening/config.h"
#include "screening/record.h"
#include "screening/run.h"
#include "support/fileaccess.h"
#include "support/textfile.h"

namespace {

constexpr std::int64_t kHour = 60 * 60;
constexpr std::int64_t kStaleCapture = 24 * kHour;
constexpr std::size_t kNameField = 35;  // a record's user name and handle hold 35 characters
constexpr const char* kUnscreened = "the door lets each caller in unscreened with exit code 0";

using Findings = std::vector<CheckFinding>;

void Error(Findings& out, std::string_view file, int line, std::string text) {
  out.push_back(CheckFinding{true, false, std::string(file), line, std::move(text)});
}
void Warn(Findings& out, std::string_view file, int line, std::string text) {
  out.push_back(CheckFinding{false, false, std::string(file), line, std::move(text)});
}
void Note(Findings& out, std::string_view file, int line, std::string text) {
  out.push_back(CheckFinding{false, true, std::string(file), line, std::move(text)});
}

std::string Quoted(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

std::string Number(std::int64_t n) {
  return std::to_string(n);
}

// Where a DOS name leads on this machine, drive letters and letter case resolved as the door
// resolves them.
std::string Where(std::string_view dosName) {
  const std::string host = plat::DosToHostPath(dosName);
  return " (" + (host.empty() ? std::string(".") : host) + ")";
}

// What one attempt at the door's own open of the file gives now: 0, or the DOS error. A lock
// of another node shows as access denied while an open that shares everything succeeds.
int OpenOnce(std::string_view name, std::uint8_t mode, bool& held) {
  held = false;
  plat::DosFile f;
  const int err = plat::DosOpen(name, mode, f);
  if (err == plat::kDosOk) {
    plat::DosClose(f);
    return err;
  }
  plat::DosFile shared;
  if (err == plat::kDosAccessDenied &&
      plat::DosOpen(name,
                    static_cast<std::uint8_t>(plat::kOpenReadWriteDenyNone & 0xF0) | (mode & 0x07),
                    shared) == plat::kDosOk) {
    plat::DosClose(shared);
    held = true;
  }
  return err;
}

// A file the door opens with its retrying open: a lock held for good makes the door give up
// after about five seconds with exit code 0; any other refusal, at once. False when the door
// could not open it now.
bool CanOpen(Findings& out, std::string_view name, std::uint8_t mode) {
  bool held = false;
  const int err = OpenOnce(name, mode, held);
  if (err == plat::kDosOk) return true;
  if (held) {
    Warn(out, name, 0,
         "is held by another program now: a call waits about 5 s for it, then ends with "
         "\"Error accessing file!\" and exit code 0");
  } else {
    Error(out, name, 0,
          std::string("cannot be opened ") + (mode & 0x07 ? "to write" : "to read") +
              " (DOS error " + Number(err) +
              "): a call waits about 5 s for it, then ends with "
              "\"Error accessing file!\" and exit code 0");
  }
  return false;
}

// The lines of a text file as the door's reader gives them, each up to 255 characters, so a
// check can see how long a line was before the door cut it to its width.
std::vector<String> ReadLines(std::string_view name,
                              std::size_t most = static_cast<std::size_t>(-1)) {
  TextFile f;
  AssignText(f, name);
  OpenForReadRetry(f);
  std::vector<String> lines;
  while (lines.size() < most && !TextEof(f)) lines.push_back(TextReadLine(f, 255));
  TextClose(f);
  return lines;
}

// Runs one of the door's readers; false, with the reason, when it ended the program.
bool RunReader(Findings& out, std::string_view file, void (*reader)()) {
  try {
    reader();
    return true;
  } catch (const plat::HaltRequest& halt) {
    Error(out, file, 0, "the door's reading of it ended with exit code " + Number(halt.code));
    return false;
  }
}

// A path with a drive letter whose directory is not named: the drive is then "/".
void CheckDrive(Findings& out, std::string_view file, int line, std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return;
  char letter = path[0];
  letter = plat::AsciiUpper(letter);
  if (letter < 'A' || letter > 'Z' || plat::DosDriveMapped(letter)) return;
  Warn(out, file, line,
       std::string("drive ") + letter + ": stands for / because DOS_DRIVE_" + letter +
           " is not set: " + Quoted(path) + " is " + plat::DosToHostPath(path));
}

// A line read to a width of 60 that was longer.
void CheckCut(Findings& out, std::string_view file, const std::vector<String>& lines, int line,
              const char* what) {
  const String& raw = lines[static_cast<std::size_t>(line - 1)];
  if (raw.size() <= 60) return;
  Warn(out, file, line,
       "is " + Number(static_cast<std::int64_t>(raw.size())) +
           " characters; the door takes only the first 60 as " + what + ": " +
           Quoted(raw.view().substr(0, 60)));
}

// Lines 1 to 4, through the door's own reader; false when a call ends here.
bool CheckDoorConfig(Findings& out, const std::string& name) {
  if (!FileExists(name)) {
    Error(out, name, 0, "not there" + Where(name) + ": a call ends with exit code 1");
    return false;
  }
  if (!CanOpen(out, name, plat::kOpenRead)) return false;
  const std::vector<String> lines = ReadLines(name);
  if (lines.size() < 4) {
    Error(out, name, 0,
          "has " + Number(static_cast<std::int64_t>(lines.size())) +
              " line(s); the door needs at least four: a call ends with exit code 2");
    return false;
  }
  const Text<60> first = lines[0];
  const std::int32_t kind = TextToLong(first);
  if (FindDropKind(kind) == nullptr) {
    Error(out, name, 1,
          "the drop-file kind " + Quoted(first) + " is not " + DropKindList().str() +
              ": a call ends with exit code 2");
    return false;
  }
  if (!RunReader(out, name, ReadDoorConfig)) return false;
  if (!DropPathFromCommandLine) {
    CheckCut(out, name, lines, 2, "the drop file's directory");
    CheckDrive(out, name, 2, lines[1]);
  }
  return true;
}

// Which line a call would get and why, decided as the start-up decides it, from the
// descriptors this check has: a BBS hands a call its own.
void CheckCallerLine(Findings& out, std::string_view name, int line, const char* local) {
  const CallerLine decided = NameCallerLine();
  const char* here = " (with the descriptors this check has; the BBS hands each call its own)";
  if (!decided.unknownCharset.empty()) {
    Warn(out, name, 12,
         "the character set " + Quoted(decided.unknownCharset) +
             " is not known: the caller gets CP437");
  }
  if (DoorState.LocalMode) {
    Warn(out, name, line, decided.why + local + here);
    return;
  }
  plat::LineSetting setting;
  std::string source, why;
  if (!plat::FossilDriverLineOf(CallerInfo.ComPort, setting, source, why)) {
    Warn(out, name, line, source + ": " + why + ": a call ends with exit code 5" + here);
    return;
  }
  Note(out, name, line,
       "the caller's line: " + plat::LineSettingText(setting) + ", " + source + "; " + decided.why +
           here);
}

// The drop file of the call, when the BBS left one: what of it makes the door do otherwise
// than a sysop means.
void CheckDropFile(Findings& out, const std::string& doorConfig) {
  const std::uint8_t kind = DoorSettings.DropFileType;
  const String name = DropFileName(kind);
  if (!FileExists(name)) {
    Warn(out, name, 0,
         "not there now" + Where(name) +
             "; the BBS writes it for each call, and a call without it ends with exit code 4");
    return;
  }
  if (!CanOpen(out, name, plat::kOpenRead)) return;
  const std::uint8_t node = CallerInfo.NodeNumber;
  if (!RunReader(out, name, [] { ReadDropFile(DoorSettings.DropFileType); })) return;
  const DropLinePlaces at = FindDropKind(kind)->places;
  const char* local = ": the door takes the call as a local one, and the caller sees nothing";
  if (DoorState.LocalMode && CallerInfo.ComPort == 0) {
    Warn(out, name, at.port, std::string("gives port 0") + local);
  } else if (DoorState.LocalMode) {
    Warn(out, name, at.rate, std::string("gives a connect rate of 0") + local);
  } else {
    CheckCallerLine(out, name, at.port, local);
  }
  if (CallerInfo.TimeLeft == 0) {
    Warn(out, name, at.time,
         "gives 0 minutes left: the door ends the call at its first wait with \"time's up\" and "
         "exit code 0");
  }
  if (CallerInfo.NodeNumber != node) {
    Warn(out, name, at.node,
         "names node " + Number(CallerInfo.NodeNumber) + ": the door reads lines 5 to 14 from " +
             DoorConfigName().str() + ", not from " + doorConfig);
  }
}

// Lines 7 and 8: a directory to which the door adds its "\".
void CheckDirectoryLine(Findings& out, std::string_view file, const std::vector<String>& lines,
                        int line, const char* what) {
  const String& raw = lines[static_cast<std::size_t>(line - 1)];
  CheckCut(out, file, lines, line, what);
  if (raw.empty()) {
    Warn(out, file, line,
         std::string("is empty: the door takes \"\\\", the root directory, as ") + what);
  }
  CheckDrive(out, file, line, raw);
}

// Lines 5 to 14 through the door's own reader, from the file the node of the drop file names.
bool CheckScreeningConfig(Findings& out, const std::string& doorConfig) {
  const std::string name = DoorConfigName().str();
  if (name != doorConfig) {
    if (!FileExists(name)) {
      Error(out, name, 0, "not there" + Where(name) + ": a call ends with exit code 4");
      return false;
    }
    if (!CanOpen(out, name, plat::kOpenRead)) return false;
  }
  if (!RunReader(out, name, ReadScreeningConfig)) return false;
  std::vector<String> lines = ReadLines(name);
  if (lines.size() < 14) lines.resize(14);
  const ScreeningConfigRecord& c = ScreeningConfig;

  CheckCut(out, name, lines, 5, "the capture file");
  if (lines[4].empty()) {
    Warn(out, name, 5, std::string("is empty: the door finds no capture file, and ") + kUnscreened);
  }
  CheckDrive(out, name, 5, lines[4]);
  CheckDirectoryLine(out, name, lines, 7, "the log directory");
  CheckDirectoryLine(out, name, lines, 8, "the record's directory");
  if (c.phoneSelector.empty()) {
    Warn(out, name, 9,
         Quoted(lines[8]) +
             " is neither VOICE nor DATA: no stored number is compared, so every caller with a "
             "number is asked, and a Yes changes nothing");
  }

  const std::string_view tmpl = c.numberTemplate.view();
  if (lines[9].size() > tmpl.size()) {
    Warn(out, name, 10,
         "the template is " + Number(static_cast<std::int64_t>(lines[9].size())) +
             " characters; only its first 15 count: " + Quoted(tmpl));
  }
  std::size_t places = 0;
  for (char ch : tmpl) places += ch != '-';
  if (places == 0) {
    Warn(out, name, 10,
         "the template " + Quoted(tmpl) +
             " has no digit places: numbers keep the layout of the capture and the lists");
  } else if (tmpl.find('-') != std::string_view::npos && !c.areaCode.empty() &&
             c.areaCode.size() + 7 > places) {
    // A capture keeps its last seven characters; the area code goes over the first places.
    String example = "5551234";
    FormatNumber(example);
    Warn(out, name, 11,
         "the area code " + Quoted(c.areaCode) + " covers digits of a caller's number in the " +
             std::to_string(places) + "-place template " + Quoted(tmpl) +
             ": a capture of 5551234 is laid out as " + example.str());
  }

  const std::string_view level = c.restrictedLevel.view();
  if (!RestrictedLevelIsNumber(level)) {
    Warn(out, name, 12,
         "the restricted level " + Quoted(level) +
             " does not read as a number: callers who fail the screening get level 0");
  } else if (const std::int32_t n = TextToLong(level); n < 0 || n > 0xFFFF) {
    Warn(out, name, 12,
         "the restricted level " + Number(n) +
             " is beyond 0 to 65535: callers who fail the "
             "screening get level " +
             Number(n & 0xFFFF));
  }
  for (const OptionProblem& p : c.optionProblems)
    Warn(out, name, p.line, p.text + "; the line is ignored");
  return true;
}

// The capture the modem side writes for each call.
void CheckCapture(Findings& out) {
  const std::string path = ScreeningConfig.captureFile.str();
  if (path.empty()) return;  // said at line 5
  if (!FileExists(path)) {
    Warn(out, path, 0,
         "not there now" + Where(path) + ": until the modem side writes it, " + kUnscreened);
    return;
  }
  if (!CanOpen(out, path, plat::kOpenRead)) return;
  std::int64_t age = 0;
  if (plat::SecondsSinceWritten(path, age) && age > kStaleCapture) {
    const std::string ago = age < 3 * 24 * kHour ? Number(age / kHour) + " hours"
                                                 : Number(age / (24 * kHour)) + " days";
    Warn(out, path, 0,
         "was last written " + ago +
             " ago: a call is screened against the number it still holds, unless the modem "
             "side writes it for the call");
  }
  const std::vector<String> first = ReadLines(path, 1);
  std::size_t signs = 0;
  if (!first.empty())
    for (char ch : first[0].view()) signs += ch == '=';
  if (signs < 3) {
    Warn(out, path, 1,
         "has fewer than three \"=\": the door finds no number in it, so a call ends as one "
         "without caller ID and its line is dropped");
  }
}

// The record the BBS writes for each call, and the directory the door replaces it in.
void CheckRecord(Findings& out, const std::string& config) {
  const std::string name = ExitInfoName().str();
  const std::string dir = ScreeningConfig.exitInfoDir.str();
  std::uint8_t attributes = 0;
  const int err = plat::DosGetAttributes(name, attributes);
  if (err == plat::kDosPathNotFound) {
    Error(out, config, 8,
          "the record's directory " + dir + " is not there" + Where(dir) +
              ": a call with a number ends with exit code 3");
    return;
  }
  if (err == plat::kDosFileNotFound) {
    Warn(out, name, 0,
         "not there now" + Where(name) +
             "; the BBS writes it for each call, and a call without it ends with exit code 2");
  } else if (attributes & plat::kAttrDirectory) {
    Error(out, name, 0, "is a directory: a call with a number ends with exit code 5");
  } else {
    ExitInfoFile record;
    const int read = LoadExitInfo(name, plat::kOpenReadWriteDenyNone, record);
    if (read == plat::kDosReadError) {
      Error(out, name, 0,
            "is shorter than a record of 2363 bytes: a call with a number ends with exit code "
            "100");
    } else if (read != plat::kDosOk) {
      Error(out, name, 0,
            "cannot be opened to read and write (DOS error " + Number(read) +
                "): a call with a number ends with exit code " + Number(read));
    }
  }
  if (!plat::MayCreate(name)) {
    Error(out, config, 8,
          "the door's user cannot make files in the record's directory " + dir + Where(dir) +
              ", as the rewrite of the record does: a Yes or a No ends the call with a run-time "
              "error");
  }
}

// The two logs, appended to on every call; a missing one is made with its header.
void CheckLogs(Findings& out, const std::string& config) {
  const std::string dir = ScreeningConfig.logDir.str();
  bool dirWritable = true;
  for (const char* log : {"ACTIVITY.LOG", "CALLERS.LOG"}) {
    const std::string name = dir + log;
    std::uint8_t attributes = 0;
    const int err = plat::DosGetAttributes(name, attributes);
    if (err == plat::kDosPathNotFound) {
      Error(out, config, 7,
            "the log directory " + dir + " is not there" + Where(dir) +
                ": every call ends with exit code 3");
      return;
    }
    if (err == plat::kDosFileNotFound) {
      if (dirWritable && !plat::MayCreate(name)) {
        Error(out, config, 7,
              "the door's user cannot make the logs in the log directory " + dir + Where(dir) +
                  ": a call ends with a run-time error");
        dirWritable = false;
      }
      continue;
    }
    CanOpen(out, name, plat::kOpenReadWrite);
  }
}

// The three lists: all must be there; entries that can never match are most likely typing.
bool BadNumberCanMatch(std::string_view entry) {
  String laidOut = entry;
  FormatNumber(laidOut);
  // A captured number is the last seven characters of a capture, laid out: the entry's last
  // seven digits end some ten-digit capture; an entry may also be such a capture itself.
  std::string tail(entry.size() > 7 ? entry.substr(entry.size() - 7) : entry);
  tail.insert(0, 7 - tail.size(), '0');
  String number;
  if (tail.find_first_not_of("0123456789") == std::string::npos &&
      ClassifyCapture("1" + tail, number) == CaptureResult::kNumber && number == laidOut) {
    return true;
  }
  return ClassifyCapture(entry, number) == CaptureResult::kNumber && number == laidOut;
}

void CheckNameEntry(Findings& out, std::string_view list, int line, std::string_view entry,
                    bool handles) {
  if (entry.empty()) {
    if (handles) {
      Warn(out, list, line, "is empty: it matches every caller whose record has no handle");
    }
    return;
  }
  if (entry.size() > kNameField) {
    Warn(out, list, line,
         Quoted(entry) + " is " + Number(static_cast<std::int64_t>(entry.size())) +
             " characters; a record's name" + (handles ? " or handle" : "") +
             " holds 35, so it never matches");
  } else if (entry.front() == ' ' || entry.back() == ' ') {
    Warn(out, list, line,
         Quoted(entry) + (entry.back() == ' ' ? " ends" : " begins") +
             " with a blank: it matches only a record name" + (handles ? " or handle" : "") +
             " with that blank");
  }
}

void CheckLists(Findings& out, bool numbersKnown) {
  struct List {
    const char* name;
    const char* missing;
  };
  const List lists[] = {
      {"VIPUSER.LST",
       "a call with a number ends at the VIP lookup, and the door lets the "
       "caller in unscreened with exit code 0"},
      {"NUMBERS.BAD", "a call of a caller who is no VIP ends with exit code 2"},
      {"BADNAMES.LST",
       "a call of a caller who is no VIP and whose number is not bad ends with "
       "exit code 1"},
  };
  for (const List& list : lists) {
    const std::string_view name = list.name;
    if (!FileExists(name)) {
      Error(out, name, 0, "not there" + Where(name) + ": " + list.missing);
      continue;
    }
    if (!CanOpen(out, name, plat::kOpenRead)) continue;
    const std::vector<String> lines = ReadLines(name);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const int line = static_cast<int>(i + 1);
      const std::string_view entry = lines[i].view();
      if (name == "NUMBERS.BAD") {
        if (!numbersKnown || BadNumberCanMatch(entry)) continue;
        String laidOut = entry;
        FormatNumber(laidOut);
        const bool digits = entry.find_first_not_of("0123456789") == std::string_view::npos;
        Warn(out, name, line,
             Quoted(entry) + " can never match: the door lays it out as " + Quoted(laidOut.view()) +
                 ", as no captured number is" +
                 (digits ? " (a capture keeps only its last seven digits)"
                         : ": entries are plain digits"));
      } else {
        CheckNameEntry(out, name, line, entry, name == "BADNAMES.LST");
      }
    }
  }
}

// The five screens; a missing one is reported to the caller and the door goes on.
void CheckScreens(Findings& out) {
  for (const char* screen :
       {"PRIVATE.ANS", "NOCID.ANS", "BADNUMB.ANS", "BADNAME.ANS", "CIDNOTOK.ANS"}) {
    if (!FileExists(screen)) {
      Warn(out, screen, 0,
           "not there" + Where(screen) +
               ": the caller is shown \"Unable to find\" in its place, and the door goes on");
      continue;
    }
    bool held = false;
    const int err =
        OpenOnce(screen, static_cast<std::uint8_t>(plat::kOpenReadWriteDenyNone & 0xF0), held);
    if (err != plat::kDosOk) {
      Warn(out, screen, 0,
           "cannot be opened to read (DOS error " + Number(err) + "): the door quietly skips it");
    }
  }
}

// The directory of the console socket, checked as the door checks it before it publishes.
void CheckWatchDirectory(Findings& out) {
  const std::string dir = plat::WatchDirectory();
  const char* without = ": the door runs without its console for korvane-watch";
  int err = 0;
  const std::string fault = plat::WatchDirectoryFault(dir, plat::ThisUser(), &err);
  if (err == ENOENT) {
    const std::string parent = dir.substr(0, dir.find_last_of('/') + 1);
    if (parent.empty() || !plat::MayWrite(parent)) {
      Warn(out, dir, 0,
           std::string("cannot be made, as ") + (parent.empty() ? "." : parent) +
               " is not there or not writable" + without);
    }
  } else if (!fault.empty()) {
    Warn(out, dir, 0, fault + without);
  }
}

// Bytes for the sysop's terminal: UTF-8 as it is, control bytes as their CP437 glyphs, and a
// text that is not UTF-8 (CP437 from a list or the record) translated from CP437.
std::string ForTerminal(std::string_view bytes) {
  bool utf8 = true;
  for (std::size_t i = 0; i < bytes.size() && utf8;) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    const std::size_t n = b < 0x80         ? 1
                          : (b >> 5) == 6  ? 2
                          : (b >> 4) == 14 ? 3
                          : (b >> 3) == 30 ? 4
                                           : 0;
    if (n == 0 || i + n > bytes.size()) utf8 = false;
    for (std::size_t k = 1; utf8 && k < n; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) utf8 = false;
    }
    // U+0080 to U+009F are control characters to a terminal too.
    if (utf8 && n == 2 && b == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0)
      utf8 = false;
    i += n ? n : 1;
  }
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || (!utf8 && b >= 0x80)) {
      out += plat::Cp437ToUtf8(b);
    } else {
      out += c;
    }
  }
  return out;
}

std::string Count(int n, const char* what) {
  return Number(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace

bool WantsCheck(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && UpperText(argv[i]).view() == "--CHECK") return true;
  }
  return false;
}

std::vector<CheckFinding> CheckNode() {
  Findings out;
  const std::string doorConfig = DoorConfigName().str();
  const bool framework = CheckDoorConfig(out, doorConfig);
  if (framework && !DoorState.LocalSwitch) CheckDropFile(out, doorConfig);
  // Whatever the drop file said, nothing of a check goes to a line.
  DoorState.LocalMode = true;
  const bool screening = framework && CheckScreeningConfig(out, doorConfig);
  if (screening) {
    const std::string config = DoorConfigName().str();
    CheckCapture(out);
    CheckRecord(out, config);
    CheckLogs(out, config);
  }
  CheckLists(out, screening);
  CheckScreens(out);
  CheckWatchDirectory(out);
  return out;
}

std::string FindingLine(const CheckFinding& f) {
  std::string line = f.file;
  if (f.line > 0) line += ":" + Number(f.line);
  line += f.error ? ": error: " : f.note ? ": note: " : ": warning: ";
  return line + f.text;
}

int CheckRun(int argc, char** argv) {
  // The door's console view, for the help screen of /? and a message of the door's readers.
  plat::ViewOpen(plat::ChooseView(false), 1, 2);
  SetCommandLine(argc, argv);
  InitDoorDefaults();
  SetScreeningSettings();
  ParseCommandLine();
  const int node = CallerInfo.NodeNumber;
  const Findings found = CheckNode();
  int errors = 0, notes = 0;
  std::string report;
  for (const CheckFinding& f : found) {
    errors += f.error;
    notes += f.note;
    report += ForTerminal(FindingLine(f)) + "\n";
  }
  const int warnings = static_cast<int>(found.size()) - errors - notes;
  report += "node " + Number(node) + ": " + Count(errors, "error") + ", " +
            Count(warnings, "warning") +
            (errors ? "; a call would not run as meant\n" : "; a call could run\n");
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fflush(stdout);
  return errors ? 1 : 0;
}
