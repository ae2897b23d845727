// korvane-exitinfo, run as the sysop runs it, on real record files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "harness/bbs.h"
#include "harness/record.h"
#include "screening/exitinfo.h"
#include "tempdir.h"

namespace {

// The exit code and merged output of one tool run; an exitCode of -1 means the tool was not
// started or did not exit normally, so it matches none of the codes the tests expect.
struct ToolRun {
  int exitCode;
  std::string output;
};

// Goes through the shell: args are pasted in unquoted, so a value with a space needs its own
// single quotes, while the tool's path is quoted here. Error messages are joined to the output so
// that tests can look for both in one text.
ToolRun Tool(const std::string& args) {
  const std::filesystem::path tool =
      std::filesystem::path(KORVANE_BINARY).parent_path() / "korvane-exitinfo";
  std::string command = "'" + tool.string() + "' " + args + " 2>&1";
  FILE* out = popen(command.c_str(), "r");
  if (!out) return {-1, ""};
  std::string text;
  char buf[4096];
  // Reads to the end of the output before pclose, so the tool never writes into a closed pipe.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  int status = pclose(out);
  // pclose gives a wait status, not the exit code: on Linux an exit with 2 arrives as 512, and
  // WEXITSTATUS takes the 2 out of it.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

class ExitInfoToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so a build without the tool reports
    // skipped tests, not failed ones.
    if (!std::filesystem::exists(std::filesystem::path(KORVANE_BINARY).parent_path() /
                                 "korvane-exitinfo")) {
      GTEST_SKIP() << "korvane-exitinfo is not built";
    }
  }
  // The commands name records by bare file name while the checks read them through dir, so the
  // tests rely on dir being the current directory.
  TempDir dir;
};

TEST_F(ExitInfoToolTest, NewRecordFromValuesAndShownBack) {
  ToolRun made = Tool("--new EXITINFO.BBS --set 'name=John Doe' --set level=20 --set calls=7");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  std::string bytes = dir.Read("EXITINFO.BBS");
  ASSERT_EQ(bytes.size(), 2363u);
  // A text is stored as a length byte and then its characters: 8 and the eight of "John Doe", nine
  // bytes in all.
  EXPECT_EQ(bytes.substr(241, 9), "\x08John Doe");
  EXPECT_EQ(static_cast<unsigned char>(bytes[691]), 20);
  EXPECT_EQ(static_cast<unsigned char>(bytes[697]), 7);

  ToolRun shown = Tool("EXITINFO.BBS");
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_NE(shown.output.find("name      John Doe\n"), std::string::npos) << shown.output;
  // The newline belongs to the check: without it a level of 200 would match too.
  EXPECT_NE(shown.output.find("level     20\n"), std::string::npos) << shown.output;
}

TEST_F(ExitInfoToolTest, SetChangesOneFieldAndKeepsEveryOtherByte) {
  // The image is 37 bytes longer than a 2363-byte record, so the bytes past the record's end must
  // survive as well.
  std::string image(2400, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 3);
  dir.Write("EXITINFO.BBS", image);
  ToolRun set = Tool("EXITINFO.BBS --set level=5");
  ASSERT_EQ(set.exitCode, 0) << set.output;
  std::string expected = image;
  // The level is a 16-bit word, low byte first. The pattern held 232 and 239 here, so a write that
  // left the high byte alone would show.
  expected[691] = 5;
  expected[692] = 0;
  EXPECT_EQ(dir.Read("EXITINFO.BBS"), expected);
}

TEST_F(ExitInfoToolTest, TextsAreTypedInUtf8AndStoredInCp437) {
  ASSERT_EQ(Tool("--new EXITINFO.BBS --set 'location=Z\xC3\xBCrich'").exitCode, 0);
  // The length counts stored bytes, not typed ones: the name is seven bytes in UTF-8 but six in
  // CP437.
  EXPECT_EQ(dir.Read("EXITINFO.BBS").substr(277, 7), "\x06Z\x81rich");  // u-umlaut is 81h
  ToolRun shown = Tool("EXITINFO.BBS");
  EXPECT_NE(shown.output.find("location  Z\xC3\xBCrich\n"), std::string::npos) << shown.output;
}

TEST_F(ExitInfoToolTest, RefusalsLeaveTheRecordAsItWas) {
  ASSERT_EQ(Tool("--new EXITINFO.BBS --set level=20").exitCode, 0);
  const std::string before = dir.Read("EXITINFO.BBS");
  // Among these cases, 1 is the code for a file that stands in the way and 2 for a field or value
  // that is refused.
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
  for (const Case& c : cases) {
    ToolRun run = Tool(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args << "\n" << run.output;
    // Compared after each case, so a damaged record is reported with the arguments that did it.
    EXPECT_EQ(dir.Read("EXITINFO.BBS"), before) << c.args;
  }
  EXPECT_EQ(Tool("SHORT.BBS").exitCode, 1) << "a missing record is an error";
}

// A QuickBBS record as Synchronet writes it: the tool says its kind, shows and sets its fields
// at their own offsets, and refuses the fields QuickBBS has no room for.
TEST_F(ExitInfoToolTest, QuickBbsRecordsAreShownAndSetInTheirLayout) {
  namespace qbbs = harness::quickbbs;
  const harness::BbsCaller caller;
  for (const std::size_t size : {qbbs::kSize290, qbbs::kSize275}) {
    SCOPED_TRACE(size);
    const std::string image = harness::BuildQuickBbs(caller, size);
    dir.Write("EXITINFO.BBS", image);
    const ToolRun shown = Tool("EXITINFO.BBS");
    ASSERT_EQ(shown.exitCode, 0) << shown.output;
    // rfind with position 0 can match only at the very start, so the kind must be the first line
    // shown.
    EXPECT_EQ(shown.output.rfind(std::string("kind      QuickBBS ") +
                                     (size == qbbs::kSize290 ? "2.90" : "2.75") + " (" +
                                     std::to_string(size) + " bytes)\n",
                                 0),
              0u)
        << shown.output;
    EXPECT_NE(shown.output.find("voice     222-555-0000\n"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("level     20\n"), std::string::npos) << shown.output;
    EXPECT_EQ(shown.output.find("handle"), std::string::npos) << shown.output;

    const ToolRun set = Tool("EXITINFO.BBS --set level=5 --set voice=222-555-1234");
    ASSERT_EQ(set.exitCode, 0) << set.output;
    // The expected bytes come from the original image with just the two fields replaced, so a
    // change anywhere else fails the test.
    EXPECT_EQ(
        dir.Read("EXITINFO.BBS"),
        harness::PutRecordWord(harness::PutRecordText(image, qbbs::kVoicePhone, "222-555-1234"),
                               qbbs::kLevel, 5));
    // Taken after the successful set, since the refusals below must leave that changed record
    // alone, not the first image.
    const std::string after = dir.Read("EXITINFO.BBS");
    EXPECT_EQ(Tool("EXITINFO.BBS --set handle=JD").exitCode, 2);
    EXPECT_EQ(Tool("EXITINFO.BBS --set voice=222-555-12345").exitCode, 2);  // 13 for 12
    EXPECT_EQ(dir.Read("EXITINFO.BBS"), after);
  }
  ASSERT_EQ(Tool("--new NEW.BBS --kind quickbbs --set level=9").exitCode, 0);
  // Without a size being asked for, a new QuickBBS record takes the 2.90 layout.
  EXPECT_EQ(dir.Read("NEW.BBS").size(), qbbs::kSize290);
  EXPECT_EQ(harness::RecordWord(dir.Read("NEW.BBS"), qbbs::kLevel), 9);
  dir.Write("ODD.BBS", std::string(1000, 'x'));
  const ToolRun odd = Tool("ODD.BBS");
  EXPECT_EQ(odd.exitCode, 1);
  EXPECT_NE(odd.output.find("of a size no record has"), std::string::npos) << odd.output;
}

}  // namespace
