/*
 * Builds a BBS node on disk from a NodeSetup, describes how to launch the door in it, and gives
 * tests the means to judge the result. The constructor turns the setup into configuration,
 * drop-file and record contents and has the harness write them, so LaunchOn hands out a finished
 * directory. After a run, log text passes through SplitLines and ParseEntry into LogMessages,
 * while Confirmed supplies the record to expect. FullDirectory covers one node directory with a
 * full tmpfs and must be destroyed before its node.
 */
#include "node.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace rel {

// The body reads setup_ because the parameter has been moved from. The record goes to REC and the
// log directory is LOGS whatever the setup says; exitInfoDir and logDir change only the
// configuration text.
Node::Node(NodeSetup setup) : setup_(std::move(setup)) {
  harness::NodeFiles files;
  files.configName = "KORVA" + std::to_string(setup_.node) + ".CFG";
  files.config = ConfigLines(setup_);
  files.drop = DoorSysLines(setup_);
  files.capture = setup_.captureValue;
  files.recordName = "REC/EXITINFO.BBS";
  files.record = RecordImage(setup_.user);
  files.directories = {"LOGS"};
  files.vip = setup_.vip;
  files.badNames = setup_.badNames;
  files.badNumbers = setup_.badNumbers;
  files.screens = harness::MarkerScreens();
  harness::WriteNode(Path(), files);
}

void Node::WriteLines(std::string_view name, const std::vector<std::string>& lines) const {
  Write(name, harness::JoinLines(lines));
}

NodeSetup NewNumberSetup() {
  NodeSetup s;
  s.user.voicePhone = "222-555-0000";
  return s;
}

// Starts from the image the constructor wrote and replaces just the phone text, so comparing whole
// records also catches a change in another field.
std::string Confirmed(const NodeSetup& s) {
  return PutRecordText(RecordImage(s.user), rec::kVoicePhone, "222-555-1234");
}

std::vector<std::string> ConfigLines(const NodeSetup& s) {
  return {
      "3",           ".\\",      "Sam Sysop",      "The Test BBS", s.captureFile,     "", s.logDir,
      s.exitInfoDir, s.selector, s.numberTemplate, s.areaCode,     s.restrictedLevel, "", ""};
}

std::vector<std::string> DoorSysLines(const NodeSetup& s) {
  std::vector<std::string> lines = {"COM1:",
                                    s.connectRate,
                                    "8",
                                    s.doorSysNode.empty() ? std::to_string(s.node) : s.doorSysNode,
                                    "38400",
                                    "Y",
                                    "Y",
                                    "Y",
                                    "Y",
                                    s.userName,
                                    "Springfield, IL",
                                    "(222) 555-1234",
                                    "(222) 555-9876",
                                    "SECRET",
                                    "20",
                                    "42",
                                    "03/20/99",
                                    "2700",
                                    "45"};
  return lines;
}

Launch Node::LaunchOn(Line line) const {
  Launch l;
  l.dir = Path();
  // The same number names the configuration file, /N1 going with KORVA1.CFG; doorSysNode alters
  // DOOR.SYS only.
  l.args = {"/N" + std::to_string(setup_.node)};
  l.line = line;
  return l;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(start, end - start));
    // After an unterminated last line this lands past the end and stops the loop. "a\r\n\r\nb"
    // gives "a", "" and "b"; a closing CR LF adds no empty line.
    start = end + 2;
  }
  return out;
}

bool ParseEntry(std::string_view line, std::string& message) {
  auto digits = [&](std::size_t at) {
    return at + 1 < line.size() && line[at] >= '0' && line[at] <= '9' && line[at + 1] >= '0' &&
           line[at + 1] <= '9';
  };
  if (line.size() < 28 || line.substr(0, 2) != "> ") return false;
  // Offsets of month, day, year, hour, minute and second. Ranges are not checked, so 99-99-99
  // passes.
  for (std::size_t at : {2u, 5u, 8u, 11u, 14u, 17u})
    if (!digits(at)) return false;
  if (line[4] != '-' || line[7] != '-' || line[10] != ' ' || line[13] != ':' || line[16] != ':' ||
      line.substr(19, 9) != " KORVAN  ")
    return false;
  message = std::string(line.substr(28));
  return true;
}

std::vector<std::string> LogMessages(std::string_view log) {
  std::vector<std::string> out;
  std::string message;
  for (const std::string& line : SplitLines(log))
    if (ParseEntry(line, message)) out.push_back(message);
  return out;
}

bool IsHeaderAt(const std::vector<std::string>& lines, std::size_t at, std::string_view kind) {
  if (at + 4 > lines.size()) return false;
  const std::string rule = "\xF9-" + std::string(70, '\xC4') + "-\xF9";
  const std::string title = "  KORVANE " + std::string(kind) + " Log Created on ";
  const std::string& t = lines[at + 1];
  return lines[at] == rule && t.size() == title.size() + 8 &&
         t.compare(0, title.size(), title) == 0 && lines[at + 2] == rule && lines[at + 3].empty();
}

FullDirectory::FullDirectory(const Node& node, const std::string& dir,
                             const std::vector<std::pair<std::string, std::string>>& files)
    : point(node.File(dir)) {
  if (mount("tmpfs", point.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
    error = errno;
    return;
  }
  mounted = true;
  // Written after the mount, which hides whatever the directory held before.
  for (const auto& [name, bytes] : files) node.Write(dir + "/" + name, bytes);
  std::ofstream filler(point + "/FILLER", std::ios::binary);
  const std::string block(512, 'F');
  // Flushing each block makes a full file system show up as a stream failure, which ends the loop.
  while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
  }
}

FullDirectory::~FullDirectory() {
  if (mounted) umount2(point.c_str(), MNT_DETACH);
}

void FullDirectory::MakeRoom() const {
  // The constructor's stream is closed by now, so removing the file really frees its space.
  std::filesystem::remove(point + "/FILLER");
}

std::vector<std::string> DirectoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  // readdir promises no order, and tests compare against fixed lists.
  std::sort(names.begin(), names.end());
  return names;
}

mode_t FileMode(const std::string& path) {
  struct stat st {};
  // A failed stat gives 0, the same answer as a file with no permission bits.
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace rel
