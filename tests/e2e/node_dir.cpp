/*
 * Fills a fresh temporary directory with what a door run starts from, and reads back what the run
 * left there. The public members of NodeDir are the state: a test changes them first, since a
 * later change reaches the disk only with another write. WriteFiles, WriteDoor32 and WriteBbsdev
 * each gather a harness::NodeFiles, with ConfigLines giving the configuration, and hand it to
 * harness::WriteNode. ParseRecord turns the bytes of a record image back into values a test can
 * compare.
 */
#include "node_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "harness/node.h"

namespace e2e {
namespace {

// Joined to literals as std::string{kEsc}: a bare char plus a literal would be pointer arithmetic,
// not a longer string.
constexpr char kEsc = '\x1b';

// A text field as the door reads it: never more than the field's room.
std::string GetString(std::string_view image, RecordField field) {
  return harness::RecordText(image, field.offset).substr(0, field.capacity);
}

// A sysop's screen: a box in CP437 drawn with colour sequences, relative and absolute moves,
// a saved and restored cursor, a cleared line end on a coloured background, and pipe codes.
std::string AnsScreen(std::string_view title, std::string_view body) {
  std::string s;
  s += std::string{kEsc} + "[0;1;37;44m";
  s += "\xDA" + std::string(40, '\xC4') + "\xBF\r\n";
  std::string padded = " " + std::string(title);
  // Both pads and cuts, so the right border stays in line with the 40 dashes: a title over 39
  // characters loses its end.
  padded.resize(40, ' ');
  s += "\xB3" + std::string{kEsc} + "[33m" + padded + std::string{kEsc} + "[37m\xB3\r\n";
  s += "\xC0" + std::string(40, '\xC4') + "\xD9";
  s += std::string{kEsc} + "[0m\r\n\r\n";
  // The cursor is saved before the jump to row 5, column 46 and restored after it, so the body
  // text goes on under the box.
  s += std::string{kEsc} + "[s" + std::string{kEsc} + "[5;46H" + std::string{kEsc} + "[1;31m\xFE " +
       std::string{kEsc} + "[0;32mscreened " + std::string{kEsc} + "[u";
  s += std::string{kEsc} + "[3C|14" + std::string(body) + "|07\r\n";
  // ESC[K has to come before the reset: the rest of the row is cleared in the green background
  // still set.
  s += std::string{kEsc} + "[42m" + std::string{kEsc} + "[30m \xDB\xB2\xB1\xB0 " +
       std::string{kEsc} + "[K" + std::string{kEsc} + "[0m\r\n";
  // Two rows down, one up, then two line ends: the cursor ends three rows lower, unless the
  // screen's bottom stops it.
  s += std::string{kEsc} + "[2B" + std::string{kEsc} + "[10C|B4|15 alert |B0|07" +
       std::string{kEsc} + "[1A\r\n\r\n";
  return s;
}

}  // namespace

UserRecord ParseRecord(std::string_view image) {
  UserRecord r;
  // Checked before a field is read; an image longer than kRecordSize passes.
  if (image.size() < kRecordSize) throw std::runtime_error("short EXITINFO.BBS image");
  r.name = GetString(image, kRecordName);
  r.location = GetString(image, kRecordLocation);
  r.handle = GetString(image, kRecordHandle);
  r.comment = GetString(image, kRecordComment);
  r.dataPhone = GetString(image, kRecordDataPhone);
  r.voicePhone = GetString(image, kRecordVoicePhone);
  r.level = harness::RecordWord(image, kRecordLevelOffset);
  r.calls = harness::RecordWord(image, kRecordCallsOffset);
  return r;
}

NodeDir::NodeDir() {
  // Short paths: the configuration keeps only 60 characters of a directory.
  path_ = harness::MakeTempDir("/tmp/kve2e");
}

// Only the variable's presence counts, so an empty value or 0 keeps the directory too.
NodeDir::~NodeDir() {
  // E2E_KEEP_NODE set keeps the directory, to look at the door's files after a failure.
  if (getenv("E2E_KEEP_NODE")) return;
  harness::RemoveTree(path_);
}

void NodeDir::Write(std::string_view name, std::string_view bytes) const {
  harness::WriteFile(File(name), bytes);
}

std::string NodeDir::Read(std::string_view name) const {
  return harness::ReadFile(File(name));
}

bool NodeDir::Exists(std::string_view name) const {
  return std::filesystem::exists(File(name));
}

// PRIVATE.ANS gives "PRIVATE SCREEN"; a name without a dot is kept whole, as find then returns
// npos.
std::string NodeDir::ScreenTitle(std::string_view file) {
  return std::string(file.substr(0, file.find('.'))) + " SCREEN";
}

std::vector<std::string> NodeDir::ConfigLines(const std::string& dropFileKind) const {
  std::vector<std::string> lines = {dropFileKind,
                                    path_,
                                    "Jane Sysop",
                                    "The Korvane Line",
                                    path_ + "/CALLERID.TXT",
                                    "",
                                    path_,
                                    path_,
                                    phoneSelector,
                                    numberTemplate,
                                    areaCode,
                                    restrictedLevel,
                                    "",
                                    ""};
  lines.insert(lines.end(), options.begin(), options.end());
  return lines;
}

void NodeDir::WriteDoor32(int lineKind, int descriptor) const {
  WriteDoor32(lineKind, std::to_string(descriptor), "Stand-in BBS 1.0");
}

// Puts no record, lists or screens in files; a test that needs them calls WriteFiles first,
// because WriteFiles passes a configuration of kind 3.
void NodeDir::WriteBbsdev(const std::string& name, const std::string& channel,
                          const std::string& param, const std::string& charset,
                          const std::string& software) const {
  harness::NodeFiles files;
  files.config = ConfigLines("5");
  files.dropName = name;
  files.drop = {"1.0",
                channel,
                param,
                record.handle,
                "user-17",
                "80",
                "25",
                "Y",
                "N",
                "",
                "",
                charset,
                "en-US",
                software,
                "The Korvane Line",
                "Jane Sysop",
                std::to_string(record.level),
                "1",
                "N"};
  files.lists = false;
  harness::WriteNode(path_, files);
}

void NodeDir::WriteDoor32(int lineKind, const std::string& handle,
                          const std::string& software) const {
  // As a Linux BBS writes it: the name in lower case, LF line ends.
  harness::NodeFiles files;
  files.config = ConfigLines("4");
  files.dropName = "door32.sys";
  files.dropLineEnd = "\n";
  files.drop = {std::to_string(lineKind),
                handle,
                "38400",
                software,
                "17",
                userName,
                record.handle,
                std::to_string(record.level),
                std::to_string(minutesLeft),
                "1",
                "1"};
  files.lists = false;
  harness::WriteNode(path_, files);
}

void NodeDir::WriteFiles() const {
  std::vector<std::string> door(52, "");
  door[0] = "COM1:";
  door[1] = "38400";
  door[2] = "8";
  door[3] = "1";
  door[4] = "38400";
  door[5] = "Y";
  door[6] = "Y";
  door[7] = "Y";
  door[8] = "Y";
  door[9] = userName;
  door[10] = "Springfield";
  // Fixed text: a test that sets record.voicePhone changes the record image, not this line.
  door[11] = "222-555-1234";
  door[12] = "222-555-0000";
  door[13] = "SECRET";
  door[14] = std::to_string(record.level);
  door[15] = std::to_string(record.calls);
  door[16] = "03/21/99";
  // The same time twice, in seconds and then in minutes: 60 minutes give 3600 and 60.
  door[17] = std::to_string(minutesLeft * 60);
  door[18] = std::to_string(minutesLeft);
  door[19] = "GR";
  door[20] = "24";
  door[21] = "N";
  door[25] = "17";
  door[31] = "01/01/70";
  harness::NodeFiles files;
  files.config = ConfigLines("3");
  files.drop = door;
  files.capture = captureValue;
  files.record = harness::BuildExitInfo(record);
  files.vip = vip;
  files.badNumbers = badNumbers;
  files.badNames = badNames;
  const std::pair<const char*, const char*> screens[] = {
      {"PRIVATE.ANS", "Private numbers are not accepted here."},
      {"NOCID.ANS", "No caller ID came with your call."},
      {"BADNUMB.ANS", "Your number is not welcome here."},
      {"BADNAME.ANS", "That name is not welcome here."},
      {"CIDNOTOK.ANS", "You are calling from a new number."},
  };
  // The title comes from ScreenTitle, so a test can look for the same text on the caller's screen.
  for (const auto& [file, body] : screens)
    files.screens.emplace_back(file, AnsScreen(ScreenTitle(file), body));
  harness::WriteNode(path_, files);
}

}  // namespace e2e
