// The command line and the framework's four configuration lines.
#pragma once

#include "support/text.h"

void ParseCommandLine();
[[noreturn]] void ShowCommandHelp();
// --version: the build's version in one line on the console, then exit code 0.
[[noreturn]] void ShowVersion();
void ReadDoorConfig();

// The configuration file's first lines as ReadDoorConfig read them, each up to 255 characters,
// so that the application reads its own lines of the file from memory instead of opening it
// again. Lines a short file does not have are empty.
inline constexpr int kKeptConfigLines = 14;
struct KeptConfig {
  Text<20> name;  // the file they are of; empty before ReadDoorConfig has read one
  String lines[kKeptConfigLines];
};
const KeptConfig& KeptDoorConfig();
void ResetKeptDoorConfig();
// <ConfigBaseName><node>.CFG, cut to 20 characters.
Text<20> DoorConfigName();
