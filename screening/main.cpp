/*
 * Picks one of four programs from the command line and has plat::RunProgram run it; the first test
 * that holds wins, and the screening is the default.
 */
#include "platform/halt.h"
#include "screening/check.h"
#include "screening/numbers.h"
#include "screening/report.h"
#include "screening/run.h"

int main(int argc, char** argv) {
  return plat::RunProgram(WantsCheck(argc, argv)     ? CheckRun
                          : WantsNumbers(argc, argv) ? NumbersRun
                          : WantsReport(argc, argv)  ? ReportRun
                                                     : ScreeningRun,
                          argc, argv);
}
