// The command line and the framework's four configuration lines.
#pragma once

#include "support/text.h"

void ParseCommandLine();
[[noreturn]] void ShowCommandHelp();
// --version: the build's version in one line on the console, then exit code 0.
[[noreturn]] void ShowVersion();
void ReadDoorConfig();

// <ConfigBaseName><node>.CFG, cut to 20 characters.
Text<20> DoorConfigName();
