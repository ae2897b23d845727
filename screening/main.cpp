#include "platform/halt.h"
#include "screening/run.h"

int main(int argc, char** argv) { return plat::RunProgram(ScreeningRun, argc, argv); }
