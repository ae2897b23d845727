/*
 * Checks how a door gets its settings from the command line and from the config file of its node.
 * SetParameters stores the arguments for ParseCommandLine, which sets the node, the local switch
 * and the drop file path; ReadDoorConfig then uses the node to find the file and takes four lines
 * from it. Both write to the same global records, so the fixtures reset these before each test,
 * and tables whose rows could affect one another reset again. The command line has to be parsed
 * first, because its path stands against the one in the file. Failures leave through a halt, which
 * HaltCode turns into the exit code, with -1 for a normal return.
 */
#include "door/config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/dropfile.h"
#include "door_helpers.h"
#include "fixtures/node_dir.h"
#include "fixtures/reset.h"

namespace {

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetAll(); }
};

// The parameters come without the program name, which SetParameters puts in front of them.
struct CommandLineCase {
  std::vector<std::string> params;
  int node;
  bool localSwitch;
  std::string path;  // DropFilePath afterwards ("" when /P was not given)
};

TEST_F(CommandLineTest, ParametersGiveNodeLocalSwitchAndPath) {
  const std::string forty = "/Pc:\\" + std::string(35, 'd');  // a /P value of 38 characters
  // The node is taken to 8 bits and a zero becomes node 1: /N300 gives 300 - 256 = 44, while /N256
  // gives 0 and therefore 1, just as /N0, /N and /Nx do. When a switch is repeated the last one
  // counts, and words without a prefix or with an unknown letter change nothing.
  const CommandLineCase cases[] = {
      {{}, 1, false, ""},
      {{"/n5"}, 5, false, ""},
      {{"-N5"}, 5, false, ""},
      {{"/N0"}, 1, false, ""},
      {{"/N"}, 1, false, ""},
      {{"/Nx"}, 1, false, ""},
      {{"/N300"}, 44, false, ""},
      {{"/N256"}, 1, false, ""},
      {{"/N2", "/N7"}, 7, false, ""},
      {{"/L"}, 1, true, ""},
      {{"-l"}, 1, true, ""},
      {{"/L", "/N4"}, 4, true, ""},
      {{"DEBUG"}, 1, false, ""},
      {{"/X"}, 1, false, ""},
      {{"/"}, 1, false, ""},
      {{"-"}, 1, false, ""},
      {{"N5", "L"}, 1, false, ""},
      {{"/Pc:\\bbs\\node1"}, 1, false, "C:\\BBS\\NODE1\\"},
      {{"-pd:\\doors\\"}, 1, false, "D:\\DOORS\\"},
      {{"/P"}, 1, false, "\\"},
      {{"/Pa:\\one", "/Pb:\\two"}, 1, false, "B:\\TWO\\"},
      // Up-cased and cut to 35 first, then the value's first 32 characters.
      {{forty}, 1, false, "C:\\" + std::string(29, 'D') + "\\"},
      // The table holds fifteen parameters; the sixteenth is not looked at.
      {{"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "/N9"}, 9, false, ""},
      {{"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "/N9"},
       1,
       false,
       ""},
  };
  for (const CommandLineCase& c : cases) {
    std::string label;
    for (const std::string& p : c.params) label += p + " ";
    SCOPED_TRACE(label);
    ResetDoor();
    // Set to true beforehand so that the check below proves the parser clears it. /L shows up in
    // LocalSwitch alone.
    DoorState.LocalMode = true;
    SetParameters(c.params);
    ParseCommandLine();
    EXPECT_EQ(CallerInfo.NodeNumber, c.node);
    EXPECT_EQ(DoorState.LocalSwitch, c.localSwitch);
    EXPECT_FALSE(DoorState.LocalMode);
    EXPECT_EQ(DoorSettings.DropFilePath.str(), c.path);
    // A bare /P counts as given too: its empty value becomes a path of one backslash, so the flag
    // is set.
    EXPECT_EQ(DropPathFromCommandLine, !c.path.empty());
  }
}

TEST_F(CommandLineTest, HelpScreenExactlyAndExitZero) {
  SetParameters({"/N2", "/?", "/L"});
  // /? ends the program from inside the parser, and HaltCode catches that and hands back the exit
  // code.
  EXPECT_EQ(HaltCode(ParseCommandLine), 0);
  // The switch after /? is never looked at.
  EXPECT_FALSE(DoorState.LocalSwitch);

  const std::vector<std::string> expected = {
      "",
      "[command line help]",
      "",
      " usage: DOOR.EXE [{-/}][command][paramaters]",
      "",
      " note: both \"/\" and \"-\" will work as the command line prefix",
      "",
      " Paramaters:",
      "",
      "   /L               : local mode (no modem i/o)",
      "   /N<node #>       : load node <node #>",
      "   /P<path>         : specify drop file path",
      "   /?               : this help screen",
      "",
  };
  // Rows count from 1, so element i stands on row i + 1. Row drops trailing spaces, so blanks at
  // the end of a line would not show here.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(Row(static_cast<int>(i) + 1), expected[i]) << "row " << i + 1;
  }
  // Fourteen rows were written, each with its line end, which leaves the cursor at the start of
  // row 15.
  EXPECT_EQ(plat::WhereY(), 15);
  EXPECT_EQ(plat::WhereX(), 1);
  // Colours of the pipe-coded lines, and colour 7 for the parameter list.
  EXPECT_EQ(AttrAt(1, 2), 0x08);   // [
  EXPECT_EQ(AttrAt(2, 2), 0x0B);   // c
  EXPECT_EQ(AttrAt(3, 2), 0x03);   // ommand
  EXPECT_EQ(AttrAt(19, 2), 0x08);  // ]
  // Columns count from 1: " usage: " fills 1 to 8, DOOR.EXE 9 to 16, and after a space the "["
  // stands at 18.
  EXPECT_EQ(AttrAt(9, 4), 0x0B);   // DOOR.EXE
  EXPECT_EQ(AttrAt(18, 4), 0x03);  // [
  EXPECT_EQ(AttrAt(19, 4), 0x08);  // {
  EXPECT_EQ(AttrAt(20, 4), 0x0B);  // -/
  EXPECT_EQ(AttrAt(2, 8), 0x07);
  EXPECT_EQ(AttrAt(4, 10), 0x07);
}

class DoorConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetAll(); }
  // A new fixture is built for each test, so no test finds the files of another.
  NodeDir node;
};

// Base name and node number are joined with nothing between them, so NODE1 and node 1 give
// NODE11.CFG. The last row shows the limit of 20 characters: 16 letters, "12" and ".C" fill it and
// the rest of the extension is lost.
TEST_F(DoorConfigTest, NameFromBaseAndNode) {
  struct Case {
    const char* base;
    std::uint8_t node;
    const char* name;
  } cases[] = {
      {"NODE1", 1, "NODE11.CFG"},
      {"KORVA", 3, "KORVA3.CFG"},
      {"KORVA", 255, "KORVA255.CFG"},
      {"ABCDEFGHIJKLMNOP", 12, "ABCDEFGHIJKLMNOP12.C"},
  };
  for (const Case& c : cases) {
    DoorSettings.ConfigBaseName = std::string_view(c.base);
    CallerInfo.NodeNumber = c.node;
    EXPECT_EQ(DoorConfigName().str(), c.name);
  }
}

TEST_F(DoorConfigTest, FourLinesAreStored) {
  // The fifth line is there to show that lines after the fourth do no harm.
  node.WriteLines("KORVA3.CFG", {"2", "C:\\BBS\\NODE3", "Sam Sysop", "The Test BBS", "line 5"});
  DoorSettings.ConfigBaseName = std::string_view("KORVA");
  CallerInfo.NodeNumber = 3;
  EXPECT_EQ(HaltCode(ReadDoorConfig), -1);
  EXPECT_EQ(DoorSettings.DropFileType, 2);
  EXPECT_EQ(DoorSettings.DropFilePath.str(), "C:\\BBS\\NODE3\\");
  EXPECT_EQ(DoorSettings.SysopName.str(), "Sam Sysop");
  EXPECT_EQ(DoorSettings.BbsName.str(), "The Test BBS");
  // An accepted file writes nothing on the screen.
  EXPECT_EQ(Row(1), "");
}

TEST_F(DoorConfigTest, LongLinesAreCut) {
  const std::string path(70, 'p');
  const std::string name(45, 'n');
  // No base name is set in this test, so the one left by the reset applies: NODE1, which makes
  // NODE11.CFG for node 1.
  node.WriteLines("NODE11.CFG", {"1", path, name, name});
  CallerInfo.NodeNumber = 1;
  ReadDoorConfig();
  // Line 2 is read as 60 characters and keeps its backslash, so the drop file is looked for
  // in that directory and not beside it.
  EXPECT_EQ(DoorSettings.DropFilePath.str(), std::string(60, 'p') + "\\");
  // The same 45 characters are cut to 30 for the sysop and to 40 for the BBS, so each field has
  // its own limit.
  EXPECT_EQ(DoorSettings.SysopName.str(), std::string(30, 'n'));
  EXPECT_EQ(DoorSettings.BbsName.str(), std::string(40, 'n'));
}

TEST_F(DoorConfigTest, DirectoryLineGetsOneBackslash) {
  // A backslash is added only where the line does not end in one, and an empty line becomes the
  // root. Letters keep their case, while a path from /P is up-cased.
  const struct {
    const char* line;
    const char* path;
  } cases[] = {
      {"C:\\BBS", "C:\\BBS\\"},
      {"C:\\BBS\\", "C:\\BBS\\"},
      {"", "\\"},
      {"c:\\bbs", "c:\\bbs\\"},
      // 60 characters.
      {"C:\\"
       "PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPP",
       "C:\\"
       "PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPP\\"},
  };
  CallerInfo.NodeNumber = 1;
  // There is no reset between the rows, so every read must replace the path of the row before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    node.WriteLines("NODE11.CFG", {"3", c.line, "Sam", "BBS"});
    ReadDoorConfig();
    EXPECT_EQ(DoorSettings.DropFilePath.str(), c.path);
  }
}

TEST_F(DoorConfigTest, CommandLinePathStandsAgainstLineTwo) {
  node.WriteLines("NODE11.CFG", {"3", "C:\\ELSEWHERE", "Sam", "BBS"});
  SetParameters({"/Pc:\\bbs\\node1"});
  ParseCommandLine();
  ReadDoorConfig();
  EXPECT_EQ(DoorSettings.DropFilePath.str(), "C:\\BBS\\NODE1\\");
}

TEST_F(DoorConfigTest, FourthLineWithoutLineEndCounts) {
  node.WriteLines("NODE11.CFG", {"1", "C:\\BBS", "Sam", "Last BBS"}, false);
  CallerInfo.NodeNumber = 1;
  EXPECT_EQ(HaltCode(ReadDoorConfig), -1);
  EXPECT_EQ(DoorSettings.BbsName.str(), "Last BBS");
}

struct FailureCase {
  const char* label;
  std::string bytes;  // the file's bytes, when it exists
  bool exists;
  int code;
  const char* message;  // row 1 afterwards
  int nameColumn;       // where a file name stands in colour 7 (0: none)
};

TEST_F(DoorConfigTest, FailuresGiveMessageChimeAndCode) {
  // Exit code 1 is kept for a missing file; one that is there but cannot be used gives 2. A Ctrl-Z
  // ends the text, so the "BBS" after it does not count as the fourth line.
  const FailureCase cases[] = {
      {"missing", "", false, 1, "unable to find NODE11.CFG!", 16},
      {"empty", "", true, 2, "not enough lines in .cfg file!  read the docs!", 0},
      {"three lines", "1\r\nC:\\BBS\r\nSam\r\n", true, 2,
       "not enough lines in .cfg file!  read the docs!", 0},
      {"three lines and Ctrl-Z",
       "1\r\nC:\\BBS\r\nSam\r\n\x1A"
       "BBS\r\n",
       true, 2, "not enough lines in .cfg file!  read the docs!", 0},
      {"type 0", "0\r\nC:\\\r\nSam\r\nBBS\r\n", true, 2,
       "invalid drop file type on line 1 of config file!", 0},
      {"type 6", "6\r\nC:\\\r\nSam\r\nBBS\r\n", true, 2,
       "invalid drop file type on line 1 of config file!", 0},
      {"type x", "x\r\nC:\\\r\nSam\r\nBBS\r\n", true, 2,
       "invalid drop file type on line 1 of config file!", 0},
      {"type 3 and a space", "3 \r\nC:\\\r\nSam\r\nBBS\r\n", true, 2,
       "invalid drop file type on line 1 of config file!", 0},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The full reset is needed because screen, cursor and tone are checked for each row and would
    // otherwise still show the failure before.
    ResetAll();
    // Removes the file of the row before, so that a row with exists false finds none wherever it
    // stands in the table.
    std::remove(node.File("NODE11.CFG").c_str());
    if (c.exists) node.WriteBytes("NODE11.CFG", c.bytes);
    CallerInfo.NodeNumber = 1;
    EXPECT_EQ(HaltCode(ReadDoorConfig), c.code);
    EXPECT_EQ(Row(1), c.message);
    EXPECT_EQ(AttrAt(1, 1), 0x03);
    EXPECT_EQ(AttrAt(2, 1), 0x0B);
    // "unable to find " is 15 characters, so the name starts in column 16; NODE11.CFG is 10 long,
    // which puts the "!" in column 26.
    if (c.nameColumn) {
      EXPECT_EQ(AttrAt(c.nameColumn, 1), 0x07);
      EXPECT_EQ(AttrAt(c.nameColumn + 10, 1), 0x0B);  // the "!"
    }
    EXPECT_EQ(plat::WhereY(), 2) << "the message ends with a line end";
    EXPECT_EQ(plat::gConsole.toneMs, 450u) << "the error chime follows";
    EXPECT_EQ(DoorSettings.DropFileType, 0);
  }
}

struct TypeCase {
  const char* line;
  int code;  // -1: accepted
  int type;
};

TEST_F(DoorConfigTest, DropFileTypeLine) {
  // Leading blanks and a plus sign are accepted, a trailing blank is not. The range 1 to 5 is
  // checked on the full number: in 8 bits 257 would be 1 and 260 would be 4, yet both are refused.
  const TypeCase cases[] = {
      {"1", -1, 1}, {"2", -1, 2}, {"3", -1, 3},  {"4", -1, 4},  {"  3", -1, 3}, {"+2", -1, 2},
      {"0", 2, 0},  {"5", -1, 5}, {"6", 2, 0},   {"x", 2, 0},   {"3 ", 2, 0},   {"4 ", 2, 0},
      {"", 2, 0},   {"-1", 2, 0}, {"257", 2, 0}, {"260", 2, 0},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(std::string("line 1 \"") + c.line + "\"");
    // Without this a refused row would still show the type accepted in a row before it, where 0 is
    // expected.
    ResetDoor();
    node.WriteLines("NODE11.CFG", {c.line, "C:\\", "Sam", "BBS"});
    CallerInfo.NodeNumber = 1;
    EXPECT_EQ(HaltCode(ReadDoorConfig), c.code);
    EXPECT_EQ(DoorSettings.DropFileType, c.type);
  }
}

}  // namespace
