// The BBS drop files: VIVID<node>.SYS, DORINFO<node>.DEF, DOOR.SYS, DOOR32.SYS and
// BBSDEV.DRP into CallerInfo.
#include "door/dropfile.h"

#include <string>

#include "door/door.h"
#include "door/dropkinds.h"
#include "platform/cp437.h"
#include "platform/process.h"
#include "platform/time_source.h"
#include "support/fileaccess.h"
#include "support/textfile.h"

namespace {

String ReadLine(TextFile& f) {
  return TextReadLine(f, 255);
}

std::uint8_t Low8(std::string_view line) {
  return static_cast<std::uint8_t>(TextToLong(line) & 0xFF);
}
std::uint16_t Low16(std::string_view line) {
  return static_cast<std::uint16_t>(TextToLong(line) & 0xFFFF);
}

// COM1 gives 1: the fourth character alone is the port. A line too short to have one gives 0,
// a local call, rather than whatever byte happens to follow it.
std::uint8_t PortFromComText(std::string_view line) {
  if (line.size() < 4) return 0;
  return Low8(line.substr(3, 1));
}

// Port 0 or rate 0 means the BBS took the call locally: no modem input or output.
void StorePort(std::uint8_t port) {
  CallerInfo.ComPort = port;
  if (port == 0) DoorState.LocalMode = true;
}
void StoreConnectRate(std::int32_t rate) {
  CallerInfo.ConnectRate = rate;
  if (rate == 0) DoorState.LocalMode = true;
}

// A kind that names the caller's line must have all its lines: a file cut short must not put a
// half-described caller on a line.
template <std::size_t N>
void ReadAllLines(TextFile& f, const String& name, String (&lines)[N]) {
  for (String& line : lines) {
    if (TextEof(f)) {
      TextClose(f);
      StartupFailure(String("|03n|11ot enough lines in |15") + name.view() + "\r\n",
                     kExitNoDropFile, FailureShown::kConsole);
    }
    line = ReadLine(f);
  }
}

// A text the BBS writes in UTF-8, in CP437 where it can be; as written where it cannot.
String FromUtf8(const String& line) {
  std::string cp437;
  return plat::Utf8ToCp437(line.view(), cp437) ? String(cp437) : line;
}

}  // namespace

void ReadVivid(TextFile& f, const String&) {
  CallerInfo.RecordNumber = Low16(ReadLine(f));   // 1
  CallerInfo.UserName = ReadLine(f);              // 2
  CallerInfo.Alias = ReadLine(f);                 // 3
  CallerInfo.City = ReadLine(f);                  // 4
  ReadLine(f);                                    // 5
  CallerInfo.TimeLeft = Low16(ReadLine(f));       // 6
  CallerInfo.SecurityLevel = Low16(ReadLine(f));  // 7
  ReadLine(f);                                    // 8
  ReadLine(f);                                    // 9
  StorePort(Low8(ReadLine(f)));                   // 10
  StoreConnectRate(TextToLong(ReadLine(f)));      // 11
  CallerInfo.PortRate = TextToLong(ReadLine(f));  // 12
  CallerInfo.Phone = ReadLine(f);                 // 13
  CallerInfo.BirthDate = ReadLine(f);             // 14
}

void ReadDorinfo(TextFile& f, const String&) {
  for (int i = 1; i <= 3; ++i) ReadLine(f);
  StorePort(PortFromComText(ReadLine(f)));               // 4
  StoreConnectRate(TextToLong(FirstWord(ReadLine(f))));  // 5
  ReadLine(f);                                           // 6
  CallerInfo.UserName = ReadLine(f);                     // 7
  const String lastName = ReadLine(f);                   // 8
  if (!lastName.empty()) {
    CallerInfo.UserName = String(CallerInfo.UserName) + " " + lastName.view();
  }
  CallerInfo.City = ReadLine(f);                  // 9
  ReadLine(f);                                    // 10
  CallerInfo.SecurityLevel = Low16(ReadLine(f));  // 11
  CallerInfo.TimeLeft = Low16(ReadLine(f));       // 12
  CallerInfo.PortRate = 38400;
}

void ReadDoorSys(TextFile& f, const String&) {
  StorePort(PortFromComText(ReadLine(f)));        // 1
  StoreConnectRate(TextToLong(ReadLine(f)));      // 2
  ReadLine(f);                                    // 3
  CallerInfo.NodeNumber = Low8(ReadLine(f));      // 4
  CallerInfo.PortRate = TextToLong(ReadLine(f));  // 5
  for (int i = 6; i <= 9; ++i) ReadLine(f);
  CallerInfo.UserName = ReadLine(f);              // 10
  CallerInfo.City = ReadLine(f);                  // 11
  CallerInfo.Phone = ReadLine(f);                 // 12
  ReadLine(f);                                    // 13
  ReadLine(f);                                    // 14
  CallerInfo.SecurityLevel = Low16(ReadLine(f));  // 15
  for (int i = 16; i <= 18; ++i) ReadLine(f);
  CallerInfo.TimeLeft = Low16(ReadLine(f));  // 19

  // Lines past 19 exist only in the longer form of the file.
  if (TextEof(f)) return;
  for (int i = 20; i <= 25; ++i) {
    if (!TextEof(f)) ReadLine(f);
  }
  if (TextEof(f)) return;
  CallerInfo.RecordNumber = Low16(ReadLine(f));  // 26
  for (int i = 27; i <= 31; ++i) {
    if (!TextEof(f)) ReadLine(f);
  }
  if (!TextEof(f)) CallerInfo.BirthDate = ReadLine(f);  // 32
}

// DOOR32.SYS names the caller's line: its kind and descriptor are taken as they stand, and the
// start-up tells from them and from what the descriptors are which line the call gets.
void ReadDoor32(TextFile& f, const String& name) {
  String lines[11];
  ReadAllLines(f, name, lines);
  // It names no port: a line it names is COM1's, which FOSSIL_COM1 can still override.
  CallerInfo.LineKind = Low8(lines[0]);
  CallerInfo.ComPort = 1;
  CallerInfo.LineHandle = TextToLong(lines[1]);
  CallerInfo.ConnectRate = TextToLong(lines[2]);
  CallerInfo.BbsSoftware = lines[3];
  CallerInfo.RecordNumber = Low16(lines[4]);
  CallerInfo.UserName = lines[5];
  CallerInfo.Alias = lines[6];
  CallerInfo.SecurityLevel = Low16(lines[7]);
  CallerInfo.TimeLeft = Low16(lines[8]);
  // Line 10, the emulation, is not used: the door always sends ANSI.
  CallerInfo.NodeNumber = Low8(lines[10]);
}

bool ParseRfc3339(std::string_view t, std::int64_t& seconds) {
  auto number = [&t](std::size_t at, std::size_t n, long& out) {
    if (at + n > t.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  long year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!number(0, 4, year) || t.size() < 20 || t[4] != '-' || !number(5, 2, month) || t[7] != '-' ||
      !number(8, 2, day) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') ||
      !number(11, 2, hour) || t[13] != ':' || !number(14, 2, minute) || t[16] != ':' ||
      !number(17, 2, second)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return false;
  }
  std::size_t at = 19;
  if (t[at] == '.') {
    ++at;
    const std::size_t digits = at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    if (at == digits) return false;
  }
  long offset = 0;
  if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
    ++at;
  } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
    long oh = 0, om = 0;
    if (!number(at + 1, 2, oh) || at + 3 >= t.size() || t[at + 3] != ':' ||
        !number(at + 4, 2, om) || oh > 23 || om > 59) {
      return false;
    }
    offset = (t[at] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
    at += 6;
  } else {
    return false;
  }
  if (at != t.size()) return false;
  seconds =
      plat::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      hour * 3600 + minute * 60 + second - offset;
  return true;
}

std::uint16_t MinutesUntil(std::int64_t seconds, std::int64_t now) {
  if (seconds <= now) return 0;
  const std::int64_t minutes = (seconds - now) / 60;
  return minutes >= kNoTimeLimit ? kNoTimeLimit : static_cast<std::uint16_t>(minutes);
}

// BBSDEV.DRP: the channel and its parameter name the line, the rest who the caller is. It has
// no real name and no phone; a log-off time is the time limit.
void ReadBbsdev(TextFile& f, const String& name) {
  String lines[19];
  ReadAllLines(f, name, lines);
  // Line 1, the format's version, and line 5, the BBS's own key of the caller, are not used.
  CallerInfo.Channel = UpperText(lines[1]);
  const bool fossil = CallerInfo.Channel.view() == "FOSSIL";
  CallerInfo.LineHandle = TextToLong(lines[2]);
  CallerInfo.ComPort = CallerInfo.Channel.view() == "LOCAL" ? 0
                       : fossil ? static_cast<std::uint8_t>((CallerInfo.LineHandle + 1) & 0xFF)
                                : 1;
  CallerInfo.Alias = FromUtf8(lines[3]);
  CallerInfo.ScreenColumns = Low16(lines[5]);
  CallerInfo.ScreenRows = Low16(lines[6]);
  // Lines 8 to 10 (ANSI, RIP, CTerm) are not used: the door always sends ANSI.
  std::int64_t logoff = 0;
  CallerInfo.TimeLeft = lines[10].empty() || !ParseRfc3339(lines[10].view(), logoff)
                            ? kNoTimeLimit
                            : MinutesUntil(logoff, plat::UtcNowSeconds());
  CallerInfo.Charset = lines[11];
  CallerInfo.BbsSoftware = FromUtf8(lines[13]);
  CallerInfo.SecurityLevel = DropLevelValue(lines[16]);
  CallerInfo.NodeNumber = Low8(lines[17]);
}

std::uint16_t DropLevelValue(const String& text) {
  const String level = UpperText(text);
  return level.view() == "SYSOP"     ? 255
         : level.view() == "COSYSOP" ? 254
                                     : static_cast<std::uint16_t>(TextToLong(text) & 0xFFFF);
}

String DropFileName(std::uint8_t kind) {
  const DropKind* k = FindDropKind(kind);
  if (k == nullptr) return String();
  if (k->pathVariable != nullptr) {
    const std::string path = plat::EnvironmentValue(k->pathVariable);
    if (!path.empty()) return String(path);
  }
  String name = DoorSettings.DropFilePath;
  name += k->prefix;
  if (k->withNode) name += LongToText(CallerInfo.NodeNumber).view();
  name += k->suffix;
  return UpperText(name);
}

void ReadDropFile(std::uint8_t kind) {
  const DropKind* k = FindDropKind(kind);
  const String name = DropFileName(kind);
  if (k == nullptr || !FileExists(name)) {
    StartupFailure(String("|03u|11nable to find |15") + name.view() + "\r\n", kExitNoDropFile,
                   FailureShown::kConsole);
  }

  TextFile f;
  AssignText(f, name);
  OpenForReadRetry(f);
  k->read(f, name);
  TextClose(f);
}
