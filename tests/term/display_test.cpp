#include "term/display.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "door/door.h"
#include "fixtures/tempdir.h"
#include "interact_fixture.h"
#include "platform/console.h"
#include "platform/dosfile.h"
#include "support/fileaccess.h"
#include "term/ansi.h"
#include "term/output.h"

namespace {

using namespace std::string_literals;

class DisplayTest : public InteractTest {
 protected:
  TempDir dir;
};

// "L01" CR LF to "Ln" CR LF, lines first to last.
std::string Lines(int first, int last) {
  std::string s;
  for (int i = first; i <= last; ++i) {
    s += (i < 10 ? "L0" : "L") + std::to_string(i) + "\r\n";
  }
  return s;
}

// A pipe code at every position around the first block end, 4096: before it, across it by
// two or by one character, and just after it; and around the end of the first 64 KB, where
// the file is read again.
class BlockEndTest : public DisplayTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(BlockEndTest, PipeCodeAcrossTheBlockEndIsApplied) {
  const std::size_t at = GetParam();
  const std::string before(at, 'x');
  const std::string after = "Yellow" + std::string(5000, 'z');
  dir.Write("BIG.ANS", before + "|14" + after);

  ShowScreenFile("BIG", false);

  EXPECT_EQ(gRecorder.sent, before + "\x1B[1;33m" + after);
  EXPECT_EQ(CurrentForeground(), 14);
}

INSTANTIATE_TEST_SUITE_P(Offsets, BlockEndTest,
                         ::testing::Values(4092u, 4093u, 4094u, 4095u, 4096u, 8191u, 65534u, 65535u,
                                           65536u));

struct ContentCase {
  const char* name;
  std::string file;
  std::string sent;
  std::uint8_t foreground;  // afterwards; it is 15 before
};

// Failures name the case.
void PrintTo(const ContentCase& c, std::ostream* os) {
  *os << c.name;
}

class ContentTest : public DisplayTest, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(ContentTest, SendsTheBytesWithCodesAppliedAndNulsLeftOut) {
  const ContentCase& c = GetParam();
  dir.Write("SCREEN.ANS", c.file);
  SetForeground(15);
  gRecorder.sent.clear();

  ShowScreenFile("SCREEN.ANS", false);

  EXPECT_EQ(gRecorder.sent, c.sent);
  EXPECT_EQ(CurrentForeground(), c.foreground);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ContentTest,
    ::testing::Values(ContentCase{"EndsInCode", "AB|07", "AB\x1B[0;37m", 7},
                      ContentCase{"EndsInCodeAndLetter", "AB|07X", "AB\x1B[0;37mX", 7},
                      ContentCase{"EndsInHalfACode", "AB|0", "AB|0", 15},
                      ContentCase{"OnlyACode", "|07", "\x1B[0;37m", 7},
                      ContentCase{"OnlyHalfACode", "|0", "|0", 15},
                      ContentCase{"OneByte", "X", "X", 15}, ContentCase{"Empty", "", "", 15},
                      ContentCase{"CodeAtTheStart", "|12hi", "\x1B[31mhi", 12},
                      ContentCase{"Background", "|B1x", "\x1B[44mx", 15},
                      ContentCase{"DoubleBar", "||07x", "|\x1B[0;37mx", 7},
                      ContentCase{"NotCodes", "|24|B8|7x|1A", "|24|B8|7x|1A", 15},
                      ContentCase{"NulBytesNeverSent", "\0A\0B\0\0C\0"s, "ABC", 15},
                      ContentCase{"NulAfterAClosingCode", "|07\0"s, "\x1B[0;37m", 7},
                      ContentCase{"NulsOnly", "\0\0\0\0"s, "", 15},
                      ContentCase{"CtrlZIsNoEndMark",
                                  "A\x1A"
                                  "B\r\n",
                                  "A\x1A"
                                  "B\r\n",
                                  15},
                      ContentCase{"EscapeSequencesPassThrough", "\x1B[2J\x1B[1;1Hhi",
                                  "\x1B[2J\x1B[1;1Hhi", 15}),
    [](const auto& param) { return std::string(param.param.name); });

struct NameCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  std::string argument;
  std::string sent;
};

// Failures name the case.
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.name;
}

class NameTest : public DisplayTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameTest, AddsAnsOnlyToANameWithoutADot) {
  const NameCase& c = GetParam();
  for (const auto& [file, bytes] : c.files) dir.Write(file, bytes);
  ShowScreenFile(c.argument, false);
  EXPECT_EQ(gRecorder.sent, c.sent);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameTest,
    ::testing::Values(NameCase{"BareName", {{"PRIVATE.ANS", "ans"}}, "PRIVATE", "ans"},
                      NameCase{"AnyExtensionKept",
                               {{"NOTE.TXT", "txt"}, {"NOTE.TXT.ANS", "wrong"}},
                               "NOTE.TXT",
                               "txt"},
                      NameCase{"DotInADirectoryPart",
                               {{"SCREENS.V2/PRIVATE", "dir"}, {"SCREENS.V2/PRIVATE.ANS", "wrong"}},
                               "SCREENS.V2/PRIVATE",
                               "dir"}),
    [](const auto& param) { return std::string(param.param.name); });

// A screen many times the window's height goes to the console 64 KB at a time, most of it
// never worked out: the console still ends as the caller's bytes, one by one, leave it.
// The rows between two pipe codes, which have the console brought up to date: few, or more
// than a 64 KB piece holds, or none at all.
class LongScreenTest : public DisplayTest, public ::testing::WithParamInterface<int> {};

TEST_P(LongScreenTest, LeavesTheConsoleAsItsBytesDo) {
  const int codeEvery = GetParam();
  std::string art, sent;
  for (int row = 0; row < 4000; ++row) {
    // The last rows keep the background the one before them sets.
    std::string line = row < 3940    ? "\x1B[0;3" + std::to_string(row % 8) + "m"
                       : row == 3940 ? "\x1B[0;45m"
                                     : "\x1B[3" + std::to_string(row % 8) + "m";
    line += std::string(static_cast<std::size_t>(row % 70), static_cast<char>(0xDB));
    art += line;
    sent += line;
    // From a dark colour the code needs the bright one's "1;".
    if (row % codeEvery == 0) {
      art += "|14";
      sent += "\x1B[1;33m";
    }
    if (row % 89 == 0) art += '\0';
    // Near the end the cursor moves up: what is left held then goes to the console whole.
    if (row == 3995) {
      art += "\x1B[2A";
      sent += "\x1B[2A";
    }
    line = "\x1B[4" + std::to_string(row % 8) + "m\r\n";
    art += line;
    sent += line;
  }
  dir.Write("LONG.ANS", art);
  plat::SetWindow(1, 1, 80, 24);  // as the status bar leaves it
  const plat::Console before = plat::gConsole;
  const AnsiInterpreter beforeAnsi = gAnsi;
  gRecorder.sent.clear();

  ShowScreenFile("LONG", false);

  EXPECT_TRUE(gRecorder.sent == sent) << "the caller got other bytes";
  const plat::Console shown = plat::gConsole;
  plat::gConsole = before;
  gAnsi = beforeAnsi;
  for (const char b : gRecorder.sent) LocalAnsiWrite(static_cast<std::uint8_t>(b));
  EXPECT_TRUE(shown.cells == plat::gConsole.cells);
  EXPECT_EQ(shown.curX, plat::gConsole.curX);
  EXPECT_EQ(shown.curY, plat::gConsole.curY);
  EXPECT_EQ(shown.attr, plat::gConsole.attr);
}

INSTANTIATE_TEST_SUITE_P(CodeEvery, LongScreenTest, ::testing::Values(97, 2500, 100000));

TEST_F(DisplayTest, MissingFileIsReportedToBothSides) {
  ShowScreenFile("NOCID", false);
  EXPECT_EQ(gRecorder.sent,
            "\x1B[36mU\x1B[1;36mnable to find \x1B[37m\"NOCID.ANS\"\x1B[36m!  "
            "\x1B[0;36mP\x1B[1;36mlease inform SysOp.\r\n");
  bool onConsole = false;
  for (int y = 1; y <= plat::kScreenRows; ++y) {
    onConsole |= plat::RowText(y).find("Unable to find \"NOCID.ANS\"!  Please inform SysOp.") !=
                 std::string::npos;
  }
  EXPECT_TRUE(onConsole);
}

TEST_F(DisplayTest, FileHeldByAnotherProgramIsSkippedSilently) {
  dir.Write("HELD.ANS", "held");
  plat::DosFile holder;
  ASSERT_EQ(plat::DosOpen("HELD.ANS", plat::kOpenReadWrite, holder), plat::kDosOk);
  ShowScreenFile("HELD", false);
  EXPECT_EQ(gRecorder.sent, "");
  plat::DosClose(holder);

  ShowScreenFile("HELD", false);
  EXPECT_EQ(gRecorder.sent, "held");
}

// The prompt from yellow, in its own colours, then yellow again for the rest of the file.
const std::string kMoreFromYellow =
    "\x1B[30m-\x1B[0;37m- M\x1B[1;37more [Y/n]?"
    "\x1B[33m";

class PagerContinueTest : public DisplayTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(PagerContinueTest, ShowsTwentyTwoLinesThePromptAndTheRestOnItsLine) {
  dir.Write("LONG.ANS", "|14" + Lines(1, 30));
  Caller(0, GetParam());

  ShowScreenFile("LONG", true);

  EXPECT_EQ(gRecorder.sent,
            "\x1B[1;33m" + Lines(1, 22) + kMoreFromYellow + "\x1B[14D\x1B[K" + Lines(23, 30));
  EXPECT_EQ(CurrentForeground(), 14);
  // Line 23 stands where the prompt stood, the prompt erased behind it.
  for (int y = 1; y < plat::kScreenRows; ++y) {
    if (plat::RowText(y).rfind("L22", 0) != 0) continue;
    const std::string next = plat::RowText(y + 1);
    EXPECT_EQ(next, "L23" + std::string(plat::kScreenCols - 3, ' '));
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, PagerContinueTest, ::testing::Values("y", "Y", "\r", " ", "\x1B[A"));

class PagerStopTest : public DisplayTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(PagerStopTest, EndsTheDisplayWithALineEnd) {
  dir.Write("LONG.ANS", "|14" + Lines(1, 30));
  Caller(0, GetParam());

  ShowScreenFile("LONG", true);

  EXPECT_EQ(gRecorder.sent, "\x1B[1;33m" + Lines(1, 22) + kMoreFromYellow + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Keys, PagerStopTest, ::testing::Values("n", "N", "\x1B"));

TEST_F(DisplayTest, WithoutPagingALongFileHasNoPrompt) {
  dir.Write("LONG.ANS", Lines(1, 30));
  ShowScreenFile("LONG", false);
  EXPECT_EQ(gRecorder.sent, Lines(1, 30));
}

TEST_F(DisplayTest, PagerPromptsOnEveryPage) {
  dir.Write("LONG.ANS", Lines(1, 50));
  Caller(0, "yy");
  ShowScreenFile("LONG", true);
  std::size_t prompts = 0;
  for (std::size_t at = 0; (at = gRecorder.sent.find("ore [Y/n]?", at)) != std::string::npos;
       ++at) {
    ++prompts;
  }
  EXPECT_EQ(prompts, 2u);
  EXPECT_NE(gRecorder.sent.find("L50\r\n"), std::string::npos);
  EXPECT_TRUE(gRecorder.incoming.empty());
}

// The carrier goes once this many bytes have reached the driver.
std::size_t gCarrierGoesAfter = 0;
void CarrierGoesEntry(plat::Registers& regs) {
  RecordingDriverEntry(regs);
  if (gRecorder.sent.size() >= gCarrierGoesAfter) gRecorder.carrier = false;
}

// A caller who hangs up during a screen: the console still shows the whole screen (dropping
// what a dead line would get is the driver's business), the display returns as any other does,
// and the next wait for a key ends the door with the lost-carrier code.
TEST_F(DisplayTest, LostCarrierLeavesTheConsoleTheWholeScreen) {
  std::string screen;
  while (screen.size() < 1024 * 1024) screen += "|14a long screen without line ends |07";
  screen += "\r\n|15the last line";
  dir.Write("LONG.ANS", screen);
  for (bool paging : {false, true}) {
    SCOPED_TRACE(paging ? "paging" : "no paging");
    plat::ConsoleReset();
    InstallRecordingDriver();
    gCarrierGoesAfter = 100000;
    plat::gFossilEntry = CarrierGoesEntry;
    EXPECT_NO_THROW(ShowScreenFile("LONG", paging)) << "the display ended the door";
    const int y = plat::WhereY();
    EXPECT_EQ(plat::RowText(y).substr(0, 13), "the last line");
    EXPECT_EQ(ExitCode([] { GetKey(); }), 10);
  }
}

// Screens installed read-only (by root, for a door that runs as the BBS's user) are shown: the
// door only reads them.
TEST_F(DisplayTest, ReadOnlyScreenIsShownToAnUnprivilegedDoor) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file the door cannot write";
  dir.Write("RO.ANS", "read only");
  chmod(dir.path.c_str(), 0755);
  chmod(dir.File("RO.ANS").c_str(), 0444);
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    ShowScreenFile("RO.ANS", false);
    _exit(gRecorder.sent == "read only" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
