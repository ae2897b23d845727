/*
 * Looks the caller up in three text files and leaves each answer as a flag in ScreeningState. Each
 * check ends the run if its list is missing, then gives ListHolds a test to apply to each line.
 * The caller's name, handle and captured number must be in ScreeningState beforehand, as the
 * checks only read them.
 */
#include "screening/lists.h"

#include "door/door.h"
#include "platform/cp437.h"
#include "platform/exit_codes.h"
#include "screening/capture.h"
#include "screening/state.h"
#include "support/fileaccess.h"
#include "support/textfile.h"
#include "term/output.h"

namespace {

// Reads every line of name and answers whether matches held for any of them; the file is read
// to its end in any case.
template <typename Match>
bool ListHolds(const char* name, Match matches) {
  bool found = false;
  TextFile f;
  AssignText(f, name);
  OpenForReadRetry(f);
  while (!TextEof(f)) {
    if (matches(TextReadLineView(f, 255))) found = true;
  }
  TextClose(f);
  return found;
}

// The entry in upper case equals upper, which is in upper case already: compared in place.
bool SameInUpperCase(std::string_view entry, std::string_view upper) {
  // Whole entries only: "JOHN" does not match "JOHN SMITH". Equal sizes also keep the index below
  // within upper.
  if (entry.size() != upper.size()) return false;
  for (std::size_t i = 0; i < entry.size(); ++i)
    if (plat::AsciiUpper(entry[i]) != upper[i]) return false;
  return true;
}

[[noreturn]] void MissingList(const char* name, int exitCode) {
  StartupFailure(String("|03u|11nable to find |15") + name + "\r\n", exitCode,
                 FailureShown::kCaller);
}

}  // namespace

void IsVipUser() {
  const char* name = "VIPUSER.LST";
  if (!FileThere(name)) {
    ClearScreen();
    // A missing VIP list ends the run with the normal exit code, unlike the other two lists.
    StartupFailure(String("|03u|11nable to find |07") + name + "|11!\r\n", kExitNormal,
                   FailureShown::kCaller);
  }
  ScreeningState.isVip = false;
  // Raised once before the file is read, as SameInUpperCase raises only the entry's letters.
  String wanted = UpperText(ScreeningState.recordName);
  ScreeningState.isVip =
      ListHolds(name, [&](std::string_view line) { return SameInUpperCase(line, wanted); });
}

void IsBadNumber() {
  const char* name = "NUMBERS.BAD";
  if (!FileThere(name)) MissingList(name, kExitBadConfig);
  ScreeningState.isBadNumber = false;
  String formatted;
  ScreeningState.isBadNumber = ListHolds(name, [&](std::string_view line) {
    // The entry is formatted before it is compared, so it need not be written in the list the way
    // capturedNumber is.
    FormatNumberInto(line, formatted);
    return formatted == ScreeningState.capturedNumber;
  });
}

void IsBadName() {
  const char* name = "BADNAMES.LST";
  if (!FileThere(name)) MissingList(name, kExitNoConfig);
  ScreeningState.isBadName = false;
  String nameUpper = UpperText(ScreeningState.recordName);
  String handleUpper = UpperText(ScreeningState.handle);
  ScreeningState.isBadName = ListHolds(name, [&](std::string_view line) {
    return SameInUpperCase(line, nameUpper) || SameInUpperCase(line, handleUpper);
  });
}
