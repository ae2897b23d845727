// The harness on its own: the CP437 table, the colour reading of the emulator, the screen
// comparison, and the three kinds of line tried with a stand-in door.
#include <gtest/gtest.h>
#include <iconv.h>
#include <signal.h>
#include <vterm.h>

#include <string>

#include "compare.h"
#include "cp437.h"
#include "door_run.h"
#include "node_dir.h"
#include "vt_screen.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// Each byte is decoded once by iconv and once by the table, so a wrong table entry shows up by its
// number. The counter is an int because an 8-bit one would wrap after 0xFF and the loop would
// never end.
TEST(Cp437, HighHalfAgreesWithGlibc) {
  iconv_t cd = iconv_open("UTF-32LE", "CP437");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int b = 0x80; b <= 0xFF; ++b) {
    char in = static_cast<char>(b);
    char32_t out = 0;
    char* inp = &in;
    char* outp = reinterpret_cast<char*>(&out);
    // iconv moves both pointers on and counts both lengths down, so all four are set afresh for
    // each byte. Reading the result as a char32_t relies on a little-endian machine, to match
    // UTF-32LE.
    std::size_t inLeft = 1, outLeft = sizeof out;
    ASSERT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), static_cast<std::size_t>(-1)) << b;
    EXPECT_EQ(Cp437ToCodePoint(static_cast<std::uint8_t>(b)), out) << "byte " << std::hex << b;
  }
  iconv_close(cd);
}

// CP437 has pictures for the codes below 0x20 too. They must stay as they are here, or ESC, CR, LF
// and BEL would be drawn instead of obeyed.
TEST(Cp437, ControlsAndAsciiPassThroughSoSequencesStillAct) {
  EXPECT_EQ(Cp437StreamToUtf8("\x1b[2J\r\nA\x07"), "\x1b[2J\r\nA\x07");
  EXPECT_EQ(Cp437StreamToUtf8("\xDA\xC4\xBF"), "\u250C\u2500\u2510");
}

// Colours are PC attribute numbers, in which blue is 1 and red is 4. ANSI counts them the other
// way round, and bright colours add 8.
struct ColourCase {
  const char* bytes;
  std::uint8_t fg, bg;
  bool blink;
};

class VtColours : public ::testing::TestWithParam<ColourCase> {};

TEST_P(VtColours, CellReadsAsThePcColour) {
  VtScreen screen(25, 80, Encoding::kCp437);
  screen.Feed(GetParam().bytes);
  PcCell cell = screen.Cell(1, 1);
  // The X standing in the first cell also shows that the sequence before it was taken as a
  // sequence and left nothing on the screen.
  EXPECT_EQ(cell.ch, U'X');
  EXPECT_EQ(int(cell.fg), int(GetParam().fg));
  EXPECT_EQ(int(cell.bg), int(GetParam().bg));
  EXPECT_EQ(cell.blink, GetParam().blink);
}

// In the reverse case, 37 on 44 is PC foreground 7 on background 1, and the 7 attribute swaps them
// to 1 on 7. Colours 30 to 37 gain 8 from bold: ANSI 33 is PC 6, and 6 + 8 gives 14.
INSTANTIATE_TEST_SUITE_P(
    Sgr, VtColours,
    ::testing::Values(ColourCase{"X", 7, 0, false},                   // terminal defaults
                      ColourCase{"\x1b[1;33mX", 14, 0, false},        // bold brown is yellow
                      ColourCase{"\x1b[1;30mX", 8, 0, false},         // bold black is dark grey
                      ColourCase{"\x1b[34;41mX", 1, 4, false},        // ANSI blue/red order
                      ColourCase{"\x1b[36mX", 3, 0, false},           // cyan
                      ColourCase{"\x1b[93mX", 14, 0, false},          // bright by index
                      ColourCase{"\x1b[5;32mX", 2, 0, true},          // blink
                      ColourCase{"\x1b[37;44;7mX", 1, 7, false},      // reverse swaps
                      ColourCase{"\x1b[1m\x1b[0;35mX", 5, 0, false},  // reset ends bold
                      ColourCase{"\x1b[38;5;196mX", 4, 0, false},     // 256-colour red
                      ColourCase{"\x1b[38;2;255;255;85mX", 14, 0, false}));  // RGB yellow

// Alt is sent as an ESC before the letter. The arrow key depends on a mode the program sets
// through the stream, so the same key is tried before and after that mode is switched on.
TEST(VtScreenKeys, TerminalSendsAltAsEscapeAndCursorKeysAsCsi) {
  VtScreen screen(25, 80, Encoding::kUtf8);
  EXPECT_EQ(screen.TypeChar('c', VTERM_MOD_ALT),
            "\x1b"
            "c");
  EXPECT_EQ(screen.TypeKey(VTERM_KEY_RIGHT), "\x1b[C");
  EXPECT_EQ(screen.TypeKey(VTERM_KEY_ENTER), "\r");
  // An application asking for application cursor keys gets them.
  screen.Feed("\x1b[?1h");
  EXPECT_EQ(screen.TypeKey(VTERM_KEY_RIGHT), "\x1bOC");
}

// Rows and columns count from 1, which leaves 0 free to mean that no row holds the text. Five
// characters written from column 5 fill columns 5 to 9, so the cursor rests at 10. Trimming keeps
// the four leading blanks.
TEST(VtScreenText, RowsAndCursorFollowTheStream) {
  VtScreen screen(25, 80, Encoding::kCp437);
  screen.Feed("\x1b[3;5H\xDA\xC4 hi");
  EXPECT_EQ(screen.FindRow("\u250C\u2500 hi"), 3);
  EXPECT_EQ(screen.RowTrimmed(3), "    \u250C\u2500 hi");
  EXPECT_EQ(screen.CursorRow(), 3);
  EXPECT_EQ(screen.CursorCol(), 10);
  EXPECT_EQ(screen.FindRow("absent"), 0);
}

struct BbsCase {
  const char* bytes;
  int row, col;  // where the X lands
  std::uint8_t fg;
};

class BbsTerminal : public ::testing::TestWithParam<BbsCase> {};

// The caller's terminal acts as ANSI-BBS terminals do where they part from xterm.
TEST_P(BbsTerminal, CursorAndColoursAsAnsiSysLeavesThem) {
  // A line may deliver a sequence in pieces, so each case must end the same way when every byte
  // comes alone and the parser has to keep its state between calls.
  for (bool byteByByte : {false, true}) {
    VtScreen screen(25, 80, Encoding::kCp437);
    std::string bytes = GetParam().bytes;
    if (byteByByte) {
      for (char c : bytes) screen.Feed(std::string(1, c));
    } else {
      screen.Feed(bytes);
    }
    PcCell x = screen.Cell(GetParam().row, GetParam().col);
    EXPECT_EQ(x.ch, U'X') << ScreenPicture(screen, byteByByte ? "byte by byte" : "at once");
    EXPECT_EQ(int(x.fg), int(GetParam().fg));
  }
}

// In the 2J case, "ab" from column 9 leaves the cursor at 11, and clearing does not move it, so
// the X lands at 9, 11. In the colour case, the restore brings back the place but not the bold
// yellow, so the X takes the later green, 2.
INSTANTIATE_TEST_SUITE_P(
    Sequences, BbsTerminal,
    ::testing::Values(BbsCase{"\x1b[5;10H\x1b[s\x1b[1;1Habc\x1b[uX", 5, 10, 7},  // saved place
                      BbsCase{"\x1b[9;9Hab\x1b[2JX", 9, 11, 7},  // 2J stays, as on a VT
                      BbsCase{"\x1b[1;33m\x1b[s\x1b[0;32m\x1b[uX", 1, 1, 2},  // colours stay
                      BbsCase{"\x1b[3;3H\x1b[uX", 3, 3, 7},               // nothing saved: stays
                      BbsCase{"\x1b\x1b[2;2HX", 2, 2, 7},                 // ESC ESC [
                      BbsCase{"\x1b[4;4H\x1b[J\x1b[1;31mX", 4, 4, 12}));  // plain J stays

// Two screens fed the same picture, then one of them changed.
class CompareScreens : public ::testing::Test {
 protected:
  void Both(const std::string& bytes) {
    a.Feed(bytes);
    b.Feed(bytes);
  }
  VtScreen a{25, 80, Encoding::kUtf8};
  VtScreen b{25, 80, Encoding::kUtf8};
};

TEST_F(CompareScreens, EqualPicturesMatch) {
  Both("\x1b[2;3H\x1b[1;33;44mhello\x1b[0m world");
  EXPECT_TRUE(ScreensMatch(a, b, 24));
}

// The X replaces the "e" in column 5 of the second screen only. The message must name that place
// and show the row from both screens, "abcdef" and "abcdXf".
TEST_F(CompareScreens, OneCharacterDifferenceIsShownSideBySide) {
  Both("\x1b[3;1Habcdef");
  b.Feed("\x1b[3;5HX");
  auto result = ScreensMatch(a, b, 24);
  ASSERT_FALSE(result);
  std::string msg = result.message();
  EXPECT_NE(msg.find("row 3 column 5"), std::string::npos) << msg;
  EXPECT_NE(msg.find("* 3 abcdef"), std::string::npos) << msg;
  EXPECT_NE(msg.find("abcdXf"), std::string::npos) << msg;
}

// Bold white is 7 + 8 = 15 and plain white is 7, so the letter is the same and just the colour
// differs.
TEST_F(CompareScreens, ColourDifferenceIsFoundAndSpeltOut) {
  a.Feed("\x1b[1;37mN");
  b.Feed("\x1b[0;37mN");
  auto result = ScreensMatch(a, b, 24);
  ASSERT_FALSE(result);
  EXPECT_NE(std::string(result.message()).find("fg 15"), std::string::npos) << result.message();
}

// Red and green blanks look alike, so they must match. The fourth blank then gets a blue
// background on one side and black on the other, which can be seen.
TEST_F(CompareScreens, ForegroundOfABlankIsNotSeen) {
  a.Feed("\x1b[31m   ");
  b.Feed("\x1b[32m   ");
  EXPECT_TRUE(ScreensMatch(a, b, 24));
  a.Feed("\x1b[44m ");
  b.Feed("\x1b[40m ");
  EXPECT_FALSE(ScreensMatch(a, b, 24)) << "a background shows even under a blank";
}

// Columns 10 to 13 are the four cells of " No ", both ends included. The M written at column 11
// changes a character, which an allowance for backgrounds must not hide.
TEST_F(CompareScreens, BackgroundAllowanceCoversOnlyBackgrounds) {
  a.Feed("\x1b[5;10H\x1b[30;40m No ");
  b.Feed("\x1b[5;10H\x1b[30;47m No ");
  std::vector<Allowance> allow = {{5, 10, 13, Allowance::Kind::kBackground, "reset"}};
  EXPECT_TRUE(ScreensMatch(a, b, 24, allow));
  b.Feed("\x1b[5;11HM");
  EXPECT_FALSE(ScreensMatch(a, b, 24, allow));
  EXPECT_FALSE(ScreensMatch(a, b, 24, {{6, 10, 13, Allowance::Kind::kBackground, "other row"}}));
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must differ, so
// LineName has to keep to that for every kind of line.
std::string LineParamName(const ::testing::TestParamInfo<LineKind>& param) {
  return LineName(param.param);
}

TEST_F(CompareScreens, ScrolledConsoleMatchesWhenTheShiftIsGiven) {
  Both("\x1b[1;1Hfirst\x1b[2;1Hsecond\x1b[3;1H\x1b[1;32mthird");
  // A line feed on the bottom row scrolls the whole screen up by one, so "second" now stands on
  // row 1 of b and "first" is gone.
  b.Feed("\x1b[25;1H\r\n");
  EXPECT_FALSE(ScreensMatch(a, b, 24));
  EXPECT_TRUE(ScreensMatchShifted(a, b, 24, 1));
  // Row 1 of b is compared with row 2 of a, so the difference is reported by its row on the screen
  // that did not scroll.
  b.Feed("\x1b[1;1HX");
  auto result = ScreensMatchShifted(a, b, 24, 1);
  ASSERT_FALSE(result);
  EXPECT_NE(std::string(result.message()).find("row 2 column 1"), std::string::npos)
      << result.message();
}

// The stand-in door on each kind of line.
class ProbeLine : public ::testing::TestWithParam<LineKind> {
 protected:
  // The launch settings are filled in before the run is made from them. A fatal failure here keeps
  // the test body from running, so the bodies may rely on a started program whose first text has
  // arrived.
  void SetUp() override {
    launch.line = GetParam();
    launch.program = E2E_PROBE_BINARY;
    run = std::make_unique<DoorRun>(node, launch);
    ASSERT_EQ(run->StartError(), "");
    ASSERT_TRUE(run->WaitForText(Side::kCaller, "probe ready")) << run->Diagnostics();
  }
  // Members are destroyed in reverse order, so the run ends before the node removes its directory.
  NodeDir node;
  DoorLaunch launch;
  std::unique_ptr<DoorRun> run;
};

TEST_P(ProbeLine, CallerReceivesCp437AsBoxDrawing) {
  EXPECT_EQ(run->caller().RowTrimmed(1), "\u250C\u2500\u2510 probe ready");
  PcCell corner = run->caller().Cell(1, 1);
  EXPECT_EQ(int(corner.fg), 14);
  EXPECT_EQ(int(corner.bg), 1);
  // The console pointer is null on a line without a sysop's terminal. Where there is one, its
  // output may come later than the caller's, so it is waited for before the two are compared.
  if (run->console()) {
    ASSERT_TRUE(run->WaitForText(Side::kConsole, "probe ready"));
    EXPECT_TRUE(ScreensMatch(run->caller(), *run->console(), 24));
  }
}

// The probe reports what it reads in hex: "y" is 79, and the right arrow is ESC [ C, or 1b 5b 43.
// Waiting for each report before the next key keeps two keys from arriving together.
TEST_P(ProbeLine, CallerKeysArriveAsTheTerminalSendsThem) {
  run->CallerTypes("y");
  EXPECT_TRUE(run->WaitForText(Side::kCaller, "caller: 79")) << run->Diagnostics();
  run->CallerKey(VTERM_KEY_RIGHT);
  EXPECT_TRUE(run->WaitForText(Side::kCaller, "caller: 1b 5b 43")) << run->Diagnostics();
  run->CallerTypes("\r");
  EXPECT_TRUE(run->WaitForText(Side::kCaller, "caller: 0d")) << run->Diagnostics();
}

TEST_P(ProbeLine, CallerHangingUpIsSeenByTheProgram) {
  run->CallerHangsUp();
  auto status = run->WaitExit();
  ASSERT_TRUE(status) << run->Diagnostics();
  // Code 10 has to come from a normal exit, so an end by a signal does not pass.
  EXPECT_TRUE(status->exited && status->code == 10) << status->Describe();
}

TEST_P(ProbeLine, SigtermReachesTheProgram) {
  run->Signal(SIGTERM);
  auto status = run->WaitExit();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 255) << status->Describe();
}

INSTANTIATE_TEST_SUITE_P(Lines, ProbeLine,
                         ::testing::Values(LineKind::kSerialPty, LineKind::kSocket,
                                           LineKind::kStdio),
                         LineParamName);

// Lines on which the sysop has a terminal of the program's own.
class ProbeSysop : public ProbeLine {};

// ESC is 1b and "c" is 63. The report must reach both screens.
TEST_P(ProbeSysop, AltLetterArrivesAsEscapeAndLetter) {
  ASSERT_TRUE(run->WaitForText(Side::kConsole, "probe ready"));
  run->SysopAlt('c');
  EXPECT_TRUE(run->WaitForText(Side::kCaller, "sysop: 1b 63")) << run->Diagnostics();
  EXPECT_TRUE(run->WaitForText(Side::kConsole, "sysop: 1b 63")) << run->Diagnostics();
}

TEST_P(ProbeSysop, DroppedLineIsSeenBeforeTheProgramEnds) {
  ASSERT_TRUE(run->WaitForText(Side::kConsole, "probe ready"));
  run->SysopTypes("H");
  auto status = run->WaitExit();
  ASSERT_TRUE(status) << run->Diagnostics();
  EXPECT_EQ(status->code, 0);
  auto before = run->LineDroppedBeforeExit();
  ASSERT_TRUE(before) << "the line was not seen to drop";
  // A line also drops when the program ends and its descriptors close. The lower bound tells a
  // hang-up made while the program still ran from that one.
  EXPECT_GE(before->count(), 700) << "the drop was seen only at the end";
}

// The console is looked at after the exit and still holds the last picture. Using it without a
// null check relies on this suite being run just on lines that have one.
TEST_P(ProbeSysop, CarrierLossIsReportedOnTheSysopsScreen) {
  ASSERT_TRUE(run->WaitForText(Side::kConsole, "probe ready"));
  run->CallerHangsUp();
  ASSERT_TRUE(run->WaitExit());
  EXPECT_TRUE(run->console()->Contains("carrier lost")) << run->Diagnostics();
}

// Deriving from ProbeLine brings its fixture but not its tests, so those are not run a second time
// here.
INSTANTIATE_TEST_SUITE_P(Lines, ProbeSysop,
                         ::testing::Values(LineKind::kSerialPty, LineKind::kSocket), LineParamName);

// The shell prints the time between two As, waits in read while the clock is moved, then prints it
// again between two Bs.
TEST(MovableClock, WallClockJumpsWhileTheProgramRuns) {
  NodeDir node;
  DoorLaunch launch;
  launch.line = LineKind::kStdio;
  launch.program = "/bin/sh";
  launch.args = {"-c", "date +A%sA; read x; date +B%sB"};
  launch.movableClock = true;
  DoorRun run(node, launch);
  ASSERT_TRUE(run.WaitForText(Side::kCaller, "A")) << run.Diagnostics();
  run.AdvanceClock(std::chrono::seconds(3600));
  run.CallerTypes("\r");
  ASSERT_TRUE(run.WaitExit()) << run.Diagnostics();
  const std::string& out = run.caller().Received();
  auto a = out.find('A'), b = out.find('B');
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  // stol stops at the first character that is not a digit, so the closing letter ends the number.
  long first = std::stol(out.substr(a + 1)), second = std::stol(out.substr(b + 1));
  EXPECT_GE(second - first, 3600);
  // The difference is the jump of 3600 seconds plus the real time that passed, for which a minute
  // is allowed.
  EXPECT_LT(second - first, 3660);
}

}  // namespace
}  // namespace e2e
