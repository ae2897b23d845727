#include "screening/lists.h"

#include "door/door.h"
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
    String line = TextReadLine(f, 255);
    if (matches(line)) found = true;
  }
  TextClose(f);
  return found;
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
    StartupFailure(String("|03u|11nable to find |07") + name + "|11!\r\n", kExitNormal,
                   FailureShown::kCaller);
  }
  ScreeningState.isVip = false;
  String wanted = UpperText(ScreeningState.recordName);
  ScreeningState.isVip =
      ListHolds(name, [&](const String& line) { return UpperText(line) == wanted; });
}

void IsBadNumber() {
  const char* name = "NUMBERS.BAD";
  if (!FileThere(name)) MissingList(name, kExitBadConfig);
  ScreeningState.isBadNumber = false;
  ScreeningState.isBadNumber = ListHolds(name, [](String line) {
    FormatNumber(line);
    return line == ScreeningState.capturedNumber;
  });
}

void IsBadName() {
  const char* name = "BADNAMES.LST";
  if (!FileThere(name)) MissingList(name, kExitNoConfig);
  ScreeningState.isBadName = false;
  String nameUpper = UpperText(ScreeningState.recordName);
  String handleUpper = UpperText(ScreeningState.handle);
  ScreeningState.isBadName = ListHolds(name, [&](const String& line) {
    String entry = UpperText(line);
    return entry == nameUpper || entry == handleUpper;
  });
}
