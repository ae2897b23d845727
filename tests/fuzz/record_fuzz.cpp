// The user record on any bytes, through the whole screening of a number against it: a record
// that is too short ends the door with 100 and stays; otherwise the values read are the fields
// (a length byte past the field's room never reads past it), and the file written back is the
// old one with exactly the fields the caller's answer changes.
#include <unistd.h>

#include <cstdio>

#include "fuzz_support.h"
#include "platform/time_source.h"
#include "recording_driver.h"
#include "screening/config.h"
#include "screening/record.h"
#include "screening/state.h"
#include "support/text.h"

namespace {

constexpr std::size_t kSize = 2363;

std::string Field(const std::string& image, std::size_t offset, std::size_t max) {
  const std::size_t len = std::min<std::size_t>(static_cast<std::uint8_t>(image[offset]), max);
  return image.substr(offset + 1, len);
}
void PutField(std::string& image, std::size_t offset, std::size_t max, const std::string& text) {
  const std::size_t len = std::min(text.size(), max);
  image[offset] = static_cast<char>(len);
  image.replace(offset + 1, len, text.substr(0, len));
}
std::uint16_t Word(const std::string& image, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(image[offset]) |
                                    static_cast<std::uint8_t>(image[offset + 1]) << 8);
}
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InScratch here;
  FuzzInput in(data, size);
  const std::uint8_t flags = in.Byte();
  const std::string captured = in.Text(20), restricted = in.Text(8), vipLine = in.Text(36);
  std::string image = in.Rest();
  // Most inputs are short: widen them to a whole record, keeping their bytes at the front.
  if (flags & 1) image.resize(kSize + (flags >> 6) * 7, '\xA5');
  FuzzReset();
  ScreeningConfig.exitInfoDir = "";
  ScreeningConfig.phoneSelector = (flags & 6) == 2 ? "V" : (flags & 6) == 4 ? "D" : "";
  ScreeningConfig.restrictedLevel = restricted;
  ScreeningState.capturedNumber = captured;
  WriteScratch("EXITINFO.BBS", image);
  unlink("ACTIVITY.LOG");  // each input starts a log of its own
  WriteScratch("VIPUSER.LST", vipLine + "\r\n");
  const char* const kAnswers[] = {"Y", "N", "\r", " \r"};
  // The answer comes after the splash and the purge in front of the question.
  gRecorder.Arrive(plat::MonotonicMs() + 10000, kAnswers[(flags >> 3) & 3]);

  const int code = RunToEnd(CheckUserRecord);
  std::string written = ScratchDir() + "/EXITINFO.BBS";
  std::string after;
  {
    FILE* f = std::fopen(written.c_str(), "rb");
    char buf[4096];
    for (std::size_t n; f && (n = std::fread(buf, 1, sizeof buf, f)) > 0;) after.append(buf, n);
    if (f) std::fclose(f);
  }
  if (image.size() == 902 || image.size() == 903) {
    // A QuickBBS record: its own target screens it.
    Require(code == -1, "a QuickBBS record is screened");
    return 0;
  }
  if (image.size() < kSize) {
    Require(code == 100, "a short record ends the door with 100");
    Require(after == image, "a short record is left as it was");
    return 0;
  }
  Require(code == -1, "a whole record is screened");
  const ScreeningStateRecord& st = ScreeningState;
  const std::string name = Field(image, 241, 35), voice = Field(image, 644, 15),
                    dataPhone = Field(image, 628, 15);
  Require(st.recordName == name && st.location == Field(image, 277, 25) &&
              st.handle == Field(image, 507, 35),
          "the texts of the record");
  const std::uint16_t level = Word(image, 691);
  Require(st.callCount == Word(image, 697), "the number of calls");

  std::string want = image;
  bool vip = false;
  for (const std::string& line : ModelLines(vipLine + "\r\n", 255))
    vip = vip || Upper(line) == Upper(name);
  const std::string stored = (flags & 6) == 2 ? voice : (flags & 6) == 4 ? dataPhone : "";
  const bool asked = !vip && stored != captured;
  const bool yes = ((flags >> 3) & 3) != 1 && ((flags >> 3) & 3) != 3;
  if (asked && yes) {
    if ((flags & 6) == 2) PutField(want, 644, 15, captured);
    if ((flags & 6) == 4) PutField(want, 628, 15, captured);
  } else if (asked) {
    PutField(want, 543, 80,
             "TANVEX Changed Users Security From " + std::to_string(level) + " to " + restricted);
    const auto restrictedLevel = static_cast<std::uint16_t>(ModelTextToLong(restricted) & 0xFFFF);
    want[691] = static_cast<char>(restrictedLevel & 0xFF);
    want[692] = static_cast<char>(restrictedLevel >> 8);
  }
  Require(after == want, "the record written back changes exactly the answered fields");
  Require(st.recordLevel == Word(want, 691), "the level after the screening");
  Require(st.accessStatus.view() == (vip             ? "VIP Access"
                                     : asked && !yes ? "Access Restricted"
                                                     : "Normal Access"),
          "the access status");
  return 0;
}
