// The four drop-file kinds on any bytes: every field of CallerInfo is the line its table
// names, converted by its rule, and local mode follows port 0 or rate 0 (DOOR32.SYS: never, the
// start-up decides). A DOOR32.SYS short of eleven lines ends the door with exit code 4.
#include "door/door.h"
#include "door/dropfile.h"
#include "fuzz_support.h"

namespace {

// The number n counts from 1, so 0 must not be passed. A line past the end reads as empty text,
// which the number rules turn into 0, so a short file needs no case of its own.
std::string Line(const std::vector<std::string>& lines, std::size_t n) {
  return n <= lines.size() ? lines[n - 1] : std::string();
}
std::string Cut(const std::string& s, std::size_t n) {
  return s.substr(0, n);
}
// Keeps the low 16 bits of the 32-bit value instead of clamping: "65537" gives 1 and "-1" gives
// 65535.
std::uint16_t Low16(const std::string& s) {
  return static_cast<std::uint16_t>(ModelTextToLong(s) & 0xFFFF);
}
std::uint8_t Low8(const std::string& s) {
  return static_cast<std::uint8_t>(ModelTextToLong(s) & 0xFF);
}
// The port is the fourth character alone: "COM2:" gives 2, but "COM10" gives 1. Text under four
// characters, or a letter in that place, gives 0.
std::uint8_t ComPort(const std::string& s) {
  return s.size() < 4 ? 0 : Low8(s.substr(3, 1));
}
// Only blanks separate words here, so a tab stays part of one. "  2400 BAUD" gives "2400", and a
// text of nothing but blanks gives an empty word.
std::string FirstWordOf(const std::string& s) {
  const std::size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  const std::string t = s.substr(a, s.find_last_not_of(' ') - a + 1);
  return t.substr(0, t.find(' '));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InScratch here;
  FuzzInput in(data, size);
  const int kind = 1 + in.Byte() % 4;
  const std::uint8_t node = static_cast<std::uint8_t>(1 + in.Byte() % 200);
  const std::string bytes = in.Rest();
  FuzzReset();
  // Set after FuzzReset, which puts every record back, and before the read, because the file names
  // of kinds 1 and 2 carry this number.
  CallerInfo.NodeNumber = node;
  DoorSettings.DropFilePath = "";
  const std::string n = std::to_string(node);
  WriteScratch(kind == 1   ? "VIVID" + n + ".SYS"
               : kind == 2 ? "DORINFO" + n + ".DEF"
               : kind == 3 ? "DOOR.SYS"
                           : "DOOR32.SYS",
               bytes);
  const int code = RunToEnd([&] { ReadDropFile(static_cast<std::uint8_t>(kind)); });
  const std::vector<std::string> L = ModelLines(bytes, 255);
  // The fields are not compared on this path, since the read ended before it was complete.
  if (kind == 4 && L.size() < 11) {
    Require(code == 4, "a DOOR32.SYS short of eleven lines ends with code 4");
    return 0;
  }
  Require(code == -1, "an existing drop file is always read");

  // Fields that no branch below sets keep their initial values, so the comparisons also catch a
  // reader that fills a field its kind does not supply.
  CallerInfoRecord want;
  want.NodeNumber = node;
  if (kind == 1) {
    want.RecordNumber = Low16(Line(L, 1));
    want.UserName = Line(L, 2);
    want.Alias = Line(L, 3);
    want.City = Line(L, 4);
    want.TimeLeft = Low16(Line(L, 6));
    want.SecurityLevel = Low16(Line(L, 7));
    want.ComPort = Low8(Line(L, 10));
    want.ConnectRate = ModelTextToLong(Line(L, 11));
    want.PortRate = ModelTextToLong(Line(L, 12));
    want.Phone = Line(L, 13);
    want.BirthDate = Line(L, 14);
  } else if (kind == 2) {
    want.ComPort = ComPort(Line(L, 4));
    want.ConnectRate = ModelTextToLong(FirstWordOf(Line(L, 5)));
    std::string name = Cut(Line(L, 7), 30);
    if (!Line(L, 8).empty()) name += " " + Line(L, 8);
    want.UserName = Cut(name, 30);
    want.City = Line(L, 9);
    want.SecurityLevel = Low16(Line(L, 11));
    want.TimeLeft = Low16(Line(L, 12));
    want.PortRate = 38400;
  } else if (kind == 4) {
    want.LineKind = Low8(Line(L, 1));
    want.ComPort = 1;
    want.LineHandle = ModelTextToLong(Line(L, 2));
    want.ConnectRate = ModelTextToLong(Line(L, 3));
    want.RecordNumber = Low16(Line(L, 5));
    want.UserName = Line(L, 6);
    want.Alias = Line(L, 7);
    want.SecurityLevel = Low16(Line(L, 8));
    want.TimeLeft = Low16(Line(L, 9));
    // The file's node replaces the one set before the read, cut to a byte: "300" gives 44.
    want.NodeNumber = Low8(Line(L, 11));
  } else {
    want.ComPort = ComPort(Line(L, 1));
    want.ConnectRate = ModelTextToLong(Line(L, 2));
    want.NodeNumber = Low8(Line(L, 4));
    want.PortRate = ModelTextToLong(Line(L, 5));
    want.UserName = Line(L, 10);
    want.City = Line(L, 11);
    want.Phone = Line(L, 12);
    want.SecurityLevel = Low16(Line(L, 15));
    want.TimeLeft = Low16(Line(L, 19));
    // The long form: line 26 when the file goes past line 25, line 32 past line 31.
    if (L.size() >= 26) want.RecordNumber = Low16(Line(L, 26));
    if (L.size() >= 32) want.BirthDate = Line(L, 32);
  }
  const CallerInfoRecord& got = CallerInfo;
  Require(got.NodeNumber == want.NodeNumber, "NodeNumber");
  Require(got.RecordNumber == want.RecordNumber, "RecordNumber");
  Require(got.UserName == want.UserName, "UserName");
  Require(got.Alias == want.Alias, "Alias");
  Require(got.City == want.City, "City");
  Require(got.TimeLeft == want.TimeLeft, "TimeLeft");
  Require(got.SecurityLevel == want.SecurityLevel, "SecurityLevel");
  Require(got.ComPort == want.ComPort, "ComPort");
  Require(got.ConnectRate == want.ConnectRate, "ConnectRate");
  Require(got.PortRate == want.PortRate, "PortRate");
  Require(got.Phone == want.Phone, "Phone");
  Require(got.BirthDate == want.BirthDate, "BirthDate");
  Require(got.LineKind == want.LineKind, "LineKind");
  Require(got.LineHandle == want.LineHandle, "LineHandle");
  Require(DoorState.LocalMode == (kind != 4 && (want.ComPort == 0 || want.ConnectRate == 0)),
          "local mode");
  return 0;
}
