// The sample node's demo without a terminal: a scripted caller on a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tempdir.h"

namespace {

struct DemoRun {
  int code = -1;
  std::string out;
};

// Runs the demo without a terminal, its PATH as given (empty: the test's own).
DemoRun RunDemo(const std::string& path = "") {
  const std::filesystem::path build = std::filesystem::path(KORVANE_BINARY).parent_path();
  std::string command = std::string(KORVANE_SOURCE_DIR) + "/examples/demo.sh '" + build.string() +
                        "' </dev/null 2>&1";
  if (!path.empty()) command = "PATH='" + path + "' " + command;
  DemoRun run;
  FILE* out = popen(command.c_str(), "r");
  if (!out) return run;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) run.out.append(buf, n);
  const int status = pclose(out);
  if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
  return run;
}

// A PATH of the few programs the demo runs, python3 left out or replaced by one that fails.
std::string PathWithout(const TempDir& dir, const char* python) {
  for (const char* tool : {"bash", "dirname", "mktemp", "cp", "rm", "cat", "grep", "clear"}) {
    const std::string found = "/usr/bin/" + std::string(tool);
    const std::string at = std::filesystem::exists(found) ? found : "/bin/" + std::string(tool);
    if (std::filesystem::exists(at)) std::filesystem::create_symlink(at, dir.File(tool));
  }
  if (python) {
    dir.Write("python3", python);
    std::filesystem::permissions(dir.File("python3"), std::filesystem::perms::owner_all);
  }
  return dir.path;
}

// The demo's own troubles are its own: a missing or failing python3 is never blamed on the
// door, and the door is not even started without it.
TEST(DemoTest, TellsItsOwnFailuresFromTheDoors) {
  {
    TempDir bin(false);
    const DemoRun run = RunDemo(PathWithout(bin, nullptr));
    EXPECT_EQ(run.code, 2) << run.out;
    EXPECT_NE(run.out.find("demo: python3 is missing, which the demo itself needs"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("the door ended"), std::string::npos) << run.out;
  }
  {
    TempDir bin(false);
    const DemoRun run = RunDemo(PathWithout(bin, "#!/bin/sh\necho broken >&2\nexit 1\n"));
    EXPECT_EQ(run.code, 2) << run.out;
    EXPECT_NE(run.out.find("demo: the demo's scripted caller failed (python3 ended with exit "
                           "code 1) before the door ended; this is a fault of the demo, not of "
                           "the door"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("the door ended with exit code"), std::string::npos) << run.out;
  }
}

// The sample node ships the record its user.txt describes, made by the record tool.
TEST(DemoTest, TheSampleRecordIsTheOneUserTxtDescribes) {
  const std::filesystem::path build = std::filesystem::path(KORVANE_BINARY).parent_path();
  const std::string node = std::string(KORVANE_SOURCE_DIR) + "/examples/node";
  TempDir dir(false);
  std::string command =
      "'" + (build / "korvane-exitinfo").string() + "' --new '" + dir.File("EXITINFO.BBS") + "'";
  FILE* values = std::fopen((node + "/user.txt").c_str(), "r");
  ASSERT_NE(values, nullptr);
  char line[512];
  while (std::fgets(line, sizeof line, values)) {
    std::string v = line;
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    if (v.empty() || v[0] == '#') continue;
    command += " --set '" + v + "'";
  }
  std::fclose(values);
  ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0) << command;
  std::ifstream shipped(node + "/EXITINFO.BBS", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(shipped)), {});
  EXPECT_EQ(bytes.size(), 2363u);
  EXPECT_TRUE(bytes == dir.Read("EXITINFO.BBS"))
      << "examples/node/EXITINFO.BBS is not what user.txt describes: remake it with "
         "korvane-exitinfo --new, one --set per line of user.txt";
}

TEST(DemoTest, WithoutTerminalPlaysTheWholeScreeningAndExitsZero) {
  const std::filesystem::path build = std::filesystem::path(KORVANE_BINARY).parent_path();
  if (!std::filesystem::exists(build / "korvane-exitinfo"))
    GTEST_SKIP() << "korvane-exitinfo is not built in " << build;
  const std::string command = std::string(KORVANE_SOURCE_DIR) + "/examples/demo.sh '" +
                              build.string() + "' </dev/null 2>&1";
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  int status = pclose(out);
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;

  // What the caller saw, in order: the splash, the question, the summary, the pause.
  const char* steps[] = {
      "Caller ID Number: 222-555-1234",
      "Is 222-555-1234 the number you usually call from?",
      "[the caller answers Y",
      "Voice Phone Number... 222-555-1234",
      "[ Press Any Key ]",
      "exit code 0",
      "KORVAN  User Updated their Voice Number",
      "KORVAN  222-555-1234    JOHN DOE",
  };
  std::size_t at = 0;
  for (const char* step : steps) {
    std::size_t found = text.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << step << "\n"
                                        << text;
    at = found;
  }
  // The record before and after: only the voice number changed.
  std::size_t before = text.find("user record before the call");
  std::size_t after = text.find("user record after the call");
  ASSERT_NE(before, std::string::npos);
  ASSERT_NE(after, std::string::npos);
  EXPECT_NE(text.find("voice     (222) 555-1234", before), std::string::npos);
  EXPECT_NE(text.find("voice     222-555-1234", after), std::string::npos);
  EXPECT_NE(text.find("level     20", after), std::string::npos);
}

}  // namespace
