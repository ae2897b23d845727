// korvane --check: everything a call of a node would read, read the door's own way, with a line
// for each problem, before a caller meets it. Changes nothing, shows nothing to a caller and
// opens no line.
#pragma once

#include <string>
#include <vector>

// One finding: a file (its DOS name as the door forms it), the line in it (0: the whole file),
// and whether a call cannot run as meant (error) or the door would quietly do otherwise than the
// sysop likely meant (warning).
struct CheckFinding {
  bool error = false;
  // Neither: what a call would do, for the sysop to read (the caller's line it would get).
  bool note = false;
  std::string file;
  int line = 0;
  std::string text;
};

// True when one of the parameters is --check, in any case.
bool WantsCheck(int argc, char** argv);

// Checks the node the command line names (/N, /P and /L as for a call) in the current
// directory, as the current user. Uses the door's records.
std::vector<CheckFinding> CheckNode();

// "FILE:LINE: error: TEXT" (no LINE for the whole file); "warning" and "note" likewise.
std::string FindingLine(const CheckFinding& f);

// The program for --check: the findings on standard output, one a line, and a last line that
// sums them up. Exit code 0 when a call could run (warnings only), 1 when not.
int CheckRun(int argc, char** argv);
