/*
 * Turns readable values into the files of a BBS node directory. The line builders lay DropValues,
 * ConfigLines and ScreeningLines out as vectors in which a value's position is its meaning, so a
 * line can be cut or changed before it is written. WriteNode joins such vectors with JoinLines and
 * stores each part through WriteFile. No state is kept between calls.
 */
#include "harness/node.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace harness {

// An empty last name leaves no trailing space: "Jane" and "" give "Jane".
std::string DropValues::UserName() const {
  return lastName.empty() ? firstName : firstName + " " + lastName;
}

std::vector<std::string> VividLines(const DropValues& v) {
  return {v.recordNumber, v.UserName(),    v.alias, v.city,     "Standard Door Pass",
          v.timeLeft,     v.securityLevel, "N",     "Y",        v.comPort,
          v.connectRate,  v.portRate,      v.phone, v.birthDate};
}

std::vector<std::string> DorinfoLines(const DropValues& v) {
  return {"THE TEST BBS",
          "SAM",
          "SYSOP",
          "COM" + v.comPort,
          v.connectRate + " BAUD,N,8,1",
          " 0",
          v.firstName,
          v.lastName,
          v.city,
          "1",
          v.securityLevel,
          v.timeLeft};
}

std::vector<std::string> DoorSysLines(const DropValues& v) {
  std::vector<std::string> lines = {"COM" + v.comPort + ":",
                                    v.connectRate,
                                    "8",
                                    v.nodeNumber,
                                    v.portRate,
                                    "Y",
                                    "Y",
                                    "Y",
                                    "Y",
                                    v.UserName(),
                                    v.city,
                                    v.phone,
                                    v.phone,
                                    "SECRET",
                                    v.securityLevel,
                                    "101",
                                    "01/01/99",
                                    "2700",
                                    v.timeLeft,
                                    "GR",
                                    "23",
                                    "Y",
                                    "1,2,3",
                                    "7",
                                    "12/31/99",
                                    v.recordNumber,
                                    "X",
                                    "0",
                                    "0",
                                    "0",
                                    "9999",
                                    v.birthDate};
  while (lines.size() < 52) lines.push_back("line " + std::to_string(lines.size() + 1));
  return lines;
}

// The real name on line 6, the alias as the handle on line 7, the node on line 11.
std::vector<std::string> Door32Lines(const DropValues& v) {
  return {v.lineKind, v.lineHandle,    v.connectRate, v.software, v.recordNumber, v.UserName(),
          v.alias,    v.securityLevel, v.timeLeft,    "1",        v.nodeNumber};
}

std::vector<std::string> BbsdevLines(const DropValues& v) {
  const bool handle = v.channel == "socket" || v.channel == "serial" || v.channel == "fossil";
  return {"1.0",       v.channel,     handle ? v.lineHandle : "",
          v.alias,     "user-key-17", v.columns,
          v.rows,      "Y",           "N",
          "",          v.logoff,      v.charset,
          "en-US",     v.software,    "The Test BBS",
          "Sam Sysop", v.access,      v.nodeNumber,
          "N"};
}

std::vector<std::string> ConfigLines::Lines() const {
  std::vector<std::string> lines = {dropFileType, dropFilePath, sysopName, bbsName};
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

std::vector<std::string> ScreeningLines::Lines() const {
  std::vector<std::string> lines = {captureFile,   unused6,        logDir,   exitInfoDir,
                                    phoneSelector, numberTemplate, areaCode, restrictedLevel,
                                    unused13,      unused14};
  lines.insert(lines.end(), options.begin(), options.end());
  return lines;
}

std::string CaptureLine(std::string_view number) {
  return "DATE = 0321 TIME = 1405 NMBR = " + std::string(number);
}

std::string ScreenMarker(std::string_view screenFile) {
  return "<<" + std::string(screenFile) + ">>";
}

std::vector<std::pair<std::string, std::string>> MarkerScreens() {
  std::vector<std::pair<std::string, std::string>> screens;
  // The colour codes stay outside the << >>, so a search for ScreenMarker(screen) finds the marker
  // in one piece.
  for (const char* screen : kScreenFiles)
    screens.emplace_back(screen, "\x1B[1;36m" + ScreenMarker(screen) + "|07\r\n");
  return screens;
}

std::string JoinLines(const std::vector<std::string>& lines, std::string_view lineEnd) {
  std::string text;
  // The last line gets an ending too: "a" and "b" give "a\r\nb\r\n".
  for (const std::string& line : lines) text.append(line).append(lineEnd);
  return text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  // After a failed open nothing is inserted, so an absent file and one of no length both give
  // empty text.
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, std::string_view bytes) {
  const std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open shows here as well, because write leaves a failed stream failed.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string MakeTempDir(const std::string& prefix) {
  std::string path = prefix + "-XXXXXX";
  // mkdtemp replaces the six X's in path's own buffer, so path then holds the real name.
  if (!mkdtemp(path.data())) throw std::runtime_error("cannot make a directory like " + path);
  return path;
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

void WriteNode(const std::string& dir, const NodeFiles& files) {
  const auto file = [&](std::string_view name) { return dir + "/" + std::string(name); };
  std::filesystem::create_directories(dir);
  for (const std::string& d : files.directories) std::filesystem::create_directories(file(d));
  if (!files.config.empty()) WriteFile(file(files.configName), JoinLines(files.config));
  if (!files.drop.empty())
    WriteFile(file(files.dropName), JoinLines(files.drop, files.dropLineEnd));
  // A capture that is set but empty still writes its line, ending in "NMBR = ".
  if (files.capture) WriteFile(file(files.captureName), JoinLines({CaptureLine(*files.capture)}));
  if (files.record) WriteFile(file(files.recordName), *files.record);
  // Unlike config and drop, an empty list is still written, as a file of no length.
  if (files.lists) {
    WriteFile(file("VIPUSER.LST"), JoinLines(files.vip));
    WriteFile(file("BADNAMES.LST"), JoinLines(files.badNames));
    WriteFile(file("NUMBERS.BAD"), JoinLines(files.badNumbers));
  }
  // Screens come last, so one named like an earlier file replaces it. Files already in dir that
  // this call does not write stay as they are.
  for (const auto& [name, bytes] : files.screens) WriteFile(file(name), bytes);
}

}  // namespace harness
