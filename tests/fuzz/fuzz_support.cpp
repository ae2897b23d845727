#include "fuzz_support.h"

#include <cstdlib>

#include "platform/console.h"
#include "recording_driver.h"
#include "reset.h"

void FuzzReset() {
  ResetAll();
  InstallRecordingDriver();
}

void CheckConsoleInvariants() {
  const plat::Console& c = plat::gConsole;
  bool ok = c.winLeft >= 1 && c.winTop >= 1 && c.winRight <= plat::kScreenCols &&
            c.winBottom <= plat::kScreenRows && c.winLeft <= c.winRight &&
            c.winTop <= c.winBottom && c.curY >= c.winTop && c.curY <= c.winBottom &&
            c.curX >= c.winLeft && c.curX <= c.winRight + 1;
  if (!ok) std::abort();
}
