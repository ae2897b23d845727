/*
 * Checks how ReadDropFile turns the four kinds of drop file into the global caller record: 1 is
 * VIVID, 2 DORINFO, 3 DOOR.SYS and 4 DOOR32.SYS. A test changes the sample values where it needs
 * to, has them laid out as the lines of one kind, writes the file and compares the fields after
 * the read. The node number must be set before the read, because kinds 1 and 2 have it in their
 * file name. The first three kinds take a short file and leave the rest empty, and run locally
 * when port or rate is 0. DOOR32.SYS needs all eleven lines and leaves the local decision to
 * others. A file that is missing, or a DOOR32.SYS that is too short, halts with code 4.
 */
#include "door/dropfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "door/door.h"
#include "door_helpers.h"
#include "fixtures/node_dir.h"
#include "fixtures/reset.h"

namespace {

class DropFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    // Set after the reset; the tests that write VIVID1.SYS or DORINFO1.DEF rely on it.
    CallerInfo.NodeNumber = 1;
  }
  NodeDir node;
  // The sample caller, new for each test. Inside a loop a changed value stays for the rows that
  // follow, so a row must set all the values it depends on.
  DropValues values;
};

// Path and name are joined as they stand and up-cased, so the path has to bring its closing
// backslash. Kinds 3 and 4 have a fixed name, and the node number plays no part in it.
TEST_F(DropFileTest, NamesForTheThreeKinds) {
  DoorSettings.DropFilePath = std::string_view("c:\\bbs\\");
  CallerInfo.NodeNumber = 12;
  EXPECT_EQ(DropFileName(1).str(), "C:\\BBS\\VIVID12.SYS");
  EXPECT_EQ(DropFileName(2).str(), "C:\\BBS\\DORINFO12.DEF");
  EXPECT_EQ(DropFileName(3).str(), "C:\\BBS\\DOOR.SYS");
  EXPECT_EQ(DropFileName(4).str(), "C:\\BBS\\DOOR32.SYS");
}

TEST_F(DropFileTest, VividFull) {
  node.WriteLines("VIVID1.SYS", VividLines(values));
  ReadDropFile(1);
  EXPECT_EQ(CallerInfo.RecordNumber, 17);
  EXPECT_EQ(CallerInfo.UserName.str(), "Jane Doe");
  EXPECT_EQ(CallerInfo.Alias.str(), "Janey");
  EXPECT_EQ(CallerInfo.City.str(), "Springfield, IL");
  EXPECT_EQ(CallerInfo.TimeLeft, 45);
  EXPECT_EQ(CallerInfo.SecurityLevel, 20);
  EXPECT_EQ(CallerInfo.ComPort, 2);
  EXPECT_EQ(CallerInfo.ConnectRate, 14400);
  EXPECT_EQ(CallerInfo.PortRate, 38400);
  EXPECT_EQ(CallerInfo.Phone.str(), "(555)123-4567");
  EXPECT_EQ(CallerInfo.BirthDate.str(), "04/01/70");
  // This kind has no node line that replaces the number, so the 1 from SetUp is still there.
  EXPECT_EQ(CallerInfo.NodeNumber, 1);
  EXPECT_FALSE(DoorState.LocalMode);
}

TEST_F(DropFileTest, VividOfNineLinesRunsLocally) {
  CallerInfo.NodeNumber = 3;
  node.WriteFirstLines("VIVID3.SYS", VividLines(values), 9);
  ReadDropFile(1);
  EXPECT_EQ(CallerInfo.UserName.str(), "Jane Doe");
  EXPECT_EQ(CallerInfo.SecurityLevel, 20);
  EXPECT_EQ(CallerInfo.ComPort, 0);
  EXPECT_EQ(CallerInfo.ConnectRate, 0);
  EXPECT_EQ(CallerInfo.PortRate, 0);
  EXPECT_TRUE(CallerInfo.Phone.empty());
  EXPECT_TRUE(DoorState.LocalMode);
}

TEST_F(DropFileTest, VividNumbersTakeTheirFieldWidth) {
  // Each number keeps the low bits its field can hold: 65537 - 65536 = 1 for the 16-bit record
  // number and 258 - 256 = 2 for the 8-bit port. The port rate is wider, so 115200 comes through
  // whole.
  values.recordNumber = "65537";
  values.comPort = "258";
  values.portRate = "115200";
  node.WriteLines("VIVID1.SYS", VividLines(values));
  ReadDropFile(1);
  EXPECT_EQ(CallerInfo.RecordNumber, 1);
  EXPECT_EQ(CallerInfo.ComPort, 2);
  EXPECT_EQ(CallerInfo.PortRate, 115200);
}

TEST_F(DropFileTest, DorinfoFull) {
  CallerInfo.NodeNumber = 2;
  values.connectRate = "19200";
  node.WriteLines("DORINFO2.DEF", DorinfoLines(values));
  ReadDropFile(2);
  EXPECT_EQ(CallerInfo.ComPort, 2);
  EXPECT_EQ(CallerInfo.ConnectRate, 19200);
  // The port rate does not follow the connect rate: it is 38400 beside 19200 here and beside 14400
  // in the short file below.
  EXPECT_EQ(CallerInfo.PortRate, 38400);
  EXPECT_EQ(CallerInfo.UserName.str(), "Jane Doe");
  EXPECT_EQ(CallerInfo.City.str(), "Springfield, IL");
  EXPECT_EQ(CallerInfo.SecurityLevel, 20);
  EXPECT_EQ(CallerInfo.TimeLeft, 45);
  // Not supplied by this kind.
  EXPECT_EQ(CallerInfo.RecordNumber, 0);
  EXPECT_TRUE(CallerInfo.Alias.empty());
  EXPECT_TRUE(CallerInfo.Phone.empty());
  EXPECT_TRUE(CallerInfo.BirthDate.empty());
  EXPECT_FALSE(DoorState.LocalMode);
}

TEST_F(DropFileTest, DorinfoShortLeavesTheRestEmpty) {
  // Seven lines reach the first name but not the last, so the name is "Jane" with no blank after
  // it. Port and rate stand before that, which keeps the call from being local.
  node.WriteFirstLines("DORINFO1.DEF", DorinfoLines(values), 7);
  ReadDropFile(2);
  EXPECT_EQ(CallerInfo.ComPort, 2);
  EXPECT_EQ(CallerInfo.ConnectRate, 14400);
  EXPECT_EQ(CallerInfo.UserName.str(), "Jane");
  EXPECT_TRUE(CallerInfo.City.empty());
  EXPECT_EQ(CallerInfo.TimeLeft, 0);
  EXPECT_EQ(CallerInfo.PortRate, 38400);
  EXPECT_FALSE(DoorState.LocalMode);
}

TEST_F(DropFileTest, DorinfoNameJoiningAndCut) {
  const struct {
    const char* first;
    const char* last;
    const char* name;
  } cases[] = {
      {"JANE", "", "JANE"},
      {"JANE", "DOE", "JANE DOE"},
      {"BARTHOLOMEW", "VANDERSCHMIDT-HOLLOWAY", "BARTHOLOMEW VANDERSCHMIDT-HOLL"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCD", "X", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCD"},
      {"", "DOE", " DOE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + "/" + c.last);
    ResetDoor();
    // Comes after the reset so that the name is DORINFO1.DEF whatever the reset leaves in the
    // node.
    CallerInfo.NodeNumber = 1;
    values.firstName = c.first;
    values.lastName = c.last;
    node.WriteLines("DORINFO1.DEF", DorinfoLines(values));
    ReadDropFile(2);
    EXPECT_EQ(CallerInfo.UserName.str(), c.name);
  }
}

TEST_F(DropFileTest, DoorSysOf52Lines) {
  values.nodeNumber = "1";
  node.WriteLines("DOOR.SYS", DoorSysLines(values));
  ReadDropFile(3);
  EXPECT_EQ(CallerInfo.ComPort, 2);
  EXPECT_EQ(CallerInfo.ConnectRate, 14400);
  EXPECT_EQ(CallerInfo.NodeNumber, 1);
  EXPECT_EQ(CallerInfo.PortRate, 38400);
  EXPECT_EQ(CallerInfo.UserName.str(), "Jane Doe");
  EXPECT_EQ(CallerInfo.City.str(), "Springfield, IL");
  EXPECT_EQ(CallerInfo.Phone.str(), "(555)123-4567");
  EXPECT_EQ(CallerInfo.SecurityLevel, 20);
  EXPECT_EQ(CallerInfo.TimeLeft, 45);
  EXPECT_EQ(CallerInfo.RecordNumber, 17);
  EXPECT_EQ(CallerInfo.BirthDate.str(), "04/01/70");
  // This kind supplies no alias, so the field keeps its empty value.
  EXPECT_TRUE(CallerInfo.Alias.empty());
  EXPECT_FALSE(DoorState.LocalMode);
}

// Lines 26 and 32 are read only when the file goes on that far.
TEST_F(DropFileTest, DoorSysLaterLinesByLength) {
  // The lengths stand on both sides of each limit: 25 and 26 lines for the record number, 31 and
  // 32 for the birth date. The time left is there from 19 lines on.
  const struct {
    std::size_t lines;
    int record;
    const char* birth;
  } cases[] = {
      {19, 0, ""}, {20, 0, ""}, {25, 0, ""}, {26, 17, ""}, {31, 17, ""}, {32, 17, "04/01/70"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.lines) + " lines");
    ResetDoor();
    CallerInfo.NodeNumber = 1;
    node.WriteFirstLines("DOOR.SYS", DoorSysLines(values), c.lines);
    // A file that ends early is no error for this kind; the missing fields just stay empty.
    EXPECT_EQ(HaltCode([] { ReadDropFile(3); }), -1);
    EXPECT_EQ(CallerInfo.TimeLeft, 45);
    EXPECT_EQ(CallerInfo.RecordNumber, c.record);
    EXPECT_EQ(CallerInfo.BirthDate.str(), c.birth);
  }
}

TEST_F(DropFileTest, DoorSysShortOfNineteenLines) {
  // Twelve lines take in the phone number but neither the security level nor the time left, which
  // stay 0.
  node.WriteFirstLines("DOOR.SYS", DoorSysLines(values), 12);
  ReadDropFile(3);
  EXPECT_EQ(CallerInfo.Phone.str(), "(555)123-4567");
  EXPECT_EQ(CallerInfo.SecurityLevel, 0);
  EXPECT_EQ(CallerInfo.TimeLeft, 0);
  EXPECT_EQ(CallerInfo.RecordNumber, 0);
}

TEST_F(DropFileTest, DoorSysLineFourReplacesTheNode) {
  // The file has the last word on the node, even when it says 0: unlike /N0 on the command line, a
  // 0 here is not turned into 1. 258 is taken to 8 bits and gives 2, and text that is no number
  // gives 0.
  const struct {
    const char* line;
    int node;
  } cases[] = {{"2", 2}, {"0", 0}, {"258", 2}, {"x", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ResetDoor();
    CallerInfo.NodeNumber = 1;
    values.nodeNumber = c.line;
    node.WriteLines("DOOR.SYS", DoorSysLines(values));
    ReadDropFile(3);
    EXPECT_EQ(CallerInfo.NodeNumber, c.node);
  }
}

TEST_F(DropFileTest, Door32Full) {
  CallerInfo.NodeNumber = 4;
  values.nodeNumber = "3";
  node.WriteLines("DOOR32.SYS", Door32Lines(values));
  ReadDropFile(4);
  EXPECT_EQ(CallerInfo.LineKind, kLineTelnet);
  EXPECT_EQ(CallerInfo.LineHandle, 5);
  // The sample values hold port 2, so a 1 here can only come from the reader itself.
  EXPECT_EQ(CallerInfo.ComPort, 1) << "the line is COM1's";
  EXPECT_EQ(CallerInfo.ConnectRate, 14400);
  EXPECT_EQ(CallerInfo.RecordNumber, 17);
  EXPECT_EQ(CallerInfo.UserName.str(), "Jane Doe");
  EXPECT_EQ(CallerInfo.Alias.str(), "Janey");
  EXPECT_EQ(CallerInfo.SecurityLevel, 20);
  EXPECT_EQ(CallerInfo.TimeLeft, 45);
  EXPECT_EQ(CallerInfo.NodeNumber, 3);
  // Not supplied by this kind.
  EXPECT_EQ(CallerInfo.PortRate, 0);
  EXPECT_TRUE(CallerInfo.City.empty());
  EXPECT_TRUE(CallerInfo.Phone.empty());
  EXPECT_TRUE(CallerInfo.BirthDate.empty());
  EXPECT_FALSE(DoorState.LocalMode);
}

// One line of an otherwise good file is replaced, and the fields list what the whole record must
// then hold, so a change that spills into another field is noticed.
struct Door32Case {
  const char* label;
  std::size_t line;  // 1-based line replaced
  const char* text;
  int lineKind;
  int handle;
  int port;
  int rate;
  int node;
  bool local;
};

// Every line read as the other kinds read theirs: numbers through TextToLong to the field's
// width. The line is always COM1's, and no line makes the call local: which line the call gets
// is decided at start-up from what the descriptors really are.
TEST_F(DropFileTest, Door32LinesAndTheirNumbers) {
  // A number counts only when the whole line is one, apart from blanks in front: "5x" gives
  // descriptor 0 and not 5, and "2 " gives kind 0 and not 2. A kind that is not known is stored as
  // it is. The descriptor has 32 bits, so 70000 and -1 both survive, while 258 as kind or node
  // becomes 2.
  const Door32Case cases[] = {
      {"telnet", 1, "2", 2, 5, 1, 14400, 1, false},
      {"serial", 1, "1", 1, 5, 1, 14400, 1, false},
      {"local", 1, "0", 0, 5, 1, 14400, 1, false},
      {"a kind it does not know", 1, "3", 3, 5, 1, 14400, 1, false},
      {"kind not a number", 1, "telnet", 0, 5, 1, 14400, 1, false},
      {"kind with a trailing blank", 1, "2 ", 0, 5, 1, 14400, 1, false},
      {"kind taken to 8 bits", 1, "258", 2, 5, 1, 14400, 1, false},
      {"kind with leading blanks", 1, "  1", 1, 5, 1, 14400, 1, false},
      {"descriptor 0", 2, "0", 2, 0, 1, 14400, 1, false},
      {"descriptor not a number", 2, "5x", 2, 0, 1, 14400, 1, false},
      {"descriptor negative", 2, "-1", 2, -1, 1, 14400, 1, false},
      {"descriptor in 32 bits", 2, "70000", 2, 70000, 1, 14400, 1, false},
      {"rate 0", 3, "0", 2, 5, 1, 0, 1, false},
      {"rate with a trailing blank", 3, "38400 ", 2, 5, 1, 0, 1, false},
      {"rate 115200", 3, "115200", 2, 5, 1, 115200, 1, false},
      {"node 2", 11, "2", 2, 5, 1, 14400, 2, false},
      {"node 0 stays 0", 11, "0", 2, 5, 1, 14400, 0, false},
      {"node taken to 8 bits", 11, "258", 2, 5, 1, 14400, 2, false},
      {"node not a number", 11, "x", 2, 5, 1, 14400, 0, false},
  };
  for (const Door32Case& c : cases) {
    SCOPED_TRACE(c.label);
    ResetDoor();
    CallerInfo.NodeNumber = 1;
    std::vector<std::string> lines = Door32Lines(values);
    lines[c.line - 1] = c.text;
    node.WriteLines("DOOR32.SYS", lines);
    EXPECT_EQ(HaltCode([] { ReadDropFile(4); }), -1);
    EXPECT_EQ(CallerInfo.LineKind, c.lineKind);
    EXPECT_EQ(CallerInfo.LineHandle, c.handle);
    EXPECT_EQ(CallerInfo.ComPort, c.port);
    EXPECT_EQ(CallerInfo.ConnectRate, c.rate);
    EXPECT_EQ(CallerInfo.NodeNumber, c.node);
    EXPECT_EQ(DoorState.LocalMode, c.local);
    // Checked in every row to show that the replaced line did not shift the ones after it.
    EXPECT_EQ(CallerInfo.UserName.str(), "Jane Doe");
  }
}

TEST_F(DropFileTest, Door32FieldWidths) {
  // Security level and time left are 16 bits without a sign: 65556 - 65536 = 20, and -1 becomes
  // 65535.
  values.recordNumber = "65537";
  values.securityLevel = "65556";
  values.timeLeft = "-1";
  values.firstName = std::string(40, 'N');
  values.alias = std::string(300, 'A');  // longer than a line: still one line
  node.WriteLines("DOOR32.SYS", Door32Lines(values));
  ReadDropFile(4);
  EXPECT_EQ(CallerInfo.RecordNumber, 1);
  EXPECT_EQ(CallerInfo.SecurityLevel, 20);
  EXPECT_EQ(CallerInfo.TimeLeft, 65535);
  EXPECT_EQ(CallerInfo.UserName.str(), std::string(30, 'N'));
  EXPECT_EQ(CallerInfo.Alias.str(), std::string(30, 'A'));
  EXPECT_EQ(CallerInfo.NodeNumber, 1);
}

// Linux BBSes write door32.sys in lower case and with LF line ends; the eleventh line may end
// the file without a line end, and lines after it are not read.
TEST_F(DropFileTest, Door32AsLinuxBbsesWriteIt) {
  const std::vector<std::string> lines = Door32Lines(values);
  // Builds the file's bytes with the given line end. With lastEnd false only the end after the
  // last line is left out.
  auto join = [&](const char* end, bool lastEnd) {
    std::string bytes;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      bytes += lines[i];
      if (lastEnd || i + 1 < lines.size()) bytes += end;
    }
    return bytes;
  };
  const struct {
    const char* label;
    const char* name;
    std::string bytes;
  } cases[] = {
      {"LF only", "DOOR32.SYS", join("\n", true)},
      {"lower-case name", "door32.sys", join("\r\n", true)},
      {"mixed-case name, LF only", "Door32.Sys", join("\n", true)},
      {"no line end after line 11", "DOOR32.SYS", join("\r\n", false)},
      {"more lines after line 11", "DOOR32.SYS", join("\r\n", true) + "9\r\nextra\r\n"},
      {"Ctrl-Z after line 11", "DOOR32.SYS", join("\r\n", true) + "\x1A" + "junk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ResetDoor();
    CallerInfo.NodeNumber = 1;
    // The upper-case file of the first row has to go before another spelling is tried; where the
    // file system tells case apart, it could be found instead.
    std::remove(node.File("DOOR32.SYS").c_str());
    std::remove(node.File(c.name).c_str());
    node.WriteBytes(c.name, c.bytes);
    EXPECT_EQ(HaltCode([] { ReadDropFile(4); }), -1);
    EXPECT_EQ(CallerInfo.LineKind, kLineTelnet);
    EXPECT_EQ(CallerInfo.LineHandle, 5);
    EXPECT_EQ(CallerInfo.ConnectRate, 14400);
    EXPECT_EQ(CallerInfo.UserName.str(), "Jane Doe");
    EXPECT_EQ(CallerInfo.Alias.str(), "Janey");
    EXPECT_EQ(CallerInfo.TimeLeft, 45);
    EXPECT_EQ(CallerInfo.NodeNumber, 1);
    EXPECT_FALSE(DoorState.LocalMode);
  }
}

// The line is opened from the first lines, so a file cut short ends the door before anything
// is sent, with the drop file's exit code and a message that names the file.
TEST_F(DropFileTest, Door32ShortFileEndsWithFour) {
  const std::vector<std::string> lines = Door32Lines(values);
  const struct {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"three lines", "2\r\n5\r\n38400\r\n"},
      {"ten lines",
       [&] {
         std::string b;
         for (std::size_t i = 0; i < 10; ++i) b += lines[i] + "\r\n";
         return b;
       }()},
      {"ten lines and a Ctrl-Z",
       [&] {
         // All eleven lines are in the bytes here, but the Ctrl-Z ends the text before the last,
         // so only ten count.
         std::string b;
         for (std::size_t i = 0; i < 10; ++i) b += lines[i] + "\n";
         return b + "\x1A" + lines[10] + "\n";
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ResetAll();
    CallerInfo.NodeNumber = 1;
    // Must follow ResetAll, which would undo it. The file is written as BBS/door32.sys, yet the
    // message shows BBS\DOOR32.SYS: it gives the name that was looked for, not the one on the
    // disk.
    DoorSettings.DropFilePath = std::string_view("bbs\\");
    node.WriteBytes("BBS/door32.sys", c.bytes);
    EXPECT_EQ(HaltCode([] { ReadDropFile(4); }), 4);
    EXPECT_EQ(Row(1), "not enough lines in BBS\\DOOR32.SYS");
    EXPECT_EQ(AttrAt(1, 1), 0x03);
    EXPECT_EQ(AttrAt(2, 1), 0x0B);
    // "not enough lines in " is 20 characters, so the file name starts in column 21 with its own
    // colour.
    EXPECT_EQ(AttrAt(21, 1), 0x0F);
    EXPECT_EQ(plat::WhereY(), 2);
    EXPECT_EQ(plat::gConsole.toneMs, 450u) << "the error chime follows";
  }
}

struct LocalCase {
  const char* label;
  std::uint8_t kind;
  std::size_t line;  // 1-based line replaced
  const char* text;
  int port;
  int rate;
  bool local;
};

TEST_F(DropFileTest, PortOrRateZeroMeansLocalMode) {
  // One zero is enough, and the other value is still stored: port 0 keeps 14400, rate 0 keeps port
  // 2. A trailing blank makes "2400 " a 0 and the call local in VIVID and DOOR.SYS, while DORINFO
  // takes the rate up to the text after it, so "  9600 BAUD,N,8,1" gives 9600. In "COM0:" the
  // colon is not part of the number.
  const LocalCase cases[] = {
      {"VIVID port 0", 1, 10, "0", 0, 14400, true},
      {"VIVID rate 0", 1, 11, "0", 2, 0, true},
      {"VIVID rate 2400 and a space", 1, 11, "2400 ", 2, 0, true},
      {"DORINFO COM0", 2, 4, "COM0", 0, 14400, true},
      {"DORINFO COMx", 2, 4, "COMx", 0, 14400, true},
      {"DORINFO COM", 2, 4, "COM", 0, 14400, true},
      {"DORINFO 0 BAUD", 2, 5, "0 BAUD,N,8,1", 2, 0, true},
      {"DORINFO rate with spaces", 2, 5, "  9600 BAUD,N,8,1", 2, 9600, false},
      {"DORINFO rate alone", 2, 5, "2400", 2, 2400, false},
      {"DOOR.SYS COM0:", 3, 1, "COM0:", 0, 14400, true},
      {"DOOR.SYS COM1:", 3, 1, "COM1:", 1, 14400, false},
      {"DOOR.SYS rate 0", 3, 2, "0", 2, 0, true},
      {"DOOR.SYS rate 2400 and a space", 3, 2, "2400 ", 2, 0, true},
      {"DOOR.SYS rate with leading spaces", 3, 2, "  2400", 2, 2400, false},
  };
  for (const LocalCase& c : cases) {
    SCOPED_TRACE(c.label);
    ResetDoor();
    CallerInfo.NodeNumber = 1;
    std::vector<std::string> lines = c.kind == 1   ? VividLines(values)
                                     : c.kind == 2 ? DorinfoLines(values)
                                                   : DoorSysLines(values);
    lines[c.line - 1] = c.text;
    // Indexed by kind, which starts at 1, so the first entry is only a filler.
    const char* names[] = {"", "VIVID1.SYS", "DORINFO1.DEF", "DOOR.SYS"};
    node.WriteLines(names[c.kind], lines);
    ReadDropFile(c.kind);
    EXPECT_EQ(CallerInfo.ComPort, c.port);
    EXPECT_EQ(CallerInfo.ConnectRate, c.rate);
    EXPECT_EQ(DoorState.LocalMode, c.local);
  }
}

TEST_F(DropFileTest, OverlongLineCountsAsOneLine) {
  std::vector<std::string> lines = DoorSysLines(values);
  lines[9] = std::string(300, 'N');  // user name
  node.WriteLines("DOOR.SYS", lines);
  ReadDropFile(3);
  EXPECT_EQ(CallerInfo.UserName.str(), std::string(30, 'N'));
  // The city is on the line after the name, so it is right only if what was cut from the 300
  // characters was skipped and not taken as the next line.
  EXPECT_EQ(CallerInfo.City.str(), "Springfield, IL");
  EXPECT_EQ(CallerInfo.TimeLeft, 45);
}

TEST_F(DropFileTest, FileInDirectoryFromPath) {
  // The path is up-cased for the file name, so the file is written under DROP, and the backslash
  // has to work as a directory separator on the host.
  DoorSettings.DropFilePath = std::string_view("drop\\");
  node.WriteLines("DROP/DOOR.SYS", DoorSysLines(values));
  ReadDropFile(3);
  EXPECT_EQ(CallerInfo.UserName.str(), "Jane Doe");
}

TEST_F(DropFileTest, MissingFileNamesItAndEndsWithFour) {
  DoorSettings.DropFilePath = std::string_view("c:\\bbs\\");
  CallerInfo.NodeNumber = 3;
  // No file is written at all. The halt code is the one a short DOOR32.SYS gives, so a caller
  // tells the two apart by the message.
  EXPECT_EQ(HaltCode([] { ReadDropFile(2); }), 4);
  EXPECT_EQ(Row(1), "unable to find C:\\BBS\\DORINFO3.DEF");
  EXPECT_EQ(AttrAt(1, 1), 0x03);
  EXPECT_EQ(AttrAt(2, 1), 0x0B);
  // The name follows the 15 characters of "unable to find " and so starts in column 16.
  EXPECT_EQ(AttrAt(16, 1), 0x0F);
  EXPECT_EQ(plat::WhereY(), 2);
  EXPECT_EQ(plat::gConsole.toneMs, 450u);
}

}  // namespace
