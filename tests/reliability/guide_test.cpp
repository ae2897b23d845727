// The sysop's guide followed as written: the door installed with CMake, the installed sample
// node copied to a directory of its own, checked, and tried in local mode at a console.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "door_process.h"
#include "screening_node.h"
#include "tempdir.h"

namespace rel {
namespace {

int Shell(const std::string& command, std::string& out) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Shows(const Door& door, const char* text) {
  return StripAnsi(door.TerminalOutput()).find(text) != std::string::npos;
}

TEST(Guide, TheInstalledSampleNodeTakesALocalCallInACopy) {
  const std::filesystem::path build = std::filesystem::path(KORVANE_BINARY).parent_path();
  TempDir prefix(false), doors(false);
  std::string out;
  ASSERT_EQ(Shell("cmake --install '" + build.string() + "' --prefix '" + prefix.path + "'", out),
            0)
      << out;
  const std::string installed = prefix.path + "/share/korvane/examples/node";
  ASSERT_TRUE(std::filesystem::exists(installed + "/EXITINFO.BBS")) << out;
  // cp -R /usr/local/share/korvane/examples/node/. /srv/bbs/doors/korvane/
  ASSERT_EQ(Shell("cp -R '" + installed + "/.' '" + doors.path + "/'", out), 0) << out;

  std::string report;
  EXPECT_EQ(
      Shell("cd '" + doors.path + "' && '" + prefix.path + "/bin/korvane' --check /N1", report), 0);
  // Besides the sum, only the note of the line a call would get: the sample's DOOR.SYS names
  // COM1.
  const std::string sum = "node 1: 0 errors, 0 warnings; a call could run\n";
  ASSERT_GE(report.size(), sum.size()) << report;
  EXPECT_EQ(report.substr(report.size() - sum.size()), sum) << report;
  EXPECT_EQ(report.substr(0, report.size() - sum.size())
                .rfind(".\\DOOR.SYS:1: note: the caller's "
                       "line: ",
                       0),
            0u)
      << report;

  // cd /srv/bbs/doors/korvane && korvane /L /N1, at a console.
  Launch l;
  l.dir = doors.path;
  l.program = prefix.path + "/bin/korvane";
  l.args = {"/L", "/N1"};
  l.line = Line::kNone;
  l.sysop = Sysop::kTerminal;
  Door door(l);
  ASSERT_TRUE(door.PumpUntil([&] { return Shows(door, "enter your name"); }, Ms(10000)))
      << door.TerminalOutput();
  door.Type("\r");  // the sysop's name from line 3
  ASSERT_TRUE(door.PumpUntil([&] { return Shows(door, "usually call from"); }, Ms(10000)))
      << door.TerminalOutput();
  door.Type("Y");
  ASSERT_TRUE(door.PumpUntil([&] { return Shows(door, "Press Any Key"); }, Ms(15000)))
      << door.TerminalOutput();
  door.Type(" ");
  const Exit e = door.WaitExit(Ms(10000));
  ASSERT_TRUE(e.exited);
  EXPECT_EQ(e.code, 0) << door.TerminalOutput();
  EXPECT_EQ(door.TerminalOutput().find("Runtime error"), std::string::npos);
  std::string record;
  Shell("'" + prefix.path + "/bin/korvane-exitinfo' '" + doors.path + "/EXITINFO.BBS'", record);
  EXPECT_NE(record.find("voice     222-555-1234"), std::string::npos) << record;
}

}  // namespace
}  // namespace rel
