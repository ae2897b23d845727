#include "tools/capture/record.h"

#include <algorithm>
#include <cstdio>

#include "door/config.h"
#include "door/door.h"
#include "door/dropfile.h"
#include "platform/atomic_file.h"
#include "platform/dosfile.h"
#include "platform/halt.h"
#include "platform/process.h"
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

const char kRemovedAtDeadline[] = "korvane-capture: the old capture is removed: ";
const char kKeptAtDeadline[] = "korvane-capture: THE OLD CAPTURE STAYS, it cannot be removed: ";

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

namespace {

// Opens the configuration for line 5 alone while another program holds it: what the capture of
// a node whose configuration cannot be read is, so that the old one can be taken away.
bool OpenSharingAll(TextFile& f, const std::string& name) {
  plat::DosFile file;
  if (plat::DosOpen(name, plat::kOpenReadDenyNone, file) != plat::kDosOk) return false;
  AssignText(f, name);
  f.file = std::move(file);
  f.open = true;
  return true;
}

// The capture file named on line 5 of an open configuration; false with error.
bool CaptureFileIn(TextFile& f, const std::string& name, std::string& dosName, std::string& error) {
  const ScreeningConfigRecord config = ReadScreeningLines(f);
  TextClose(f);
  if (config.captureFile.empty()) {
    error = "line 5 of " + name + " names no capture file";
    return false;
  }
  dosName = config.captureFile.str();
  return true;
}

// The configuration's name for node, as the door names it.
std::string ConfigName(int node) {
  DoorSettings.ConfigBaseName.assign(kScreeningConfigBase);
  CallerInfo.NodeNumber = static_cast<std::uint8_t>(node);
  return DoorConfigName().str();
}

// What a node's capture came to, for the log: said once the program has its own rights back.
struct NodeOutcome {
  bool written = false;
  std::string text;     // the log's line after "who: "
  bool loud = false;    // also said on standard error
  std::string warning;  // said on standard error besides, and added to the log line
};

// Removes the capture that the program cannot vouch for, found (or not) as found says; the text
// that says how that went, after why.
std::string RemoveCapture(const plat::HostName& capture, int found, bool& loud) {
  const std::string where = Printable(capture.host, 200);
  const int err = found == plat::kDosOk ? plat::DeleteFoundFile(capture) : found;
  if (err == plat::kDosOk) return "; the old capture " + where + " is removed";
  if (err == plat::kDosFileNotFound || err == plat::kDosPathNotFound)
    return "; there is no old capture at " + where;
  loud = true;
  return "; THE OLD CAPTURE " + where + " STAYS, it cannot be removed (" + ErrorText(err) +
         "): the door will screen the next caller with it";
}

// The same, the capture looked up afresh by its DOS name.
std::string RemoveCapture(const std::string& dosName, bool& loud) {
  plat::HostName capture;
  const int found = plat::FindHostName(dosName, capture);
  return RemoveCapture(capture, found, loud);
}

// Acts as the owner of the node's configuration while the node is worked on, when this
// program runs as root and another user owns it: line 5 then names nothing that this user
// could not write himself. false with error when the rights cannot be set aside.
bool ActAsOwnerOf(const std::string& config, std::string& error) {
  unsigned uid = 0, gid = 0;
  if (!plat::ActingAsRoot()) return true;
  if (!plat::FileOwner(config, uid, gid)) {
    error = "the owner of " + config + " cannot be looked at";
    return false;
  }
  return uid == 0 || plat::ActAs(uid, gid, error);
}

// The node's work, as the owner of its configuration: line 5 read, then line written to the
// capture, or, with no line, the capture removed.
NodeOutcome WorkOnNode(int node, const std::string* line, const std::string& why) {
  NodeOutcome o;
  const std::string name = ConfigName(node);
  if (!FileExists(name)) {
    o.loud = true;
    o.text = "nothing written: the door's directory has no " + name;
    return o;
  }
  std::string error;
  if (!ActAsOwnerOf(name, error)) {
    o.loud = true;
    o.text = "refused, nothing written: " + Printable(error, 200);
    return o;
  }
  std::string file;
  TextFile f;
  AssignText(f, name);
  if (!OpenForReadWithin(f, kLockWaitMs)) {
    const bool held = plat::DosRefusal().empty();
    o.loud = true;
    o.text =
        "nothing written: " + name + " cannot be read (" +
        (held ? std::string("held by another program, or no permission") : plat::DosRefusal()) +
        ")";
    TextFile again;
    if (held && OpenSharingAll(again, name) && CaptureFileIn(again, name, file, error))
      o.text += RemoveCapture(file, o.loud);
    plat::ActAsSelf();
    return o;
  }
  if (!CaptureFileIn(f, name, file, error)) {
    o.loud = true;
    o.text = "nothing written: " + error;
    plat::ActAsSelf();
    return o;
  }
  // Looked up once for the path shown, the deadline and the write: with no capture there yet,
  // each look-up lists the directory, however many files a BBS keeps beside it.
  plat::HostName capture;
  const int found = plat::FindHostName(file, capture);
  const std::string where = Printable(capture.host, 200);
  if (!line) {
    o.text = why + RemoveCapture(capture, found, o.loud);
    plat::ActAsSelf();
    return o;
  }
  // Should the write outlast the program's bound, the old capture goes with it.
  plat::RemoveAtDeadline(capture.host.c_str(), kRemovedAtDeadline, kKeptAtDeadline);
  const int err = found == plat::kDosOk ? plat::ReplaceFoundFile(capture, *line) : found;
  if (err == plat::kDosOk) {
    plat::RemoveAtDeadline(nullptr);
    o.written = true;
    o.text = "\"" + line->substr(0, line->size() - 2) + "\" to " + where;
  } else {
    o.loud = true;
    o.text = "nothing written: cannot write " + where + " (" + ErrorText(err) + ")" +
             RemoveCapture(file, o.loud);
    plat::RemoveAtDeadline(nullptr);
  }
  plat::ActAsSelf();
  return o;
}

// Says what came of a node: on standard error when it went wrong, and in the log.
void Tell(const Recorder& r, const std::string& who, const NodeOutcome& o) {
  std::string entry = who + ": " + o.text;
  if (o.loud) Complain(entry);
  if (!o.warning.empty()) {
    Complain(who + ": " + o.warning);
    entry += "; " + o.warning;
  }
  std::string error;
  if (!r.logName.empty() && !AppendLog(r.logName, entry, error)) Complain(error);
}

}  // namespace

bool RecordCall(const Recorder& r, const CallerIdCall& call) {
  std::string who = r.source + " " + Printable(call.line);
  const int node = NodeFor(r.map, call.line);
  if (node == 0) {
    Report(r, who, "not mapped to a node (-m LINE=NODE or -f FILE), nothing written");
    return false;
  }
  who += " node " + std::to_string(node);
  if (call.doubtful) {
    Tell(r, who, WorkOnNode(node, nullptr, "a report line of the call was cut, nothing written"));
    return false;
  }
  const CallerNumber number = ReadCallerNumber(call.number);
  const plat::Date d = plat::GetDate();
  const plat::TimeOfDay t = plat::GetTime();
  const std::string line = CaptureLine(call, number, TwoDigits(d.month) + TwoDigits(d.day),
                                       TwoDigits(t.hour) + TwoDigits(t.minute));
  NodeOutcome o = WorkOnNode(node, &line, "");
  if (o.written && !number.problem.empty())
    o.warning =
        "the number \"" + Printable(call.number) + "\" is " + number.problem + ", written as none";
  if (o.written && !call.name.empty()) o.text += "; name \"" + Printable(call.name) + "\"";
  Tell(r, who, o);
  return o.written;
}

void RemoveCaptures(const Recorder& r, const std::string& line, const std::string& why) {
  std::vector<int> done;
  for (const auto& [mapped, node] : r.map.entries) {
    if (!line.empty() && NodeFor(r.map, line) != node) continue;
    if (std::find(done.begin(), done.end(), node) != done.end()) continue;
    done.push_back(node);
    Tell(r,
         r.source + " " + Printable(line.empty() ? mapped : line) + " node " + std::to_string(node),
         WorkOnNode(node, nullptr, why));
  }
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
