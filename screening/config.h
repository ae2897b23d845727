// The screening's own configuration lines, 5 to 14 of KORVA<node>.CFG.
#pragma once

#include <string_view>
#include <vector>

#include "screening/options.h"
#include "support/text.h"
#include "support/textfile.h"

struct ScreeningConfigRecord {
  Text<60> captureFile;
  // The line's 60 characters and the "\" that ends a directory, which a full line keeps too.
  Text<61> logDir;
  Text<61> exitInfoDir;
  Text<1> phoneSelector;  // "V", "D" or empty
  Text<15> numberTemplate;
  String areaCode;
  String restrictedLevel;  // as written in the file
  // The NAME=value lines after line 14, and what was wrong with any of them.
  ScreeningOptionsRecord options;
  std::vector<OptionProblem> optionProblems;
};
extern ScreeningConfigRecord ScreeningConfig;

// The base name the screening gives the framework's configuration file: KORVA<node>.CFG.
inline constexpr const char kScreeningConfigBase[] = "KORVA";

// Fills ScreeningConfig from the file read again from the top, or ends the program with exit
// code 4 when the file has gone since the framework read it.
void ReadScreeningConfig();
// Tells the console when the restricted level does not read as a number, and of each option
// line that is ignored (the run's start).
void WarnOfConfigProblems();

// True when the restricted level (line 12 as written) reads as a number; any other text
// restricts callers to level 0 while the log and the comment show it as written.
bool RestrictedLevelIsNumber(std::string_view level);

// The screening's values from a configuration file opened at its first line, read to its end;
// the file stays open. ReadScreeningConfig reads through this, and so do the programs beside the
// door.
ScreeningConfigRecord ReadScreeningLines(TextFile& f);

void ResetScreeningConfig();
