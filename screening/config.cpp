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
    OutPipeLn(String("|03u|11nable to find |15") + name + "\r\n");
    ErrorChime();
    plat::Halt(4);
  }
  TextFile f;
  AssignText(f, name);
  OpenForReadRetry(f);
  ScreeningConfig = ReadScreeningLines(f);
  TextClose(f);
}

ScreeningConfigRecord ReadScreeningLines(TextFile& f) {
  // Lines a short file does not have read as empty.
  String lines[15];
  for (int i = 1; i <= 14; ++i) lines[i] = TextReadLine(f, i <= 8 ? 60 : 255);

  ScreeningConfigRecord config;
  config.captureFile = lines[5];
  config.logDir = AsDirectory(lines[7]);
  config.exitInfoDir = AsDirectory(lines[8]);
  String selector = UpperText(lines[9]);
  config.numberTemplate = UpperText(lines[10]);
  config.areaCode = lines[11];
  config.restrictedLevel = lines[12];
  if (selector.view() == "VOICE") config.phoneSelector.assign("V");
  if (selector.view() == "DATA") config.phoneSelector.assign("D");
  return config;
}

void ResetScreeningConfig() {
  ScreeningConfig = ScreeningConfigRecord{};
}
