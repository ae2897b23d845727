// The screening run: the program's main sequence.
#pragma once

// The whole run from the framework's defaults to the exit code; the body of RunProgram.
int ScreeningRun(int argc, char** argv);

// The run once the local console is open: defaults, settings, start-up, screening, exit. Tests
// run it in-process with the console left as they set it up.
int ScreeningSteps(int argc, char** argv);

// The three framework settings the screening replaces: door name, configuration base name
// ("KORVA", so node 1 reads KORVA1.CFG) and pause text.
void SetScreeningSettings();

// Tests: the screening's records (configuration, state, record image) back to program start.
void ResetScreening();
