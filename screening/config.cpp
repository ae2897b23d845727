#include "screening/config.h"

#include <string>

#include "door/config.h"
#include "door/door.h"
#include "platform/console_write.h"
#include "platform/exit_codes.h"
#include "support/fileaccess.h"
#include "support/textfile.h"

ScreeningConfigRecord ScreeningConfig;

namespace {

// The values from the file's lines 1 to 14 (lines[1] is line 1), each as read up to 255
// characters: lines 5 to 8 count only their first 60.
ScreeningConfigRecord ScreeningFromLines(const String (&lines)[15]) {
  auto first60 = [](const String& line) { return Text<60>(line); };
  ScreeningConfigRecord config;
  config.captureFile = first60(lines[5]);
  // The cut to 60 comes before the backslash is added, so a full line gives 61 characters and
  // never loses its ending.
  config.logDir = WithBackslash(first60(lines[7]));
  config.exitInfoDir = WithBackslash(first60(lines[8]));
  String selector = UpperText(lines[9]);
  config.numberTemplate = UpperText(lines[10]);
  config.areaCode = lines[11];
  config.restrictedLevel = lines[12];
  // Only the whole word counts, in any case: "data" gives "D", while "D" alone leaves the selector
  // empty.
  if (selector.view() == "VOICE") config.phoneSelector.assign("V");
  if (selector.view() == "DATA") config.phoneSelector.assign("D");
  return config;
}

}  // namespace

void ReadScreeningConfig() {
  String name = DoorConfigName();
  if (!FileExists(name)) {
    StartupFailure(String("|03u|11nable to find |15") + name + "\r\n", kExitNoDropFile,
                   FailureShown::kCaller);
  }
  TextFile f;
  AssignText(f, name);
  OpenForReadRetry(f);
  ScreeningConfig = ReadScreeningLines(f);
  TextClose(f);
}

ScreeningConfigRecord ReadScreeningLines(TextFile& f) {
  // Lines a short file does not have read as empty.
  String lines[15];
  for (int i = 1; i <= 14; ++i) lines[i] = TextReadLine(f);
  ScreeningConfigRecord config = ScreeningFromLines(lines);
  std::vector<std::string> seen;
  // n goes on with the file's own line count, so that a problem can name the line the sysop has to
  // look at.
  for (int n = 15; !TextEof(f); ++n) {
    const String line = TextReadLine(f);
    TakeOptionLine(line.view(), n, ScreeningOptionRows(), config.options, seen,
                   config.optionProblems);
  }
  return config;
}

void WarnOfConfigProblems() {
  if (!RestrictedLevelIsNumber(ScreeningConfig.restrictedLevel)) {
    plat::ConsoleMessage(DoorConfigName().str() + " line 12: \"" +
                         std::string(ScreeningConfig.restrictedLevel.view()) +
                         "\" is not a number; restricted callers get level 0\r\n");
  }
  for (const OptionProblem& p : ScreeningConfig.optionProblems) {
    plat::ConsoleMessage(DoorConfigName().str() + " line " + std::to_string(p.line) + ": " +
                         p.text + "; the line is ignored\r\n");
  }
}

bool RestrictedLevelIsNumber(std::string_view level) {
  return IsWholeNumber(level);
}

void ResetScreeningConfig() {
  ScreeningConfig = ScreeningConfigRecord{};
}
