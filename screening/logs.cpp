#include "screening/logs.h"

#include "platform/atomic_file.h"
#include "platform/dosfile.h"
#include "screening/config.h"
#include "support/fileaccess.h"
#include "support/textfile.h"

namespace {

String TwoDigits(unsigned n) {
  n %= 100;
  String s;
  s += static_cast<char>('0' + n / 10);
  s += static_cast<char>('0' + n % 10);
  return s;
}

String HeaderRule() {
  String rule = "\xF9-";
  rule += RepeatChar('\xC4', 70);
  rule += "-\xF9";
  return rule;
}

// Makes a missing log with its four header lines. The file comes into being with its header
// already in it, so when two nodes find the log missing at once only one header is written,
// it stands first, and neither node overwrites the other's lines; the loser just appends.
void CreateLog(const String& name, std::string_view title, const String& date) {
  String rule = HeaderRule();
  std::string header;
  header += rule.view();
  header += "\r\n";
  header += (String(title) + date).view();
  header += "\r\n";
  header += rule.view();
  header += "\r\n\r\n";
  int err = plat::DosCreateNewWith(name, header);
  if (err != plat::kDosOk && !plat::DosRefusal().empty()) FileOperationFailed(err, "log creation");
  if (err == plat::kDosAccessDenied && FileExists(name)) return;
  if (err != plat::kDosOk) FileOperationFailed(err, "log creation");
}

// Names come from the drop file and the user record, which the door did not write: a control
// byte among them would reach the sysop's terminal when he reads the log, and a CR LF would
// forge an entry. Each becomes "?"; only a line end of the door's own at the very end stays.
String CleanMessage(std::string_view message) {
  std::string_view ownEnd;
  if (message.size() >= 2 && message.substr(message.size() - 2) == "\r\n") {
    ownEnd = message.substr(message.size() - 2);
    message.remove_suffix(2);
  }
  String clean;
  for (char c : message) {
    auto b = static_cast<unsigned char>(c);
    clean += (b < 0x20 || b == 0x7F) ? '?' : c;
  }
  clean += ownEnd;
  return clean;
}

void AppendEntry(std::string_view fileName, std::string_view title, std::string_view message) {
  String name = String(ScreeningConfig.logDir) + fileName;
  String date = LogDateText(plat::GetDate());
  if (!FileExists(name)) CreateLog(name, title, date);
  TextFile f;
  AssignText(f, name);
  if (!OpenExistingForAppendRetry(f)) {
    // Removed since it was looked for (log rotation): made once more.
    CreateLog(name, title, date);
    OpenForAppendRetry(f);
  }
  String entry = String("> ") + date + " " + LogTimeText(plat::GetTime()) + " KORVAN  " +
                 CleanMessage(message);
  TextWrite(f, entry, true);
  TextClose(f);
}

}  // namespace

String LogDateText(const plat::Date& date) {
  return TwoDigits(date.month) + "-" + TwoDigits(date.day) + "-" + TwoDigits(date.year);
}

String LogTimeText(const plat::TimeOfDay& time) {
  return TwoDigits(time.hour) + ":" + TwoDigits(time.minute) + ":" + TwoDigits(time.second);
}

void LogActivity(std::string_view message) {
  AppendEntry("ACTIVITY.LOG", "  KORVANE Activity Log Created on ", message);
}

void LogCaller(std::string_view message) {
  AppendEntry("CALLERS.LOG", "  KORVANE Callers Log Created on ", message);
}
