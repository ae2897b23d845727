// KORVA<node>.CFG on any bytes: the framework's four lines and the screening's lines 5 to 14
// come out as their tables say, and a short file or a bad line 1 ends the door with code 2.
#include "door/config.h"
#include "door/door.h"
#include "door/dropfile.h"
#include "fuzz_support.h"
#include "screening/config.h"

namespace {

// n counts from 1, so 0 must not be passed. A line past the end of the file reads as empty, and a
// longer one is cut to max characters.
std::string Line(const std::vector<std::string>& lines, std::size_t n, std::size_t max) {
  return n <= lines.size() ? lines[n - 1].substr(0, max) : std::string();
}
// An empty name becomes a lone backslash, and one already ending in a backslash stays as it is.
// The line is cut before this, so a 60-character path can come out with 61.
std::string Directory(std::string s) {
  if (s.empty() || s.back() != '\\') s += '\\';
  return s;
}
// Changes a to z alone; bytes above 7Fh keep their value.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InScratch here;
  FuzzInput in(data, size);
  // Nodes run from 1 to 200: byte 0 gives 1, 199 gives 200, and 200 wraps to 1.
  const std::uint8_t node = static_cast<std::uint8_t>(1 + in.Byte() % 200);
  const std::string bytes = in.Rest();
  FuzzReset();
  DoorSettings.ConfigBaseName = "KORVA";
  CallerInfo.NodeNumber = node;
  WriteScratch("KORVA" + std::to_string(node) + ".CFG", bytes);
  const std::vector<std::string> L = ModelLines(bytes, 255);

  const int code = RunToEnd([] { ReadDoorConfig(); });
  const std::int32_t kind = ModelTextToLong(Line(L, 1, 60));
  // Three lines are refused whatever the first one says, and so is a kind of 0 or 6. Nothing is
  // left to compare after that.
  if (L.size() < 4 || kind < 1 || kind > 5) {
    Require(code == 2, "a short file or a bad drop-file kind ends with code 2");
    return 0;
  }
  Require(code == -1, "four lines with a good kind are read");
  Require(DoorSettings.DropFileType == kind, "DropFileType");
  Require(DoorSettings.DropFilePath == Directory(Line(L, 2, 60)), "DropFilePath");
  Require(DoorSettings.SysopName == Line(L, 3, 30), "SysopName");
  Require(DoorSettings.BbsName == Line(L, 4, 40), "BbsName");

  // Four lines are enough here too: each later setting then reads as an empty line, which makes
  // logDir a lone backslash.
  Require(RunToEnd([] { ReadScreeningConfig(); }) == -1, "the screening lines are read");
  const ScreeningConfigRecord& c = ScreeningConfig;
  Require(c.captureFile == Line(L, 5, 60), "captureFile");
  Require(c.logDir == Directory(Line(L, 7, 60)), "logDir");
  Require(c.exitInfoDir == Directory(Line(L, 8, 60)), "exitInfoDir");
  // The whole line must match, in either case: "voice" gives V, but "VOICES" gives an empty
  // selector.
  const std::string selector = Upper(Line(L, 9, 255));
  Require(c.phoneSelector.view() == (selector == "VOICE"  ? "V"
                                     : selector == "DATA" ? "D"
                                                          : ""),
          "phoneSelector");
  Require(c.numberTemplate == Upper(Line(L, 10, 15)), "numberTemplate");
  Require(c.areaCode == Line(L, 11, 255), "areaCode");
  Require(c.restrictedLevel == Line(L, 12, 255), "restrictedLevel");
  return 0;
}
