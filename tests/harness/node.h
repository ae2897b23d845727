// A BBS node directory written from readable values: the door's configuration, the drop file
// of any kind, the caller-ID capture, the user record, the sysop's three lists and the screens.
// Each test layer keeps its own values and layout and writes them with WriteNode.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harness {

// The caller and connection as the BBS would write them, each as the text of its line, so a
// test can write "2400 " or "x" where a number is expected.
struct DropValues {
  std::string recordNumber = "17";
  std::string firstName = "Jane";
  std::string lastName = "Doe";
  std::string alias = "Janey";
  std::string city = "Springfield, IL";
  std::string timeLeft = "45";
  std::string securityLevel = "20";
  std::string comPort = "2";  // the number; DORINFO writes COM2, DOOR.SYS COM2:
  std::string connectRate = "14400";
  std::string portRate = "38400";
  std::string nodeNumber = "1";  // DOOR.SYS line 4
  std::string phone = "(555)123-4567";
  std::string birthDate = "04/01/70";
  std::string lineKind = "2";             // DOOR32.SYS line 1: 0 local, 1 serial, 2 telnet
  std::string lineHandle = "5";           // DOOR32.SYS line 2: the line's descriptor
  std::string software = "Test BBS 1.0";  // DOOR32.SYS line 4, BBSDEV.DRP line 14
  // BBSDEV.DRP: the channel and its parameter (lines 2, 3), the log-off time (11, RFC 3339 in
  // UTC; empty: no limit), the character set (12), the access level (17), the terminal's size.
  std::string channel = "socket";
  std::string logoff;
  std::string charset = "IBM437";
  std::string access = "20";
  std::string columns = "80";
  std::string rows = "25";
  // The whole name as VIVID and DOOR.SYS write it.
  std::string UserName() const;
};

// The lines of each kind, in order; tests cut or change them before writing.
std::vector<std::string> VividLines(const DropValues& v);    // 14 lines
std::vector<std::string> DorinfoLines(const DropValues& v);  // 12 lines
std::vector<std::string> DoorSysLines(const DropValues& v);  // 52 lines
std::vector<std::string> Door32Lines(const DropValues& v);   // 11 lines
std::vector<std::string> BbsdevLines(const DropValues& v);   // 19 lines

// The four framework lines of a configuration file, and the application's lines after them.
struct ConfigLines {
  std::string dropFileType = "3";
  std::string dropFilePath = ".";  // the node directory itself
  std::string sysopName = "Sam Sysop";
  std::string bbsName = "The Test BBS";
  std::vector<std::string> more;
  std::vector<std::string> Lines() const;
};

// Lines 5 to 14 of KORVA<node>.CFG, as text.
struct ScreeningLines {
  std::string captureFile = "CID\\CALLERID.TXT";
  std::string unused6 = "not used";
  std::string logDir = "LOGS";
  std::string exitInfoDir = "BBS\\";
  std::string phoneSelector = "VOICE";
  std::string numberTemplate = "999-999-9999";
  std::string areaCode = "222";
  std::string restrictedLevel = "5";
  std::string unused13 = "not used";
  std::string unused14 = "not used";
  std::vector<std::string> options;  // NAME=value lines after line 14
  std::vector<std::string> Lines() const;
};

// The capture file's line for a captured number (the text after "NMBR = ").
std::string CaptureLine(std::string_view number);

// The five screens a screening may show.
inline constexpr const char* kScreenFiles[] = {"PRIVATE.ANS", "NOCID.ANS", "BADNUMB.ANS",
                                               "BADNAME.ANS", "CIDNOTOK.ANS"};
// The text each marker screen shows, so a test can find it in what the caller received.
std::string ScreenMarker(std::string_view screenFile);
// Every screen as a short coloured marker.
std::vector<std::pair<std::string, std::string>> MarkerScreens();

// What WriteNode puts in a node directory; names are relative to it. A part left empty (or
// without a value) is not written.
struct NodeFiles {
  std::string configName = "KORVA1.CFG";
  std::vector<std::string> config;  // every line
  std::string dropName = "DOOR.SYS";
  std::vector<std::string> drop;
  std::string dropLineEnd = "\r\n";
  std::string captureName = "CALLERID.TXT";
  std::optional<std::string> capture;  // the number after "NMBR = "
  std::string recordName = "EXITINFO.BBS";
  std::optional<std::string> record;  // the image
  bool lists = true;                  // VIPUSER.LST, BADNAMES.LST and NUMBERS.BAD
  std::vector<std::string> vip, badNames, badNumbers;
  std::vector<std::pair<std::string, std::string>> screens;  // name, bytes
  std::vector<std::string> directories;                      // made empty, e.g. the logs'
};
// Writes the files, making the directories on the way; throws when one cannot be written.
void WriteNode(const std::string& dir, const NodeFiles& files);

// The lines joined, each ending in lineEnd.
std::string JoinLines(const std::vector<std::string>& lines, std::string_view lineEnd = "\r\n");
// What the file at path holds; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Writes bytes to path, making the directories on the way; throws when it cannot.
void WriteFile(const std::string& path, std::string_view bytes);
// A fresh directory named prefix and six random characters, e.g. "/tmp/node" gives
// "/tmp/node-a1B2c3"; throws when none can be made.
std::string MakeTempDir(const std::string& prefix);
// Removes the tree at path, whatever it holds; nothing when it is not there.
void RemoveTree(const std::string& path);

}  // namespace harness
