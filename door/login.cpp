// The local login: the sysop's name at the console in place of a drop file.
#include "door/login.h"

#include "door/door.h"
#include "door/dropfile.h"
#include "platform/console.h"
#include "platform/keyboard.h"

namespace {

// Two characters, 74 and two more make 78 columns, short of the 80-column edge.
void WriteRule() {
  ConsoleWritePipe(String("|08\xF9-") + RepeatChar('\xC4', 74).view() + "-\xF9\r\n");
}

}  // namespace

// Runs where StartDoor would otherwise call ReadDropFile; NodeNumber and SecurityLevel keep the
// values they had.
void LocalLogin() {
  plat::ClearWindow();
  WriteRule();
  ConsoleWritePipe("  |07l|15ocal |07l|15ogin\r\n");
  WriteRule();
  ConsoleWritePipe("\r\n");
  ConsoleWritePipe(String("|15e|07nter |15y|07our |15n|07ame |08(|07or <enter> for |15") +
                   DoorSettings.SysopName.view() + "|08\r\n");
  ConsoleWritePipe(":|07");

  const std::string line = plat::ReadLine(255);
  if (line.empty()) {
    CallerInfo.UserName = DoorSettings.SysopName;
  } else {
    CallerInfo.UserName = line;
  }
  CallerInfo.RecordNumber = 1;
  CallerInfo.Alias.assign("SysOp");
  CallerInfo.City.assign("Somewhere");
  // Minutes from DoorState.StartTime, so CheckTimeLimits ends even a local session after 16 hours
  // 39 minutes.
  CallerInfo.TimeLeft = 999;
  CallerInfo.ComPort = 0;
  CallerInfo.ConnectRate = 0;
  CallerInfo.PortRate = 0;
  CallerInfo.Phone.assign("(000)000-0000");
  CallerInfo.BirthDate.assign("01/01/80");
  // The zero port and rate above bypass StorePort and StoreConnectRate, so the flag is set here;
  // it makes StartDoor skip OpenSerialPort.
  DoorState.LocalMode = true;
}
