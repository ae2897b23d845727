#include "screening/config.h"

#include "door/door.h"
#include "door/dropfile.h"
#include "platform/halt.h"
#include "support/fileaccess.h"
#include "support/textfile.h"
#include "term/pipe.h"

ScreeningConfigRecord ScreeningConfig;

namespace {

// A directory line gets its closing "\" when there is room for one.
Text<60> AsDirectory(const Text<60>& line) {
  Text<60> dir = line;
  if (dir.empty() || dir.back() != '\\') dir += '\\';
  return dir;
}

}  // namespace

String ScreeningConfigName() {
  return String(DoorSettings.ConfigBaseName) + LongToText(CallerInfo.NodeNumber) + ".CFG";
}

void ReadScreeningConfig() {
  String name = ScreeningConfigName();
  if (!FileExists(name)) {
    OutPipeLnForSysop(String("|03u|11nable to find |15") + name + "\r\n");
    ErrorChime();
    plat::Halt(4);
  }
  TextFile f;
  AssignText(f, name);
  OpenForReadRetry(f);
  // Lines a short file does not have read as empty.
  String lines[15];
  for (int i = 1; i <= 14; ++i) lines[i] = TextReadLine(f, i <= 8 ? 60 : 255);
  TextClose(f);

  ScreeningConfig = ScreeningConfigRecord{};
  ScreeningConfig.captureFile = lines[5];
  ScreeningConfig.logDir = AsDirectory(lines[7]);
  ScreeningConfig.exitInfoDir = AsDirectory(lines[8]);
  String selector = UpperText(lines[9]);
  ScreeningConfig.numberTemplate = UpperText(lines[10]);
  ScreeningConfig.areaCode = lines[11];
  ScreeningConfig.restrictedLevel = lines[12];
  if (selector.view() == "VOICE") ScreeningConfig.phoneSelector.assign("V");
  if (selector.view() == "DATA") ScreeningConfig.phoneSelector.assign("D");
}

void ResetScreeningConfig() {
  ScreeningConfig = ScreeningConfigRecord{};
}
