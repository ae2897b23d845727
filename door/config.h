// The command line and the framework's four configuration lines.
#pragma once

#include "support/text.h"

// The node, local mode and drop-file path from the command line; /? and --help show the help,
// --version the version, each ending the program with exit 0; other switches are ignored.
void ParseCommandLine();
// The command-line help on the console, then exit 0.
[[noreturn]] void ShowCommandHelp();
// --version: the build's version in one line on the console, then exit code 0.
[[noreturn]] void ShowVersion();
// Lines 1 to 4 of the node's configuration file; a missing one ends the program with exit 1, a
// short one or a bad drop-file kind with exit 2.
void ReadDoorConfig();

// <ConfigBaseName><node>.CFG, cut to 20 characters.
Text<20> DoorConfigName();
