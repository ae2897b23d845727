// korvane --numbers [NAME] and --forget NAME NUMBER: the door's memory of confirmed numbers
// for the sysop, from the database the node's configuration names (/N, as for a call).
#pragma once

// True when one of the parameters is --numbers or --forget, in any case.
bool WantsNumbers(int argc, char** argv);

// Lists the confirmed numbers (of NAME: a caller's name or his "#record" key) on standard
// output, or removes one. Exit code 0, 1 when the memory cannot be opened or the number to
// forget is not there, 2 for a command line it cannot take.
int NumbersRun(int argc, char** argv);
