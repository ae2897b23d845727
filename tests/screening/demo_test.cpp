// The sample node's demo without a terminal: a scripted caller on a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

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
