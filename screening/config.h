// The screening's own configuration lines, 5 to 14 of KORVA<node>.CFG.
#pragma once

#include "support/text.h"
#include "support/textfile.h"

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

// The base name the screening gives the framework's configuration file: KORVA<node>.CFG.
inline constexpr const char kScreeningConfigBase[] = "KORVA";

// <ConfigBaseName><node>.CFG, the same file the framework read its four lines from.
String ScreeningConfigName();
// Fills ScreeningConfig, or ends the program with exit code 4 when the file has gone.
void ReadScreeningConfig();
// The screening's values from a configuration file opened at its first line; the file stays
// open. ReadScreeningConfig reads through this, and so do the programs beside the door.
ScreeningConfigRecord ReadScreeningLines(TextFile& f);

void ResetScreeningConfig();
