// The caller and connection values from the BBS drop file.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/text.h"
#include "support/textfile.h"

// The kinds of line on line 1 of DOOR32.SYS.
enum Door32Line : std::uint8_t { kLineLocal = 0, kLineSerial = 1, kLineTelnet = 2 };

struct CallerInfoRecord {
  std::uint8_t NodeNumber = 0;
  std::uint16_t RecordNumber = 0;
  Text<30> UserName;
  Text<30> Alias;
  Text<30> City;
  std::uint16_t TimeLeft = 0;
  std::uint16_t SecurityLevel = 0;
  std::uint8_t ComPort = 0;
  std::int32_t ConnectRate = 0;
  std::int32_t PortRate = 0;
  Text<14> Phone;
  Text<8> BirthDate;
  // DOOR32.SYS and BBSDEV.DRP name the caller's line: DOOR32.SYS its kind (0 local, 1 serial,
  // 2 telnet) and the descriptor the BBS leaves open for the door, BBSDEV.DRP its channel
  // ("socket", "stdio", ...) and the channel's descriptor or port.
  std::uint8_t LineKind = 0;
  std::int32_t LineHandle = 0;
  Text<10> Channel;
  // The BBS's name and version (DOOR32.SYS line 4, BBSDEV.DRP line 14): it tells how the BBS
  // hands the caller over.
  Text<40> BbsSoftware;
  // BBSDEV.DRP: the caller's character set as the BBS names it, and his terminal's size.
  Text<40> Charset;
  std::uint16_t ScreenColumns = 0;
  std::uint16_t ScreenRows = 0;
};
extern CallerInfoRecord CallerInfo;

// Minutes left when a drop file sets no limit.
inline constexpr std::uint16_t kNoTimeLimit = 0xFFFF;

// The name of the drop file of this kind (dropkinds.h): in DropFilePath for the current node,
// upper-cased, or the path its environment variable names.
String DropFileName(std::uint8_t kind);
void ReadDropFile(std::uint8_t kind);

// The readers of the kinds' rows: each reads the open file into CallerInfo.
void ReadVivid(TextFile& f, const String& name);
void ReadDorinfo(TextFile& f, const String& name);
void ReadDoorSys(TextFile& f, const String& name);
void ReadDoor32(TextFile& f, const String& name);
void ReadBbsdev(TextFile& f, const String& name);

// An RFC 3339 time ("2027-01-04T15:30:00Z", "...+01:00", fractions of a second) as seconds
// since 1970 in UTC; false when the text is none.
bool ParseRfc3339(std::string_view text, std::int64_t& seconds);
// Minutes from now until a log-off time: 0 once it has passed, at most 65535.
std::uint16_t MinutesUntil(std::int64_t seconds, std::int64_t now);
