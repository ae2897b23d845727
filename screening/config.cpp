#include "screening/config.h"

#include <string>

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

bool RestrictedLevelReadsAsNumber(std::string_view level) {
  if (TextToLong(level) != 0) return true;
  // 0 also stands for no number at all. A text that spells 0 reads as 1 with its last 0 made
  // a 1 ("0", " -0", "$00"); any other text still reads as 0 then.
  const std::size_t zero = level.rfind('0');
  if (zero == std::string_view::npos) return false;
  std::string one(level);
  one[zero] = '1';
  return TextToLong(one) != 0;
}

void ResetScreeningConfig() {
  ScreeningConfig = ScreeningConfigRecord{};
}
