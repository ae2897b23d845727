#include "platform/halt.h"
#include "screening/check.h"
#include "screening/report.h"
#include "screening/run.h"

int main(int argc, char** argv) {
  return plat::RunProgram(WantsCheck(argc, argv)    ? CheckRun
                          : WantsReport(argc, argv) ? ReportRun
                                                    : ScreeningRun,
                          argc, argv);
}
