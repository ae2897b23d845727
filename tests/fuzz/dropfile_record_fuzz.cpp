// The drop file as the caller's record, on any bytes: a file with fewer lines than its level
// line ends the door with 100 and stays; otherwise the values are its lines (a phone line that
// is no number reads as none), and the file written back is the old one with the text of the
// level line alone replaced, every line end and every byte after a Ctrl-Z kept.
#include <unistd.h>

#include <cstdio>

#include "door/door.h"
#include "fuzz_support.h"
#include "screening/config.h"
#include "screening/recordkinds.h"
#include "support/text.h"

namespace {

struct Span {
  std::size_t start, end;
};

// The lines as a DOS text reader ends them, written out here apart from the door's reader.
std::vector<Span> Lines(const std::string& bytes) {
  std::vector<Span> out;
  const std::size_t stop = std::min(bytes.find('\x1A'), bytes.size());
  std::size_t at = 0;
  while (at < stop) {
    std::size_t end = at;
    while (end < stop && bytes[end] != '\r' && bytes[end] != '\n') ++end;
    out.push_back({at, end});
    at = end;
    if (at < stop && bytes[at] == '\r') ++at;
    if (at < stop && bytes[at] == '\n') ++at;
  }
  return out;
}

std::string Read(const std::string& name) {
  std::string out;
  FILE* f = std::fopen((ScratchDir() + "/" + name).c_str(), "rb");
  char buf[4096];
  for (std::size_t n; f && (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  if (f) std::fclose(f);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InScratch here;
  FuzzInput in(data, size);
  const std::uint8_t flags = in.Byte();
  const std::uint8_t low = in.Byte();
  const auto level = static_cast<std::uint16_t>(low | in.Byte() << 8);
  const std::string bytes = in.Rest();
  FuzzReset();
  const bool door32 = flags & 1;
  const std::string name = door32 ? "DOOR32.SYS" : "DOOR.SYS";
  const std::size_t levelLine = door32 ? 8 : 15;
  ScreeningConfig.options.record = RecordSetting::kDropFile;
  DoorSettings.DropFileType = door32 ? 4 : 3;
  DoorSettings.DropFilePath = "";
  WriteScratch(name, bytes);

  const std::vector<Span> lines = Lines(bytes);
  const int code = RunToEnd([&] {
    LoadCallerRecord();
    const CallerRecordValues v = ReadCallerRecordValues();
    if (!door32) {
      const Span& voice = lines.size() >= 12 ? lines[11] : Span{0, 0};
      const std::string text = bytes.substr(voice.start, voice.end - voice.start);
      Require(v.voicePhone.empty() || text.substr(0, 15) == v.voicePhone.view(),
              "the voice phone is line 12, or none");
    }
    SetRecordLevel(level, "");
    StoreCallerRecord();
  });
  const std::string after = Read(name);
  if (lines.size() < levelLine) {
    Require(code == 100, "a file cut before its level line ends the door with 100");
    Require(after == bytes, "and stays as it was");
    return 0;
  }
  Require(code == -1, "a file with its level line is read and written");
  std::string want = bytes;
  const Span& l = lines[levelLine - 1];
  want.replace(l.start, l.end - l.start, std::to_string(level));
  Require(after == want, "only the level line's text changes");
  return 0;
}
