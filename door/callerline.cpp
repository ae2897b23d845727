#include "door/callerline.h"

#include <string_view>

#include "door/door.h"
#include "door/dropfile.h"
#include "platform/cp437.h"
#include "platform/fossil/driver.h"

namespace {

using plat::FdWhat;
using Outcome = CallerLine::Outcome;

bool StartsWith(std::string_view text, std::string_view start) {
  if (text.size() < start.size()) return false;
  for (std::size_t i = 0; i < start.size(); ++i) {
    if (plat::AsciiUpper(text[i]) != plat::AsciiUpper(start[i])) return false;
  }
  return true;
}

// BBSes whose relay takes telnet out of the caller's bytes and escapes FFh in the door's output
// itself: telnet is then only told from the bytes, even on a TCP socket.
bool RelaysTelnet(std::string_view software) {
  return StartsWith(software, "Synchronet") || StartsWith(software, "ENiGMA");
}

// Standard input and output can carry a caller: a terminal, a socket, or a relay's pipes.
bool StdioCarries(FdWhat what) {
  return plat::FdIsLine(what) || what == FdWhat::kPipe;
}

std::string Describe(FdWhat what) {
  return plat::FdWhatText(what);
}

void SetLine(CallerLine& c, const char* setting) {
  c.outcome = Outcome::kLine;
  plat::ParseLineSetting(setting, c.line);
}

// The caller on standard input/output; when it is no line, a call the BBS marks local is one,
// and any other has no caller to reach.
void OnStdio(CallerLine& c, const LineFacts& f, bool markedLocal) {
  const std::string stdio =
      "standard input is " + Describe(f.stdinIs) + ", standard output " + Describe(f.stdoutIs);
  if (StdioCarries(f.stdinIs) && StdioCarries(f.stdoutIs)) {
    SetLine(c, "stdio");
    c.why += "; " + stdio + ": the caller is on standard input/output";
  } else if (markedLocal) {
    c.outcome = Outcome::kLocal;
    c.why += "; " + stdio + ": no caller there, a local call on the console";
  } else {
    c.outcome = Outcome::kRefused;
    c.why += "; " + stdio + ": no caller's line there";
  }
}

// The descriptor the BBS names: the caller's line when it is one.
void OnHandle(CallerLine& c, const LineFacts& f, const char* place, bool closedMeansNone) {
  const std::string name = "descriptor " + std::to_string(f.handle) + " (" + place + ")";
  if (f.handleIs == FdWhat::kClosed && closedMeansNone) {
    c.why += "; " + name + " is not open";
    OnStdio(c, f, true);
    return;
  }
  if (!plat::FdIsLine(f.handleIs)) {
    c.outcome = Outcome::kRefused;
    c.why += "; " + name + " is " + Describe(f.handleIs) +
             ", not a caller's line (a connected socket or a terminal)";
    return;
  }
  c.why += "; " + name + " is " + Describe(f.handleIs);
  if (StartsWith(f.software, "Talisman") && f.stdinIs == FdWhat::kTerminal) {
    // Talisman relays the caller on a pseudo-terminal and keeps reading the socket itself.
    c.why += ", but Talisman relays the caller on standard input/output";
    OnStdio(c, f, false);
    return;
  }
  c.outcome = Outcome::kLine;
  plat::ParseLineSetting("fd:" + std::to_string(f.handle), c.line);
}

void FromDoor32(CallerLine& c, const LineFacts& f) {
  c.why = "DOOR32.SYS kind " + std::to_string(f.door32Kind) + ", descriptor " +
          std::to_string(f.handle);
  if (!f.software.empty()) c.why += ", \"" + f.software + "\"";
  const bool markedLocal = f.door32Kind != kLineSerial && f.door32Kind != kLineTelnet;
  if (StartsWith(f.software, "MBSE")) {
    // MBSE writes its COM port number on line 2, and runs the door on the caller's tty.
    c.why += "; MBSE's line 2 is a COM port number";
    OnStdio(c, f, markedLocal);
  } else if (f.handle > 2) {
    // A descriptor the BBS closed means none was handed over only where the file says local.
    OnHandle(c, f, "line 2 of DOOR32.SYS", markedLocal);
  } else {
    OnStdio(c, f, markedLocal);
  }
}

void FromBbsdev(CallerLine& c, const LineFacts& f) {
  c.why = "BBSDEV.DRP channel " + (f.channel.empty() ? std::string("(empty)") : f.channel);
  if (!f.software.empty()) c.why += ", \"" + f.software + "\"";
  if (f.channel == "LOCAL") {
    c.outcome = Outcome::kLocal;
    c.why += ": a local call on the console";
  } else if (f.channel == "STDIO") {
    OnStdio(c, f, false);
  } else if (f.channel == "SOCKET" || f.channel == "SERIAL") {
    if (f.handle > 2) {
      OnHandle(c, f, "line 3 of BBSDEV.DRP", false);
    } else {
      c.why += ", descriptor " + std::to_string(f.handle);
      OnStdio(c, f, false);
    }
  } else if (f.channel == "FOSSIL") {
    c.outcome = Outcome::kPort;
    c.why += " port " + std::to_string(f.handle) + ": COM" + std::to_string(f.handle + 1) +
             ", as FOSSIL_COM" + std::to_string(f.handle + 1) + " names it";
  } else {
    c.outcome = Outcome::kRefused;
    c.why += ": no such channel on this machine (local, stdio, socket, serial or fossil)";
  }
  // The character set of the call.
  const std::string set = [&f] {
    std::string upper;
    for (char ch : f.charset) upper += plat::AsciiUpper(ch);
    return upper;
  }();
  if (set == "UTF-8" || set == "UTF8") {
    c.line.charset = plat::LineSetting::Charset::kUtf8;
  } else if (set == "IBM437" || set == "CP437" || set == "IBM-437" || set == "437" ||
             set == "CSPC8CODEPAGE437" || set == "US-ASCII" || set == "ASCII" || set.empty()) {
    c.line.charset = plat::LineSetting::Charset::kCp437;
  } else {
    c.line.charset = plat::LineSetting::Charset::kCp437;
    c.unknownCharset = f.charset;
  }
}

}  // namespace

CallerLine DecideCallerLine(const LineFacts& f) {
  CallerLine c;
  if (f.dropKind == 4) {
    FromDoor32(c, f);
  } else if (f.dropKind == 5) {
    FromBbsdev(c, f);
  } else {
    c.why = "the drop file names COM" + std::to_string(f.comPort);
  }
  if (c.outcome == Outcome::kLine && RelaysTelnet(f.software) &&
      c.line.telnet == plat::LineSetting::Telnet::kAuto) {
    c.line.telnet = plat::LineSetting::Telnet::kFromBytes;
    c.why += "; its relay takes telnet out itself";
  }
  return c;
}

LineFacts CallFacts() {
  LineFacts f;
  f.dropKind = DoorSettings.DropFileType;
  f.comPort = CallerInfo.ComPort;
  f.door32Kind = CallerInfo.LineKind;
  f.handle = CallerInfo.LineHandle;
  f.channel = CallerInfo.Channel.str();
  f.software = CallerInfo.BbsSoftware.str();
  f.charset = CallerInfo.Charset.str();
  f.handleIs = plat::FossilDescribeFd(f.handle);
  f.stdinIs = plat::FossilDescribeFd(0);
  f.stdoutIs = plat::FossilDescribeFd(1);
  return f;
}

CallerLine NameCallerLine() {
  const LineFacts facts = CallFacts();
  const CallerLine c = DecideCallerLine(facts);
  const unsigned port = facts.comPort;
  switch (c.outcome) {
    case Outcome::kPort:
      break;
    case Outcome::kLine:
      plat::FossilDriverSetDefaultLine(
          port, c.line, facts.dropKind == 4 ? "named by DOOR32.SYS" : "named by BBSDEV.DRP");
      break;
    case Outcome::kRefused:
      plat::FossilDriverSetNoDefaultLine(port, c.why);
      break;
    case Outcome::kLocal:
      if (!plat::FossilDriverSysopNamesLine(port)) DoorState.LocalMode = true;
      break;
  }
  return c;
}
