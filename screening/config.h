// The screening's own configuration lines, 5 to 14 of KORVA<node>.CFG.
#pragma once

#include <string_view>

#include "support/text.h"

struct ScreeningConfigRecord {
  Text<60> captureFile;
  Text<60> logDir;        // ends in "\" unless the line filled all 60 characters
  Text<60> exitInfoDir;   // likewise
  Text<1> phoneSelector;  // "V", "D" or empty
  Text<15> numberTemplate;
  String areaCode;
  String restrictedLevel;  // as written in the file
};
extern ScreeningConfigRecord ScreeningConfig;

// <ConfigBaseName><node>.CFG, the same file the framework read its four lines from.
String ScreeningConfigName();
// Fills ScreeningConfig, or ends the program with exit code 4 when the file has gone.
void ReadScreeningConfig();

// Whether a restricted level as written reads as a number; callers who fail the screening get
// level 0 when it does not.
bool RestrictedLevelReadsAsNumber(std::string_view level);

void ResetScreeningConfig();
