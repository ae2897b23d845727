// The screening run: the program's main sequence.
#pragma once

// The whole run from the framework's defaults to the exit code; the body of RunProgram.
int ScreeningRun(int argc, char** argv);

// Tests: the screening's records (configuration, state, record image) back to program start.
void ResetScreening();
