// korvane-exitinfo, run as the sysop runs it, on real record files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "screening/exitinfo.h"
#include "tempdir.h"

namespace {

struct ToolRun {
  // It is -1 when the shell could not be started or did not end by itself, for example when a
  // signal killed it.
  int exitCode;
  std::string output;
};

// The arguments go into a shell command as they are, so a value with a blank needs its own quotes,
// as in 'name=John Doe'. Standard error joins the output, so a failed expectation can print the
// tool's message. Record names are relative and count on the process running inside dir.
ToolRun Tool(const std::string& args) {
  const std::filesystem::path tool =
      std::filesystem::path(KORVANE_BINARY).parent_path() / "korvane-exitinfo";
  std::string command = "'" + tool.string() + "' " + args + " 2>&1";
  FILE* out = popen(command.c_str(), "r");
  if (!out) return {-1, ""};
  std::string text;
  char buf[4096];
  // The pipe is read to its end before pclose, so a tool with much to say never stalls on a full
  // pipe.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  int status = pclose(out);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

class ExitInfoToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(std::filesystem::path(KORVANE_BINARY).parent_path() /
                                 "korvane-exitinfo")) {
      GTEST_SKIP() << "korvane-exitinfo is not built";
    }
  }
  TempDir dir;
};

TEST_F(ExitInfoToolTest, NewRecordFromValuesAndShownBack) {
  ToolRun made = Tool("--new EXITINFO.BBS --set 'name=John Doe' --set level=20 --set calls=7");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  std::string bytes = dir.Read("EXITINFO.BBS");
  ASSERT_EQ(bytes.size(), 2363u);
  // A text field is a length byte followed by its characters: 08h at offset 241, then the eight of
  // John Doe.
  EXPECT_EQ(bytes.substr(241, 9), "\x08John Doe");
  EXPECT_EQ(static_cast<unsigned char>(bytes[691]), 20);
  EXPECT_EQ(static_cast<unsigned char>(bytes[697]), 7);

  ToolRun shown = Tool("EXITINFO.BBS");
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_NE(shown.output.find("name      John Doe\n"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("level     20\n"), std::string::npos) << shown.output;
}

TEST_F(ExitInfoToolTest, SetChangesOneFieldAndKeepsEveryOtherByte) {
  // The image is 37 bytes longer than the 2363-byte record, so bytes after the record are checked
  // too. Neighbouring bytes differ in this pattern: 691 starts as 232 and 692 as 239, and setting
  // level 5 must change both, low byte first.
  std::string image(2400, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 3);
  dir.Write("EXITINFO.BBS", image);
  ToolRun set = Tool("EXITINFO.BBS --set level=5");
  ASSERT_EQ(set.exitCode, 0) << set.output;
  std::string expected = image;
  expected[691] = 5;
  expected[692] = 0;
  EXPECT_EQ(dir.Read("EXITINFO.BBS"), expected);
}

TEST_F(ExitInfoToolTest, TextsAreTypedInUtf8AndStoredInCp437) {
  ASSERT_EQ(Tool("--new EXITINFO.BBS --set 'location=Z\xC3\xBCrich'").exitCode, 0);
  EXPECT_EQ(dir.Read("EXITINFO.BBS").substr(277, 7), "\x06Z\x81rich");  // u-umlaut is 81h
  ToolRun shown = Tool("EXITINFO.BBS");
  EXPECT_NE(shown.output.find("location  Z\xC3\xBCrich\n"), std::string::npos) << shown.output;
}

TEST_F(ExitInfoToolTest, RefusalsLeaveTheRecordAsItWas) {
  ASSERT_EQ(Tool("--new EXITINFO.BBS --set level=20").exitCode, 0);
  const std::string before = dir.Read("EXITINFO.BBS");
  struct Case {
    const char* args;
    int exitCode;
  } cases[] = {
      {"--new EXITINFO.BBS --set level=1", 1},           // never over a real record
      {"EXITINFO.BBS --set level=65536", 2},             // beyond 16 bits
      {"EXITINFO.BBS --set voice=1234567890123456", 2},  // 16 characters for 15
      {"EXITINFO.BBS --set 'name=\xE6\x97\xA5'", 2},     // no CP437 glyph
      {"EXITINFO.BBS --set colour=red", 2},              // no such field
  };
  // All cases share one snapshot, so a refusal that did write would show at once.
  for (const Case& c : cases) {
    ToolRun run = Tool(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args << "\n" << run.output;
    EXPECT_EQ(dir.Read("EXITINFO.BBS"), before) << c.args;
  }
  EXPECT_EQ(Tool("SHORT.BBS").exitCode, 1) << "a missing record is an error";
}

}  // namespace
