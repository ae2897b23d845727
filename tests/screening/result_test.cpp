#include "screening/result.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "door/dropfile.h"
#include "reset.h"
#include "screening/state.h"
#include "tempdir.h"

namespace {

// What bash makes of the result file when a wrapper script sources it.
std::string SourcedByBash(const TempDir& dir, const std::string& names) {
  const std::string command =
      "bash -c '. \"$0\"; printf \"%s|\" " + names + "' " + dir.File("KORVA1.RES") + " 2>&1";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

// A name with a shell's quote, substitution and expansion characters in it comes back from
// the file as it stands: nothing in it is run or expanded.
TEST(ResultFile, AShellReadsEveryValueAsItStands) {
  ResetAll();
  TempDir dir;
  CallerInfo.NodeNumber = 3;
  CallerInfo.UserName.assign("O'Brien $(touch x) `y` $HOME");
  CallerInfo.SecurityLevel = 30;
  NoteCaptureClass(CaptureResult::kNumber);
  ScreeningState.capturedNumber = "222-555-1234";
  ScreeningState.oldLevelText = "30";
  ScreeningState.recordLevel = 5;
  dir.Write("KORVA1.RES", ResultFileText(OutcomeKind::kRestricted, "", 12));
  EXPECT_EQ(SourcedByBash(dir,
                          "\"$KORVANE_NODE\" \"$KORVANE_CALLER\" \"$KORVANE_NUMBER\" "
                          "\"$KORVANE_CLASS\" \"$KORVANE_OUTCOME\" \"$KORVANE_LEVEL_BEFORE\" "
                          "\"$KORVANE_LEVEL_AFTER\" \"$KORVANE_DROPPED\" "
                          "\"$KORVANE_DROPPED_BY\" \"$KORVANE_EXIT_CODE\""),
            "3|O'Brien $(touch x) `y` $HOME|222-555-1234|number|restricted|30|5|no||12|");
}

// A run that ended before the record was read tells the drop file's level both times, and a
// capture that was never read no class.
TEST(ResultFile, LevelsAndClassBeforeTheRecord) {
  ResetAll();
  CallerInfo.SecurityLevel = 40;
  const std::string text = ResultFileText(OutcomeKind::kCarrierLost, "", 10);
  EXPECT_NE(text.find("KORVANE_CLASS=unknown\n"), std::string::npos) << text;
  EXPECT_NE(text.find("KORVANE_LEVEL_BEFORE=40\nKORVANE_LEVEL_AFTER=40\n"), std::string::npos)
      << text;
}

}  // namespace
