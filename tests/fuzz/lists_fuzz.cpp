// The three lists on any bytes: VIP and bad-name entries match upper-cased whole names, bad
// numbers match after FormatNumber, every line counts, and a missing list ends the door with
// its own code.
#include <unistd.h>

#include "fuzz_support.h"
#include "screening/config.h"
#include "screening/lists.h"
#include "screening/state.h"

namespace {

// Only ASCII letters change; bytes from 80h up stay as they are.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Must outlive the lookups: the unlink below and the door's own reads use bare file names.
  InScratch here;
  FuzzInput in(data, size);
  const std::uint8_t missing = in.Byte();
  const std::string name = in.Text(35), handle = in.Text(35), tmpl = in.Text(15), area = in.Text(5),
                    captured = in.Text(40);
  const std::string bytes = in.Rest();
  // Comes before the settings below, which it would otherwise wipe.
  FuzzReset();
  ScreeningConfig.numberTemplate = tmpl;
  ScreeningConfig.areaCode = area;
  ScreeningState.recordName = name;
  ScreeningState.handle = handle;
  ScreeningState.capturedNumber = captured;
  const char* const kLists[] = {"VIPUSER.LST", "NUMBERS.BAD", "BADNAMES.LST"};
  // Rewriting all three brings back a list that an earlier input removed.
  for (const char* list : kLists) WriteScratch(list, bytes);
  // Values 0 to 47 remove one list, 16 values for each; 47 removes BADNAMES.LST. An empty input
  // reads as 0 and removes VIPUSER.LST.
  if (missing < 48) unlink(kLists[missing % 3]);

  const std::vector<std::string> lines = ModelLines(bytes, 255);
  bool vip = false, badNumber = false, badName = false;
  for (const std::string& line : lines) {
    vip = vip || Upper(line) == Upper(name);
    badName = badName || Upper(line) == Upper(name) || Upper(line) == Upper(handle);
    // Empty lines take part as well: with an empty template one formats to the bare area code, and
    // so matches a captured number equal to it.
    badNumber = badNumber || ModelFormatNumber(line, tmpl, area) == captured;
  }
  // The rows follow the order of kLists, because missing % 3 picks from both. Each flag is a
  // reference, so it shows the value after the lookup has run.
  struct {
    void (*lookup)();
    const bool& flag;
    bool want;
    int missingCode;
  } const checks[] = {{IsVipUser, ScreeningState.isVip, vip, 0},
                      {IsBadNumber, ScreeningState.isBadNumber, badNumber, 2},
                      {IsBadName, ScreeningState.isBadName, badName, 1}};
  for (std::size_t i = 0; i < 3; ++i) {
    // RunToEnd catches the halt, so the lookups after a missing list still run and are checked.
    const int code = RunToEnd(checks[i].lookup);
    if (missing < 48 && missing % 3 == i) {
      Require(code == checks[i].missingCode, "a missing list ends the door with its code");
    } else {
      Require(code == -1, "a list is read to its end");
      Require(checks[i].flag == checks[i].want, "the list's lookup");
    }
  }
  return 0;
}
