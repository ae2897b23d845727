#include "screening/config.h"

#include <gtest/gtest.h>

#include "door/door.h"
#include "door/dropfile.h"
#include "platform/console.h"
#include "platform/halt.h"
#include "recording_driver.h"
#include "reset.h"
#include "screening_node.h"

namespace {

class ScreeningConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    InstallRecordingDriver();
    DoorSettings.ConfigBaseName.assign("KORVA");
    CallerInfo.NodeNumber = 1;
  }
  // Writes KORVA<node>.CFG with four framework lines and the given screening lines, then reads.
  void Read(const std::vector<std::string>& screeningLines, std::string_view name = "KORVA1.CFG") {
    ConfigLines cfg;
    cfg.more = screeningLines;
    node.WriteConfig(name, cfg);
    ReadScreeningConfig();
  }
  NodeDir node;
};

TEST_F(ScreeningConfigTest, TakesEachLineIntoItsField) {
  Read({"C:\\CID\\CALLER.TXT", "ignored", "C:\\LOGS", "D:\\BBS\\", "voice", "999-aaa-9999", "ab1",
        " 5 ", "x", "y"});
  EXPECT_EQ(ScreeningConfig.captureFile.str(), "C:\\CID\\CALLER.TXT");
  EXPECT_EQ(ScreeningConfig.logDir.str(), "C:\\LOGS\\");
  EXPECT_EQ(ScreeningConfig.exitInfoDir.str(), "D:\\BBS\\");
  EXPECT_EQ(ScreeningConfig.phoneSelector.str(), "V");
  EXPECT_EQ(ScreeningConfig.numberTemplate.str(), "999-AAA-9999");
  EXPECT_EQ(ScreeningConfig.areaCode.str(), "ab1");
  EXPECT_EQ(ScreeningConfig.restrictedLevel.str(), " 5 ");
}

// A directory line of the full 60 characters keeps its separator too, so the files are
// written in that directory and not beside it as "...DDDACTIVITY.LOG".
TEST_F(ScreeningConfigTest, DirectoryLinesAlwaysGetTheirBackslash) {
  const std::string sixty(60, 'D');
  const struct {
    std::string line, dir;
  } cases[] = {
      {"", "\\"},
      {"LOGS", "LOGS\\"},
      {"LOGS\\", "LOGS\\"},
      {std::string(59, 'D'), std::string(59, 'D') + "\\"},
      {sixty, sixty + "\\"},
      {sixty + "EXTRA", sixty + "\\"},
      {std::string(59, 'D') + "\\", std::string(59, 'D') + "\\"},
  };
  for (const auto& c : cases) {
    Read({"CID.TXT", "", c.line, c.line});
    EXPECT_EQ(ScreeningConfig.logDir.str(), c.dir) << c.line;
    EXPECT_EQ(ScreeningConfig.exitInfoDir.str(), c.dir) << c.line;
  }
}

TEST_F(ScreeningConfigTest, PhoneSelectorComparesTheWholeLineUpperCased) {
  const struct {
    const char* line;
    const char* selector;
  } cases[] = {
      {"VOICE", "V"}, {"voice", "V"}, {"Voice", "V"}, {"DATA", "D"}, {"data", "D"},
      {"VOICE ", ""}, {" DATA", ""},  {"V", ""},      {"", ""},      {"BOTH", ""},
  };
  for (const auto& c : cases) {
    Read({"CID.TXT", "", "L", "E", c.line});
    EXPECT_EQ(ScreeningConfig.phoneSelector.str(), c.selector) << '"' << c.line << '"';
  }
}

TEST_F(ScreeningConfigTest, TemplateIsUpperCasedAndCutTo15) {
  Read({"CID.TXT", "", "L", "E", "VOICE", "abc-def-ghij-klmnop"});
  EXPECT_EQ(ScreeningConfig.numberTemplate.str(), "ABC-DEF-GHIJ-KL");
}

TEST_F(ScreeningConfigTest, LongLinesAreCutAndTheirRestSkipped) {
  // A 70-character capture path keeps 60; line 6 is still the next line.
  Read({std::string(70, 'C'), "", "LOGS", "BBS", std::string(300, 'V')});
  EXPECT_EQ(ScreeningConfig.captureFile.str(), std::string(60, 'C'));
  EXPECT_EQ(ScreeningConfig.logDir.str(), "LOGS\\");
  EXPECT_EQ(ScreeningConfig.exitInfoDir.str(), "BBS\\");
  EXPECT_EQ(ScreeningConfig.phoneSelector.str(), "");
}

TEST_F(ScreeningConfigTest, ShortFileLeavesTheMissingLinesEmpty) {
  Read({"CID.TXT"});
  EXPECT_EQ(ScreeningConfig.captureFile.str(), "CID.TXT");
  EXPECT_EQ(ScreeningConfig.logDir.str(), "\\");
  EXPECT_EQ(ScreeningConfig.exitInfoDir.str(), "\\");
  EXPECT_EQ(ScreeningConfig.phoneSelector.str(), "");
  EXPECT_EQ(ScreeningConfig.numberTemplate.str(), "");
  EXPECT_EQ(ScreeningConfig.restrictedLevel.str(), "");
}

TEST_F(ScreeningConfigTest, NodeNumberChoosesTheFileWithoutLeadingZeros) {
  CallerInfo.NodeNumber = 12;
  Read({"TWELVE.TXT"}, "KORVA12.CFG");
  EXPECT_EQ(ScreeningConfig.captureFile.str(), "TWELVE.TXT");
}

TEST_F(ScreeningConfigTest, MissingFileIsReportedToBothSidesAndEndsWithFour) {
  int code = -1;
  try {
    ReadScreeningConfig();
  } catch (const plat::HaltRequest& halt) {
    code = halt.code;
  }
  EXPECT_EQ(code, 4);
  EXPECT_EQ(StripAnsi(gRecorder.sent), "unable to find KORVA1.CFG\r\n\r\n");
  EXPECT_GT(plat::gConsole.toneMs, 0u);  // the error chime
}

}  // namespace
