// The caller and connection values from the BBS drop file.
#pragma once

#include <cstdint>

#include "support/text.h"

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
  // DOOR32.SYS alone names the caller's line: its kind (0 local, 1 serial, 2 telnet) and the
  // descriptor the BBS leaves open for the door.
  std::uint8_t LineKind = 0;
  std::int32_t LineHandle = 0;
};
extern CallerInfoRecord CallerInfo;

// The upper-cased name of the drop file of this kind (1 VIVID, 2 DORINFO, 3 DOOR.SYS,
// 4 DOOR32.SYS) in DropFilePath for the current node.
String DropFileName(std::uint8_t kind);
// Reads the drop file of this kind into CallerInfo; a missing or short one ends the program
// with exit 4. One another node holds is waited for about 5 s, then "Error accessing file!"
// and exit 0.
void ReadDropFile(std::uint8_t kind);
