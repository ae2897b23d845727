#include "screening/config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "door/config.h"
#include "door/door.h"
#include "door/dropfile.h"
#include "halt_code.h"
#include "platform/console.h"
#include "platform/halt.h"
#include "recording_driver.h"
#include "reset.h"
#include "screening_node.h"

namespace {

// The console's text from the top, its rows joined as the lines wrapped, until an empty row.
std::string ConsoleText() {
  std::string text;
  for (int y = 1; y <= 24 && plat::RowText(y) != std::string(80, ' '); ++y)
    text += plat::RowText(y);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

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

// A restricted level that is no number stores level 0 while the log and the comment show the
// line as written; the sysop is told so on the console (the caller sees nothing of it).
TEST_F(ScreeningConfigTest, RestrictedLevelThatIsNoNumberIsToldOnTheConsole) {
  const struct {
    const char* line;
    bool number;
  } cases[] = {
      {"5", true},
      {" 5", true},
      {"0", true},
      {"-5", true},
      {"$10", true},
      {"65535", true},
      {"5 ", false},
      {"", false},
      {"five", false},
      {"5x", false},
      {"$", false},
      {"- 5", false},
      {"99999999999", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.line + "\"");
    EXPECT_EQ(RestrictedLevelIsNumber(c.line), c.number);
    plat::ConsoleReset();
    gRecorder.sent.clear();
    Read({"CID.TXT", "", "L", "E", "VOICE", "999-9999", "222", c.line});
    WarnOfConfigProblems();
    const std::string warning = std::string("KORVA1.CFG line 12: \"") + c.line +
                                "\" is not a number; restricted callers get level 0";
    EXPECT_EQ(ConsoleText(), c.number ? "" : warning);
    EXPECT_EQ(gRecorder.sent, "");
    EXPECT_EQ(ScreeningConfig.restrictedLevel.str(), c.line);
  }
}

// The screening reads the file again after the framework's read: a line changed in between
// counts, and a file removed in between ends the run with exit code 4.
TEST_F(ScreeningConfigTest, TheFileIsReadAgainAfterTheFrameworksRead) {
  ConfigLines before, after;
  before.more = {"CID.TXT", "", "L", "E", "VOICE", "999-9999", "222", "5"};
  after.more = {"CID.TXT", "", "L", "E", "VOICE", "999-9999", "222", "9"};
  node.WriteConfig("KORVA1.CFG", before);
  ReadDoorConfig();
  node.WriteConfig("KORVA1.CFG", after);
  ReadScreeningConfig();
  EXPECT_EQ(ScreeningConfig.restrictedLevel.str(), "9");

  ReadDoorConfig();
  ASSERT_EQ(std::remove((node.Path() + "/KORVA1.CFG").c_str()), 0);
  EXPECT_EQ(HaltCode(ReadScreeningConfig), 4);
}

// The NAME=value lines after line 14 go through the settings' table; with no setting known
// yet, every one is a problem that the console is told of, with its line number, and the
// fixed lines read as before.
TEST_F(ScreeningConfigTest, OptionLinesAfterLineFourteenAreReadToTheEnd) {
  Read({"CID.TXT", "", "L", "E", "VOICE", "999-9999", "222", "5", "", "", "; a comment", "",
        "NOSUCH=1", "junk"});
  EXPECT_EQ(ScreeningConfig.restrictedLevel.str(), "5");
  ASSERT_EQ(ScreeningConfig.optionProblems.size(), 2u);
  EXPECT_EQ(ScreeningConfig.optionProblems[0].line, 17);
  EXPECT_EQ(ScreeningConfig.optionProblems[1].line, 18);
  plat::ConsoleReset();
  WarnOfConfigProblems();
  auto row = [](int y) {
    std::string text = plat::RowText(y);
    return text.erase(text.find_last_not_of(' ') + 1);
  };
  EXPECT_EQ(row(1), "KORVA1.CFG line 17: unknown setting \"NOSUCH\"; the line is ignored");
  EXPECT_EQ(row(2), "KORVA1.CFG line 18: \"junk\" is no NAME=value setting; the line is ignored");
}

// A drop file that names another node leads to that node's file, read from the disk.
TEST_F(ScreeningConfigTest, AnotherNodeAfterTheFrameworksReadHasItsOwnFileRead) {
  ConfigLines one, two;
  one.more = {"ONE.TXT"};
  two.more = {"TWO.TXT"};
  node.WriteConfig("KORVA1.CFG", one);
  ReadDoorConfig();
  CallerInfo.NodeNumber = 2;
  EXPECT_EQ(HaltCode(ReadScreeningConfig), 4) << "KORVA2.CFG is not there";
  node.WriteConfig("KORVA2.CFG", two);
  ReadScreeningConfig();
  EXPECT_EQ(ScreeningConfig.captureFile.str(), "TWO.TXT");
}

TEST_F(ScreeningConfigTest, NodeNumberChoosesTheFileWithoutLeadingZeros) {
  CallerInfo.NodeNumber = 12;
  Read({"TWELVE.TXT"}, "KORVA12.CFG");
  EXPECT_EQ(ScreeningConfig.captureFile.str(), "TWELVE.TXT");
}

TEST_F(ScreeningConfigTest, MissingFileIsReportedToBothSidesAndEndsWithFour) {
  EXPECT_EQ(HaltCode(ReadScreeningConfig), 4);
  EXPECT_EQ(StripAnsi(gRecorder.sent), "unable to find KORVA1.CFG\r\n\r\n");
  EXPECT_GT(plat::gConsole.toneMs, 0u);  // the error chime
}

}  // namespace
