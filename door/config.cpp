// The command line (node, local switch, drop-file directory, help) and the framework's four
// lines of the per-node configuration file.
#include "door/config.h"

#include "door/door.h"
#include "door/dropfile.h"
#include "door/dropkinds.h"
#include "platform/console.h"
#include "platform/fossil/driver.h"
#include "platform/halt.h"
#include "platform/reset.h"
#include "support/fileaccess.h"
#include "support/textfile.h"

namespace {

// Bounds both the array and the loops in ParseCommandLine: with 20 arguments, count becomes 15 and
// the last five are never looked at.
constexpr int kParameterTable = 15;

}  // namespace

// Has to run before DoorConfigName and ReadDoorConfig, which build on the node number and the /P
// flag set here. /L sets LocalSwitch alone; LocalMode is still false on return.
void ParseCommandLine() {
  DoorState.LocalSwitch = false;
  DoorState.LocalMode = false;
  DropPathFromCommandLine = false;

  // The parameter table holds 15 entries; parameters after the fifteenth are ignored.
  Text<35> parameters[kParameterTable];
  int count = CommandLineCount() < kParameterTable ? CommandLineCount() : kParameterTable;
  // Upper-casing lets the switches match in either case; arguments count from 1, the table from 0.
  for (int i = 0; i < count; ++i) parameters[i] = UpperText(CommandLineArgument(i + 1));

  CallerInfo.NodeNumber = 1;
  for (int i = 0; i < count; ++i) {
    std::string_view p = parameters[i].view();
    if (p.size() >= 2 && (p[0] == '/' || p[0] == '-')) {
      std::string_view value = p.substr(2);
      switch (p[1]) {
        case 'L':
          DoorState.LocalSwitch = true;
          break;
        case 'N':
          // Only the low byte is kept: /N257 selects node 1, and /N256 gives 0, which the check at
          // the end of the loop turns into 1.
          CallerInfo.NodeNumber = static_cast<std::uint8_t>(TextToLong(value) & 0xFF);
          break;
        case 'P':
          DoorSettings.DropFilePath = value.substr(0, 32);
          DropPathFromCommandLine = true;
          break;
        case '?':
          // Needs no break, because ShowCommandHelp never returns.
          ShowCommandHelp();
        case '-':
          // The two long options every Linux program answers; any other stays ignored.
          if (value == "HELP") ShowCommandHelp();
          if (value == "VERSION") ShowVersion();
          // The caller's line as the BBS's door command line names it, in its own case and
          // length: --line=connect:127.0.0.1:PORT.
          if (value.substr(0, 5) == "LINE=") {
            // The upper-cased copy only recognises the option. The 7 skips "--LINE=", which the
            // match has already shown to be there, so substr stays in range.
            plat::FossilDriverSetSysopLine(std::string(CommandLineArgument(i + 1).substr(7)));
          }
          break;
        default:
          break;
      }
    }
    if (CallerInfo.NodeNumber == 0) CallerInfo.NodeNumber = 1;
  }

  // Done once after the loop, so with several /P switches the last one counts. DropFileName
  // appends the file name directly and relies on this separator.
  if (DropPathFromCommandLine) DoorSettings.DropFilePath = WithBackslash(DoorSettings.DropFilePath);
}

void ShowCommandHelp() {
  ConsoleWritePipe("\r\n");
  ConsoleWritePipe("|08[|11c|03ommand |11l|03ine |11h|03elp|08]\r\n");
  ConsoleWritePipe("\r\n");
  ConsoleWritePipe(
      " |07usage: |11DOOR.EXE |03[|08{|11-/|08}|03][|11command|03][|11paramaters|03]\r\n");
  ConsoleWritePipe("\r\n");
  ConsoleWritePipe(" |07note: both \"/\" and \"-\" will work as the command line prefix\r\n");
  ConsoleWritePipe("\r\n");
  plat::TextColor(7);
  ConsoleWritePipe(" Paramaters:\r\n");
  ConsoleWritePipe("\r\n");
  ConsoleWritePipe("   /L               : local mode (no modem i/o)\r\n");
  ConsoleWritePipe("   /N<node #>       : load node <node #>\r\n");
  ConsoleWritePipe("   /P<path>         : specify drop file path\r\n");
  ConsoleWritePipe("   /?               : this help screen\r\n");
  ConsoleWritePipe("\r\n");
  plat::Halt(kExitNormal);
}

// Ends the program in the middle of parsing: "--version --help" prints the version alone.
void ShowVersion() {
  ConsoleWritePipe(String("KORVANE ") + KORVANE_VERSION + "\r\n");
  plat::Halt(kExitNormal);
}

// Base name DOOR and node 2 give DOOR2.CFG. Some drop file readers replace NodeNumber, so a later
// call can give another name.
Text<20> DoorConfigName() {
  return String(DoorSettings.ConfigBaseName) + LongToText(CallerInfo.NodeNumber) + ".CFG";
}

void ReadDoorConfig() {
  const Text<20> name = DoorConfigName();
  if (!FileExists(name)) {
    StartupFailure(String("|03u|11nable to find |07") + name.view() + "|11!\r\n", kExitNoConfig,
                   FailureShown::kConsole);
  }

  TextFile f;
  AssignText(f, name);
  OpenForReadRetry(f);
  Text<60> lines[4];
  for (int i = 0; i < 4; ++i) {
    if (TextEof(f)) {
      // StartupFailure does not return, so the file is closed first. An empty line still counts as
      // one; a file of three lines fails at i = 3.
      TextClose(f);
      StartupFailure("|03n|11ot enough lines in .cfg file!  read the docs!\r\n", kExitBadConfig,
                     FailureShown::kConsole);
    }
    lines[i] = TextReadLine(f);
  }
  TextClose(f);

  const std::int32_t kind = TextToLong(lines[0]);
  if (FindDropKind(kind) == nullptr) {
    StartupFailure("|03i|11nvalid drop file type on line 1 of config file!\r\n", kExitBadConfig,
                   FailureShown::kConsole);
  }

  // Settings are stored only once all four lines are read and the kind is known.
  DoorSettings.DropFileType = static_cast<std::uint8_t>(kind);
  if (!DropPathFromCommandLine) DoorSettings.DropFilePath = WithBackslash(lines[1]);
  DoorSettings.SysopName = lines[2];
  DoorSettings.BbsName = lines[3];
}
