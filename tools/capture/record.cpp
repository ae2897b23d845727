/*
 * Carries one reported call to the door. RecordCall finds the node of the call's line, gets that
 * node's capture file from CaptureFileOf, reads the number, replaces the file with a single
 * capture line and then logs what it wrote. A step that fails up to the write ends the call and is
 * told through Report; a log that cannot be written does not fail a call already captured.
 * CaptureFileOf works through the shared DoorSettings and CallerInfo and leaves them changed, so
 * calls must be recorded one at a time.
 */
#include "tools/capture/record.h"

#include <cstdio>

#include "door/config.h"
#include "door/door.h"
#include "door/dropfile.h"
#include "platform/atomic_file.h"
#include "platform/dosfile.h"
#include "platform/halt.h"
#include "platform/time_source.h"
#include "platform/waits.h"
#include "screening/config.h"
#include "support/fileaccess.h"
#include "support/textfile.h"

namespace capture {

namespace {

// Keeps the last two digits with a leading zero: 7 gives "07".
std::string TwoDigits(unsigned n) {
  return std::string{static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}

std::string Stamp() {
  const plat::Date d = plat::GetDate();
  const plat::TimeOfDay t = plat::GetTime();
  return std::to_string(d.year) + "-" + TwoDigits(d.month) + "-" + TwoDigits(d.day) + " " +
         TwoDigits(t.hour) + ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second);
}

std::string ErrorText(int dosError) {
  const char* name = plat::DosErrorName(dosError);
  // An empty name means there is no text for the error, so its number is shown instead.
  return *name ? std::string(name) : "DOS error " + std::to_string(dosError);
}

// A step of a call that went wrong: said on standard error and kept in the log.
void Report(const Recorder& r, const std::string& who, const std::string& what) {
  Complain(who + ": " + what);
  std::string error;
  // A failing log is told on standard error only; going through Report again would just try the
  // same log once more.
  if (!r.logName.empty() && !AppendLog(r.logName, who + ": " + what, error)) Complain(error);
}

}  // namespace

void Complain(std::string_view text) {
  // The precision bounds the output, as a string_view need not end in a zero byte.
  std::fprintf(stderr, "korvane-capture: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

bool CaptureFileOf(int node, std::string& dosName, std::string& error) {
  // The file is named as the door names it for the node.
  DoorSettings.ConfigBaseName.assign(kScreeningConfigBase);
  // Has to be set before DoorConfigName, which takes no argument. The cast loses nothing for nodes
  // from the map, as AddMapping admits only 1 to 255.
  CallerInfo.NodeNumber = static_cast<std::uint8_t>(node);
  const String name = DoorConfigName();
  // Tested apart from the opening, so the message tells a node without a configuration from one
  // whose file cannot be read.
  if (!FileExists(name)) {
    error = "the door's directory has no " + name.str();
    return false;
  }
  TextFile f;
  AssignText(f, name);
  if (!OpenForReadWithin(f, kLockWaitMs)) {
    error = name.str() + " cannot be read (" +
            (plat::DosRefusal().empty() ? std::string("held by another program, or no permission")
                                        : plat::DosRefusal()) +
            ")";
    return false;
  }
  const ScreeningConfigRecord config = ReadScreeningLines(f);
  TextClose(f);
  if (config.captureFile.empty()) {
    error = "line 5 of " + name.str() + " names no capture file";
    return false;
  }
  dosName = config.captureFile.str();
  return true;
}

bool RecordCall(const Recorder& r, const CallerIdCall& call) {
  std::string who = r.source + " " + Printable(call.line);
  const int node = NodeFor(r.map, call.line);
  // 0 is free to mean unmapped, because AddMapping refuses it as a node.
  if (node == 0) {
    Report(r, who, "not mapped to a node (-m LINE=NODE or -f FILE), nothing written");
    return false;
  }
  who += " node " + std::to_string(node);
  std::string file, error;
  // The configuration is read again for each call, so a changed capture file name counts from the
  // next call on.
  if (!CaptureFileOf(node, file, error)) {
    Report(r, who, "nothing written: " + Printable(error, 200));
    return false;
  }

  const CallerNumber number = ReadCallerNumber(call.number);
  const plat::Date d = plat::GetDate();
  const plat::TimeOfDay t = plat::GetTime();
  // The current date and time go along as the fallback: March 7 at 9:05 gives 0307 and 0905.
  const std::string line = CaptureLine(call, number, TwoDigits(d.month) + TwoDigits(d.day),
                                       TwoDigits(t.hour) + TwoDigits(t.minute));
  const std::string where = Printable(plat::DosToHostPath(file), 200);
  if (int err = plat::DosReplaceFile(file, line); err != plat::kDosOk) {
    Report(r, who, "nothing written: cannot write " + where + " (" + ErrorText(err) + ")");
    return false;
  }

  // The two bytes cut off are the CR LF that CaptureLine ends with; AppendLog adds its own line
  // end.
  std::string entry = who + ": \"" + line.substr(0, line.size() - 2) + "\" to " + where;
  // The capture line is already written with an empty value here, so the call still counts as
  // recorded. The reason goes to standard error and into the same log entry.
  if (!number.problem.empty()) {
    const std::string problem =
        "the number \"" + Printable(call.number) + "\" is " + number.problem + ", written as none";
    Complain(who + ": " + problem);
    entry += "; " + problem;
  }
  if (!call.name.empty()) entry += "; name \"" + Printable(call.name) + "\"";
  if (!r.logName.empty() && !AppendLog(r.logName, entry, error)) Complain(error);
  return true;
}

bool AppendLog(const std::string& logName, std::string_view text, std::string& error) {
  const std::string line = Stamp() + " " + std::string(text) + "\r\n";
  // Fixed once before the first try and looked at only after a failed one, so at least one try is
  // made.
  const std::uint64_t until = plat::MonotonicMs() + kLockWaitMs;
  for (;;) {
    plat::DosFile f;
    int err = plat::DosOpen(logName, plat::kOpenReadWrite, f);
    if (err == plat::kDosOk) {
      std::int64_t end = 0;
      err = plat::DosSeek(f, 0, SEEK_END, end);
      if (err == plat::kDosOk) err = plat::DosWrite(f, line.data(), line.size());
      // The file is closed whatever happened before. An error from closing counts only when seek
      // and write went well, so the first error is the one reported.
      if (int closed = plat::DosClose(f); err == plat::kDosOk) err = closed;
      if (err == plat::kDosOk) return true;
    } else if (err == plat::kDosFileNotFound) {
      // A new log is made with its first line in it; another writer may have made it first.
      err = plat::DosCreateNewWith(logName, line);
      if (err == plat::kDosOk) return true;
    }
    // Only a denied access is tried again, since another program may be holding the log for a
    // moment; other errors end the loop at once.
    if (err != plat::kDosAccessDenied) {
      error = "cannot write the log " + Printable(logName, 200) + " (" + ErrorText(err) + ")";
      return false;
    }
    if (plat::MonotonicMs() >= until) {
      error = "the log " + Printable(logName, 200) +
              " stayed held by another program (or has no write permission)";
      return false;
    }
    plat::Delay(5);
  }
}

}  // namespace capture
