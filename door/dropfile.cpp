// The BBS drop files: VIVID<node>.SYS, DORINFO<node>.DEF, DOOR.SYS and DOOR32.SYS into
// CallerInfo.
#include "door/dropfile.h"

#include "door/door.h"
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

void ReadVivid(TextFile& f) {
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

void ReadDorinfo(TextFile& f) {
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

void ReadDoorSys(TextFile& f) {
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

constexpr int kDoor32Lines = 11;

// DOOR32.SYS opens the caller's line from its first lines, so a file cut short must not put a
// half-described caller on it: every one of its eleven lines must be there.
void ReadDoor32(TextFile& f, const String& name) {
  String lines[kDoor32Lines];
  for (String& line : lines) {
    if (TextEof(f)) {
      TextClose(f);
      StartupFailure(String("|03n|11ot enough lines in |15") + name.view() + "\r\n",
                     kExitNoDropFile, FailureShown::kConsole);
    }
    line = ReadLine(f);
  }
  // It names no port: a line it names is COM1's, which FOSSIL_COM1 can still override.
  CallerInfo.LineKind = Low8(lines[0]);
  const bool remote = CallerInfo.LineKind == kLineSerial || CallerInfo.LineKind == kLineTelnet;
  StorePort(remote ? 1 : 0);
  CallerInfo.LineHandle = TextToLong(lines[1]);
  StoreConnectRate(TextToLong(lines[2]));
  // Line 4, the BBS's name and version, is not used.
  CallerInfo.RecordNumber = Low16(lines[4]);
  CallerInfo.UserName = lines[5];
  CallerInfo.Alias = lines[6];
  CallerInfo.SecurityLevel = Low16(lines[7]);
  CallerInfo.TimeLeft = Low16(lines[8]);
  // Line 10, the emulation, is not used: the door always sends ANSI.
  CallerInfo.NodeNumber = Low8(lines[10]);
}

}  // namespace

String DropFileName(std::uint8_t kind) {
  const String node = LongToText(CallerInfo.NodeNumber);
  String name = DoorSettings.DropFilePath;
  switch (kind) {
    case 1:
      name = name + "VIVID" + node.view() + ".SYS";
      break;
    case 2:
      name = name + "DORINFO" + node.view() + ".DEF";
      break;
    case 4:
      name = name + "DOOR32.SYS";
      break;
    default:
      name = name + "DOOR.SYS";
      break;
  }
  return UpperText(name);
}

void ReadDropFile(std::uint8_t kind) {
  const String name = DropFileName(kind);
  if (!FileExists(name)) {
    StartupFailure(String("|03u|11nable to find |15") + name.view() + "\r\n", kExitNoDropFile,
                   FailureShown::kConsole);
  }

  TextFile f;
  AssignText(f, name);
  OpenForReadRetry(f);
  switch (kind) {
    case 1:
      ReadVivid(f);
      break;
    case 2:
      ReadDorinfo(f);
      break;
    case 4:
      ReadDoor32(f, name);
      break;
    default:
      ReadDoorSys(f);
      break;
  }
  TextClose(f);
}
