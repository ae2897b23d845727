// The local ANSI interpreter, read back from the console memory.
#include "term/ansi.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace {

// A case prints as its name in the test output.
template <typename Case>
requires requires(const Case& c) {
  // Limits the template to types with a name member. The plain strings that the clearing tests
  // take as parameters keep GoogleTest's own printing.
  c.name;
}
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class AnsiTest : public ::testing::Test {
 protected:
  // The interpreter's state is global. A test that stops in the middle of a sequence would
  // otherwise have the next test's first bytes read as the rest of it.
  void SetUp() override {
    plat::ConsoleReset();
    ResetAnsi();
  }

  // Goes through the overload for single bytes. The one for whole runs is called directly where
  // the two are compared.
  static void Feed(std::string_view bytes) {
    for (char c : bytes) LocalAnsiWrite(static_cast<std::uint8_t>(c));
  }

  // The window the status bar leaves: rows 1 to 24.
  static void StatusBarWindow() { plat::SetWindow(1, 1, 80, 24); }

  // Every cell of the screen holds ch, in attribute 1Eh.
  static void FillScreen(char ch) {
    // 1Eh differs from the attributes the clearing tests set, so a cell that was missed shows in
    // its attribute as well as in its character.
    for (int y = 1; y <= plat::kScreenRows; ++y) {
      for (int x = 1; x <= plat::kScreenCols; ++x) {
        plat::PutCell(x, y, static_cast<std::uint8_t>(ch), 0x1E);
      }
    }
  }

  static std::string Row(int y) { return plat::RowText(y); }
  static std::string Blank(std::size_t n) { return std::string(n, ' '); }
};

// --- cursor moves ---------------------------------------------------------------------------

struct MoveCase {
  // Positions are column first, while the H and f sequences carry the row first: "ESC[2;5H" ends
  // at x 5, y 2.
  const char* name;
  bool statusBar;  // window of 24 rows
  int fromX, fromY;
  std::string_view input;
  int toX, toY;
};

class AnsiMoveTest : public AnsiTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(AnsiMoveTest, EndsAtTheExpectedCell) {
  const MoveCase& c = GetParam();
  // The window comes first because the start position is set inside it; the two ASSERTs then make
  // sure the cursor really stands there before the move is judged.
  if (c.statusBar) StatusBarWindow();
  plat::GotoXY(c.fromX, c.fromY);
  ASSERT_EQ(plat::WhereX(), c.fromX);
  ASSERT_EQ(plat::WhereY(), c.fromY);
  Feed(c.input);
  EXPECT_EQ(plat::WhereX(), c.toX) << c.name;
  EXPECT_EQ(plat::WhereY(), c.toY) << c.name;
  EXPECT_EQ(Row(c.toY), Blank(80)) << "a move writes nothing";
}

// Right past column 80 goes to column 1 of the same row (78 + 5), while left and up stop at 1 and
// down stops at 25. With the 24-row window a target in row 25 is ignored as a whole, not moved to
// 24: down 10 from row 20 stays at 20. 4294967297 is 2^32 + 1 and 65537 is 2^16 + 1; cut to 32 or
// 16 bits they would act as 1. Tabs go to the next multiple of 8, with 80 as the last.
const MoveCase kMoveCases[] = {
    {"CupRowThenColumn", false, 1, 1, "\x1B[2;5H", 5, 2},
    {"CupHome", false, 10, 10, "\x1B[H", 1, 1},
    {"HvpLikeCup", false, 1, 1, "\x1B[7;9f", 9, 7},
    {"CupZerosReadAsOne", false, 10, 10, "\x1B[0;0H", 1, 1},
    {"CupMissingRow", false, 10, 10, "\x1B[;5H", 5, 1},
    {"CupMissingColumn", false, 10, 10, "\x1B[5H", 1, 5},
    {"CupExtraParameterDropped", false, 1, 1, "\x1B[5;10;77H", 10, 5},
    {"CupClampedToScreen", false, 10, 10, "\x1B[99;99H", 80, 25},
    {"CupRow25IgnoredUnderStatusBar", true, 10, 10, "\x1B[99;99H", 10, 10},
    {"CupRow24UnderStatusBar", true, 10, 10, "\x1B[24;80H", 80, 24},
    {"CufPastEdgeGoesToColumnOne", false, 78, 4, "\x1B[5C", 1, 4},
    {"CufToLastColumn", false, 10, 4, "\x1B[70C", 80, 4},
    {"CufOnePast", false, 10, 4, "\x1B[71C", 1, 4},
    {"CufDefault", false, 10, 4, "\x1B[C", 11, 4},
    {"CufZeroReadAsOne", false, 10, 4, "\x1B[0C", 11, 4},
    {"CubStopsAtOne", false, 3, 4, "\x1B[5D", 1, 4},
    {"CubDefault", false, 3, 4, "\x1B[D", 2, 4},
    {"CuuStopsAtOne", false, 7, 3, "\x1B[10A", 7, 1},
    {"CuuDefault", false, 7, 3, "\x1B[A", 7, 2},
    {"CudStopsAt25", false, 7, 20, "\x1B[10B", 7, 25},
    {"CudTo25IgnoredUnderStatusBar", true, 7, 20, "\x1B[10B", 7, 20},
    {"CudInsideStatusBarWindow", true, 7, 20, "\x1B[3B", 7, 23},
    {"CufHugeParameter", false, 10, 4, "\x1B[99999999999C", 1, 4},
    {"CubHugeParameter", false, 10, 4, "\x1B[99999999999D", 1, 4},
    {"CuuHugeParameter", false, 10, 4, "\x1B[4294967297A", 10, 1},
    {"CudHugeParameter", false, 10, 4, "\x1B[4294967297B", 10, 25},
    {"CupHugeParameters", false, 10, 4, "\x1B[99999999999;99999999999H", 80, 25},
    {"CupParameterNotCutTo16Bits", false, 1, 1, "\x1B[65537;65537H", 80, 25},
    {"TabFrom1", false, 1, 2, "\t", 8, 2},
    {"TabFrom7", false, 7, 2, "\t", 8, 2},
    {"TabFrom8", false, 8, 2, "\t", 16, 2},
    {"TabFrom15", false, 15, 2, "\t", 16, 2},
    {"TabFrom72", false, 72, 2, "\t", 80, 2},
    {"TabFrom79", false, 79, 2, "\t", 80, 2},
    {"TabFrom80Stays", false, 80, 2, "\t", 80, 2},
    {"CufTwoDigits", false, 10, 4, "\x1B[11C", 21, 4},
};

INSTANTIATE_TEST_SUITE_P(Cases, AnsiMoveTest, ::testing::ValuesIn(kMoveCases),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(AnsiTest, SaveAndRestoreReturnToTheSavedCell) {
  plat::GotoXY(10, 5);
  // Saves 10,5, moves to column 30 of row 20, goes up three rows and restores, so neither kind of
  // move may touch the saved cell.
  Feed("\x1B[s\x1B[20;30H\x1B[3A\x1B[u");
  EXPECT_EQ(plat::WhereX(), 10);
  EXPECT_EQ(plat::WhereY(), 5);
  // The saved position stays until the next save.
  Feed("\x1B[1;1H\x1B[u");
  EXPECT_EQ(plat::WhereX(), 10);
  EXPECT_EQ(plat::WhereY(), 5);
  Feed("\x1B[2;2H\x1B[s\x1B[9;9H\x1B[u");
  EXPECT_EQ(plat::WhereX(), 2);
  EXPECT_EQ(plat::WhereY(), 2);
}

// The saved position starts as 0,0, which is no cell, so restoring it has to leave the cursor
// where it is.
TEST_F(AnsiTest, RestoreBeforeAnySaveLeavesTheCursor) {
  plat::GotoXY(33, 12);
  Feed("\x1B[u");
  EXPECT_EQ(plat::WhereX(), 33);
  EXPECT_EQ(plat::WhereY(), 12);
}

// --- clearing ------------------------------------------------------------------------------

class AnsiClearWindowTest : public AnsiTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(AnsiClearWindowTest, ClearsTheWholeWindowAndHomes) {
  // Filled before the window is set, so that row 25 holds characters a clear reaching too far
  // would remove.
  FillScreen('x');
  StatusBarWindow();
  plat::SetTextAttr(0x4E);
  // The cursor stands in the middle, so a clear running only from it or only up to it would leave
  // some x behind.
  plat::GotoXY(40, 12);
  Feed(GetParam());
  EXPECT_EQ(plat::WhereX(), 1);
  EXPECT_EQ(plat::WhereY(), 1);
  for (int y = 1; y <= 24; ++y) {
    EXPECT_EQ(Row(y), Blank(80)) << "row " << y;
    EXPECT_EQ(plat::RowAttrs(y), std::string(80, '\x4E')) << "row " << y;
  }
  EXPECT_EQ(Row(25), std::string(80, 'x')) << "the status bar row is outside the window";
}

// ESC[J in every form and FF all clear the whole window.
INSTANTIATE_TEST_SUITE_P(Forms, AnsiClearWindowTest,
                         ::testing::Values("\x1B[J", "\x1B[0J", "\x1B[1J", "\x1B[2J", "\f"));

class AnsiClearLineTest : public AnsiTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(AnsiClearLineTest, ClearsFromTheCursorToTheRightEdge) {
  FillScreen('x');
  plat::SetTextAttr(0x17);
  plat::GotoXY(30, 6);
  Feed(GetParam());
  EXPECT_EQ(plat::WhereX(), 30);
  EXPECT_EQ(plat::WhereY(), 6);
  // The cursor's own column is cleared too: 29 cells stay and 51 go, columns 30 to 80. The cleared
  // cells take the current attribute.
  EXPECT_EQ(Row(6), std::string(29, 'x') + Blank(51));
  EXPECT_EQ(plat::RowAttrs(6), std::string(29, '\x1E') + std::string(51, '\x17'));
  EXPECT_EQ(Row(5), std::string(80, 'x'));
  EXPECT_EQ(Row(7), std::string(80, 'x'));
}

INSTANTIATE_TEST_SUITE_P(Forms, AnsiClearLineTest,
                         ::testing::Values("\x1B[K", "\x1B[0K", "\x1B[1K", "\x1B[2K"));

// --- attribute codes -----------------------------------------------------------------------

struct SgrCase {
  const char* name;
  // The attribute before the sequence; "to" is the one after it. Bits 0 to 2 hold the foreground,
  // bit 3 the intensity, bits 4 to 6 the background and bit 7 the blink, so 9Eh is blinking bright
  // yellow on blue.
  std::uint8_t from;
  std::string_view input;
  std::uint8_t to;
};

class AnsiSgrTest : public AnsiTest, public ::testing::WithParamInterface<SgrCase> {};

// Byte by byte, and as a run, which the interpreter reads in place: the first time, and again
// once it knows the sequence from the eight bytes it reads at once.
TEST_P(AnsiSgrTest, SetsTheAttribute) {
  const SgrCase& c = GetParam();
  // The dots put at least eight bytes in front of the interpreter from the start of the sequence,
  // enough for the read of eight at once.
  const std::string padded = std::string(c.input) + "........";
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way == 0 ? "byte by byte" : way == 1 ? "as one run" : "known");
    plat::ConsoleReset();
    ResetAnsi();
    plat::SetTextAttr(c.from);
    if (way == 0) {
      Feed(c.input);
    } else if (way == 1) {
      LocalAnsiWrite(c.input);
    } else {
      LocalAnsiWrite(padded);
      // The first pass has changed the attribute; it goes back to the starting value so that the
      // second pass is judged from the same point.
      plat::SetTextAttr(c.from);
      LocalAnsiWrite(padded);
      // The dots have moved the cursor, and the Q below is looked for in the first cell.
      plat::GotoXY(1, 1);
    }
    EXPECT_EQ(plat::TextAttr(), c.to) << c.name;
    // The next character is written in it.
    Feed("Q");
    EXPECT_EQ(plat::GetCell(1, 1).ch, 'Q');
    EXPECT_EQ(plat::GetCell(1, 1).attr, c.to);
  }
}

// The colour codes count red as 1 and blue as 4, the attribute byte the other way round, so 31
// gives 4 and 34 gives 1. "1;33" on 10h sets the intensity (18h) and then brown (1Eh). Reverse
// swaps the two colours without the intensity: 9Eh has blink, background 1 and foreground 6, which
// become E1h. "1;;5" from 07h goes to 0Fh, back to 07h and then to 87h, because the empty
// parameter is a reset.
const SgrCase kSgrCases[] = {
    {"EmptyIsReset", 0x1F, "\x1B[m", 0x07},
    {"ZeroIsReset", 0x9E, "\x1B[0m", 0x07},
    {"BoldRed", 0x07, "\x1B[1;31m", 0x0C},
    {"Yellow", 0x10, "\x1B[1;33m", 0x1E},
    {"WhiteOnBlue", 0x4A, "\x1B[0;1;37;44m", 0x1F},
    {"BoldThenReset", 0x07, "\x1B[1;0m", 0x07},
    {"BlinkOnBlack", 0x07, "\x1B[5;40m", 0x87},
    {"ReverseSwapsAndDropsIntensity", 0x1F, "\x1B[7m", 0x71},
    {"ReverseKeepsBlink", 0x9E, "\x1B[7m", 0xE1},
    {"ForegroundKeepsIntensityAndBlink", 0x8F, "\x1B[30m", 0x88},
    {"BackgroundKeepsBlinkAndForeground", 0x8E, "\x1B[44m", 0x9E},
    {"Black", 0x77, "\x1B[30m", 0x70},
    {"Red", 0x07, "\x1B[31m", 0x04},
    {"Green", 0x07, "\x1B[32m", 0x02},
    {"Brown", 0x07, "\x1B[33m", 0x06},
    {"Blue", 0x07, "\x1B[34m", 0x01},
    {"Magenta", 0x07, "\x1B[35m", 0x05},
    {"Cyan", 0x07, "\x1B[36m", 0x03},
    {"Grey", 0x00, "\x1B[37m", 0x07},
    {"BackRed", 0x07, "\x1B[41m", 0x47},
    {"BackGreen", 0x07, "\x1B[42m", 0x27},
    {"BackBrown", 0x07, "\x1B[43m", 0x67},
    {"BackMagenta", 0x07, "\x1B[45m", 0x57},
    {"BackCyan", 0x07, "\x1B[46m", 0x37},
    {"BackGrey", 0x07, "\x1B[47m", 0x77},
    {"BackBlack", 0x77, "\x1B[40m", 0x07},
    {"UnknownCodesIgnored", 0x1E, "\x1B[4;22;39;49;90;38m", 0x1E},
    // Parameters are taken by the three rules: "1;;5" is 1, 0, 5.
    {"EmptyMiddleParameterIsZero", 0x07, "\x1B[1;;5m", 0x87},
    {"LeadingEmptyParameterIsZero", 0x1E, "\x1B[;1m", 0x0F},
    {"TrailingSemicolonAddsNothing", 0x16, "\x1B[1;m", 0x1E},
    {"LoneSemicolonIsOneZero", 0x1E, "\x1B[;m", 0x07},
    {"LeadingZerosAreDecimal", 0x07, "\x1B[0031m", 0x04},
    // A 256-colour request is three plain codes here: 38 and 200 ignored, 5 is blink.
    {"ExtendedColourReadAsCodes", 0x07, "\x1B[38;5;200m", 0x87},
    {"HugeCodeIgnored", 0x1E, "\x1B[99999999999m", 0x1E},
};

INSTANTIATE_TEST_SUITE_P(Cases, AnsiSgrTest, ::testing::ValuesIn(kSgrCases),
                         [](const auto& c) { return std::string(c.param.name); });

// The parameter text keeps 255 characters; the rest of a longer one is dropped, and the
// sequence still ends at its final byte.
TEST_F(AnsiTest, ParameterTextIsCutAt255) {
  // The text is 256 characters, one too many. The 254 empty parameters each reset to 07h and the
  // kept "1" sets the intensity, giving 0Fh. Had the whole "10" been read, that unknown code would
  // have left 07h.
  const std::string params = std::string(254, ';') + "10";  // "...;1" kept, the "0" dropped
  Feed("\x1B[" + params + "m");
  EXPECT_EQ(plat::TextAttr(), 0x0F);
  EXPECT_EQ(Row(1), Blank(80)) << "no parameter byte is written";
  Feed("A");
  EXPECT_EQ(plat::GetCell(1, 1).ch, 'A');
}

// --- escape handling -----------------------------------------------------------------------

struct TextCase {
  // The input starts at the first cell of an empty screen, and cursorX is the column after it.
  const char* name;
  std::string_view input;
  std::string_view row1;  // the first characters of row 1
  int cursorX;
};

class AnsiTextTest : public AnsiTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(AnsiTextTest, WritesOnlyWhatIsText) {
  const TextCase& c = GetParam();
  Feed(c.input);
  // The expected row is padded to all 80 columns, so a stray byte anywhere in it fails the case.
  EXPECT_EQ(Row(1), std::string(c.row1) + Blank(80 - c.row1.size())) << c.name;
  EXPECT_EQ(plat::WhereX(), c.cursorX) << c.name;
  EXPECT_EQ(plat::WhereY(), 1) << c.name;
}

// After ESC any byte other than [ is dropped with it, so in "ESC ESC [" the bracket is text.
// Inside a sequence a byte with no meaning there, such as ?, a space or X, ends it and is dropped,
// and what follows is text: "ESC[?25l" shows "25l". The 5 of a dropped "ESC[5X" must not carry
// over: the "ESC[C" after it moves one column, so the star lands in column 2.
const TextCase kTextCases[] = {
    {"PlainText", "Hello", "Hello", 6},
    {"EscapeAndOtherByteDropped", "\x1Bx", "", 1},
    {"EscapeDropsOnlyOneByte", "\x1BxA", "A", 2},
    {"SecondEscapeDropped", "\x1B\x1B[", "[", 2},
    {"PrivateSequenceEndsAtMark", "\x1B[?25l", "25l", 4},
    {"PrivateModeAsText", "\x1B[?7h", "7h", 3},
    {"UnknownFinalDropped", "\x1B[5XZ", "Z", 2},
    {"UnknownFinalThenDefaultMove", "\x1B[5X\x1B[C*", " *", 3},
    {"IntermediateEndsSequence", "\x1B[0 q", "q", 2},
    {"NulIsAGlyph", std::string_view("A\0B", 3), std::string_view("A\0B", 3), 4},
    {"ControlBytesAreGlyphs", "\x01\x1A\x7F", "\x01\x1A\x7F", 4},
    {"BellDoesNotMove", "A\aB", "AB", 3},
    {"BackspaceDoesNotErase", "AB\bC", "AC", 3},
    {"BackspaceStopsAtFirstColumn", "\bA", "A", 2},
    {"CarriageReturn", "ABC\rX", "XBC", 2},
    {"HighBytesAreCp437", "\xC4\xB3\xDB", "\xC4\xB3\xDB", 4},
};

INSTANTIATE_TEST_SUITE_P(Cases, AnsiTextTest, ::testing::ValuesIn(kTextCases),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(AnsiTest, BellRingsTheConsole) {
  Feed("\a\a");
  EXPECT_EQ(plat::gConsole.bells, 2u);
}

TEST_F(AnsiTest, PositionedTextLandsInItsCell) {
  Feed("\x1B[2;5HX");
  EXPECT_EQ(Row(2), Blank(4) + "X" + Blank(75));
}

// --- the last cell -------------------------------------------------------------------------

TEST_F(AnsiTest, LastCellOfTheScreenDoesNotScroll) {
  Feed("top");
  Feed("\x1B[25;80HZ");
  EXPECT_EQ(Row(1).substr(0, 3), "top");
  EXPECT_EQ(plat::GetCell(80, 25).ch, 'Z');
  EXPECT_EQ(plat::gConsole.winRight, 80) << "the right edge is put back";
  EXPECT_EQ(plat::WindowWidth(), 80);
  // The cursor has been left beyond the edge instead of wrapping, so the wrap and its scroll wait
  // for the next character.
  EXPECT_EQ(plat::WhereX(), 81) << "the cursor stands one beyond column 80";
  EXPECT_EQ(plat::WhereY(), 25);
}

// A character in the cell beyond the edge is not shown; the cursor wraps and the screen
// scrolls as for LF.
TEST_F(AnsiTest, CharacterAfterTheLastCellScrollsAndIsNotShown) {
  // Z fills the last cell, and Q is the character that falls beyond it. The scroll takes "top"
  // away, moves "second" to row 1 and Z to row 24, and the new bottom row stays blank.
  Feed("top\x1B[2;1Hsecond\x1B[25;80HZQ");
  EXPECT_EQ(Row(1).substr(0, 6), "second");
  EXPECT_EQ(plat::GetCell(80, 24).ch, 'Z');
  EXPECT_EQ(Row(25), Blank(80));
  EXPECT_EQ(plat::WhereX(), 1);
  EXPECT_EQ(plat::WhereY(), 25);
}

TEST_F(AnsiTest, FullScreenOfTextDoesNotScroll) {
  std::string screen;
  // 25 rows of 80 fill the screen exactly, from A in row 1 to Y in row 25. A scroll after the last
  // Y would leave row 1 full of B.
  for (int y = 0; y < 25; ++y) screen += std::string(80, static_cast<char>('A' + y));
  Feed(screen);
  for (int y = 1; y <= 25; ++y) {
    EXPECT_EQ(Row(y), std::string(80, static_cast<char>('A' + y - 1))) << "row " << y;
  }
}

// The control byte is sent with the cursor at 80,25 and "top" in row 1; scrolled says whether that
// row is pushed out.
struct LastCellControlCase {
  const char* name;
  std::string_view input;
  int toX, toY;
  bool scrolled;
};

class AnsiLastCellControlTest : public AnsiTest,
                                public ::testing::WithParamInterface<LastCellControlCase> {};

// Control bytes act as usual in the last cell.
TEST_P(AnsiLastCellControlTest, ActsAsUsual) {
  const LastCellControlCase& c = GetParam();
  Feed("top\x1B[25;80H");
  // The cursor was placed in the last cell and nothing has been written there yet, so it stands at
  // column 80 and not beyond it.
  Feed(c.input);
  EXPECT_EQ(plat::WhereX(), c.toX) << c.name;
  EXPECT_EQ(plat::WhereY(), c.toY) << c.name;
  // Both sides are truth values: "top" must still be there exactly when the case does not scroll.
  EXPECT_EQ(Row(1).substr(0, 3) == "top", !c.scrolled) << c.name;
  EXPECT_EQ(plat::gConsole.winRight, 80) << c.name;
}

const LastCellControlCase kLastCellControlCases[] = {
    {"CarriageReturn", "\r", 1, 25, false},
    {"LineFeedScrolls", "\n", 80, 25, true},
    {"Backspace", "\b", 79, 25, false},
    {"Bell", "\a", 80, 25, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, AnsiLastCellControlTest, ::testing::ValuesIn(kLastCellControlCases),
                         [](const auto& c) { return std::string(c.param.name); });

// The contrast to the last cell: in row 24 of the full screen a character in column 80 wraps at
// once to column 1 of row 25. Nothing scrolls, as there is still a row to go to.
TEST_F(AnsiTest, LastColumnOfOtherRowsWraps) {
  Feed("top\x1B[24;80HZ");
  EXPECT_EQ(plat::GetCell(80, 24).ch, 'Z');
  EXPECT_EQ(plat::WhereX(), 1);
  EXPECT_EQ(plat::WhereY(), 25);
  EXPECT_EQ(Row(1).substr(0, 3), "top");
}

// Under the status bar the window's last cell is not the screen's: writing there scrolls the
// window and leaves row 25 alone.
TEST_F(AnsiTest, LastCellOfAStatusBarWindowScrolls) {
  plat::PutCell(1, 25, 'S', 0x1F);
  StatusBarWindow();
  Feed("top\x1B[24;80HZ");
  // Z was written in row 24 and the scroll of the window carried it up one row.
  EXPECT_EQ(plat::GetCell(80, 23).ch, 'Z');
  EXPECT_NE(Row(1).substr(0, 3), "top");
  EXPECT_EQ(plat::WhereX(), 1);
  EXPECT_EQ(plat::WhereY(), 24);
  EXPECT_EQ(plat::GetCell(1, 25).ch, 'S');
  EXPECT_EQ(plat::gConsole.winRight, 80);
}

// --- runs and single bytes -----------------------------------------------------------------

// Everything the interpreter and the console hold, and the bytes the teletype hook saw.
struct Outcome {
  // cells holds two bytes for each cell, character and then attribute, row by row, so that one
  // comparison covers the whole screen.
  std::string cells, hooked;
  int x, y, winRight;
  std::uint8_t attr;
  AnsiStateKind state;
  std::string params;
  std::uint8_t savedX, savedY;
  unsigned bells;
  bool fullScreen;
  bool operator==(const Outcome&) const = default;
};

// The hook is a plain function with no object behind it, so the bytes it sees are gathered here;
// Play empties the string before each stream.
std::string gHooked;
void RecordTeletype(std::uint8_t ch) {
  gHooked.push_back(static_cast<char>(ch));
}

struct RunCase {
  const char* name;
  int left, top, right, bottom;  // the window
  std::string stream;
};

// Feeds the stream on a fresh console, one byte at a time (chunk 0) or in runs of chunk bytes,
// with the teletype hook following every byte or with none (the glyphs then go straight into
// the cells, as for a screen file).
Outcome Play(const RunCase& c, std::size_t chunk, bool hooked) {
  plat::ConsoleReset();
  ResetAnsi();
  if (c.left != 1 || c.top != 1 || c.right != 80 || c.bottom != 25) {
    plat::SetWindow(c.left, c.top, c.right, c.bottom);
  }
  // Emptied after the resets and the window call, so that the record holds the stream's bytes
  // alone.
  gHooked.clear();
  plat::gConsole.onTeletype = hooked ? RecordTeletype : nullptr;
  const std::string_view all(c.stream);
  if (chunk == 0) {
    for (char b : all) LocalAnsiWrite(static_cast<std::uint8_t>(b));
  } else {
    // The last run may be shorter, as substr stops at the end. A chunk larger than the stream
    // hands it over in one call.
    for (std::size_t at = 0; at < all.size(); at += chunk) LocalAnsiWrite(all.substr(at, chunk));
  }
  Outcome o;
  for (int y = 1; y <= plat::kScreenRows; ++y) {
    for (int x = 1; x <= plat::kScreenCols; ++x) {
      const plat::Cell cell = plat::GetCell(x, y);
      o.cells += static_cast<char>(cell.ch);
      o.cells += static_cast<char>(cell.attr);
    }
  }
  o.hooked = gHooked;
  o.x = plat::WhereX();
  o.y = plat::WhereY();
  o.winRight = plat::gConsole.winRight;
  o.attr = plat::TextAttr();
  // The parser's state and parameter text are compared as well, so a stream that ends inside a
  // sequence, such as "ESC[12;4", must leave the same half-read sequence whichever way it was cut.
  o.state = gAnsi.state;
  o.params = std::string(gAnsi.params.view());
  o.savedX = gAnsi.savedX;
  o.savedY = gAnsi.savedY;
  o.bells = plat::gConsole.bells;
  o.fullScreen = plat::gConsole.fullScreen;
  // Taken off again so that what later tests write is not recorded.
  plat::gConsole.onTeletype = nullptr;
  return o;
}

std::string Repeat(std::string_view piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

class AnsiRunTest : public AnsiTest, public ::testing::WithParamInterface<RunCase> {};

// The door hands the interpreter whole runs; whatever the cut, the console must end as it
// does byte by byte, and the teletype hook must see the same bytes. Without a hook, the same.
TEST_P(AnsiRunTest, RunsEndAsSingleBytesDo) {
  const RunCase& c = GetParam();
  // The reference is the run byte by byte with the hook on. It serves the runs without a hook too,
  // because the hook may change nothing but the recorded bytes.
  const Outcome bytes = Play(c, 0, true);
  for (bool hooked : {true, false}) {
    // The small sizes cut sequences at many different places. The largest is longer than any
    // stream in the table, so it passes the whole stream in one call.
    for (std::size_t chunk : {1u, 2u, 3u, 7u, 64u, 4096u, 65536u}) {
      SCOPED_TRACE(testing::Message() << "runs of " << chunk << (hooked ? ", hooked" : ""));
      const Outcome runs = Play(c, chunk, hooked);
      // Compared as a truth value, because a failed EXPECT_EQ would print both screens, thousands
      // of raw bytes each.
      EXPECT_TRUE(runs.cells == bytes.cells) << "the cells differ";
      EXPECT_EQ(runs.hooked, hooked ? bytes.hooked : "");
      EXPECT_EQ(runs.x, bytes.x);
      EXPECT_EQ(runs.y, bytes.y);
      EXPECT_EQ(runs.winRight, bytes.winRight);
      EXPECT_EQ(runs.attr, bytes.attr);
      EXPECT_EQ(runs.state, bytes.state);
      EXPECT_EQ(runs.params, bytes.params);
      EXPECT_EQ(runs.savedX, bytes.savedX);
      EXPECT_EQ(runs.savedY, bytes.savedY);
      EXPECT_EQ(runs.bells, bytes.bells);
      EXPECT_EQ(runs.fullScreen, bytes.fullScreen);
    }
  }
}

// Each row is 12 groups of three glyphs with moves of 1 to 5 columns between them, 36 + 33 = 69
// columns in all. Rows that end in LF alone keep the column, so the row after the first starts at
// column 70 and runs over the right edge.
std::string ArtLike() {
  std::string art;
  for (int row = 0; row < 60; ++row) {
    for (int i = 0; i < 12; ++i) {
      art += "\x1B[" + std::to_string(i % 2) + ";3" + std::to_string(row % 8) + "m\xDB\xB1";
      art += "\x1B[" + std::to_string(1 + i % 5) + "C\xDC";
    }
    art += row % 3 ? "\r\n" : "\n";
  }
  return art;
}

// Many short lines of colour art that end in "ESC [ 0 m" and CR LF, as a long screen file has
// them; what goes in at the line numbered mark is put before that line.
std::string LongArt(int lines, int width, int mark, std::string_view atMark) {
  std::string art = "\x1B[2J";
  for (int row = 0; row < lines; ++row) {
    // A mark of -1 matches no row, so nothing is put in.
    if (row == mark) art += atMark;
    // The row number in front makes each line different, so a screen that is one line off cannot
    // compare equal. It also widens the line: with a width of 76, rows from 100 on are 4 + 76 = 80
    // characters and fill the full screen's width exactly.
    art += "\x1B[1;3" + std::to_string(row % 8) + "m" + std::to_string(row) + ":";
    for (int i = 0; i < width; ++i) art += static_cast<char>(row % 3 ? 0xDB : 'a' + i % 26);
    // One row in five sets a background just before the reset, so the reset has something to undo
    // there.
    art += row % 5 ? "\x1B[0m\r\n" : "\x1B[44m\x1B[0m\r\n";
  }
  return art;
}

// Long lines, one fresh start, then lines after it: what follows the fresh start decides
// whether what came before can still show.
std::string LongThenShort(std::string_view beforeFresh, std::string_view afterFresh,
                          std::string_view line, int lines) {
  // The magenta background set here stays on through the 260 long lines, since the colours in them
  // change the foreground and intensity alone. Whatever survives of them can be told from the
  // lines written after the reset.
  std::string art = "\x1B[2J\x1B[45m";
  for (int row = 0; row < 260; ++row)
    art += "\x1B[1;3" + std::to_string(row % 8) + "m" + std::string(70, 'L') + "\r\n";
  // This text comes right before the reset, so one that stops inside a sequence makes the reset's
  // ESC arrive while that sequence is still open.
  art += beforeFresh;
  art += "\x1B[0m\r\n";
  art += afterFresh;
  // The number of lines decides how much of the old screen is left. From the home position of a
  // 24-row window, 46 lines use 23 line ends to reach row 24 and the other 23 to scroll, which
  // brings the old row 24 up to row 1. Text to the right in that row, such as XXXX at column 60,
  // is then still visible; one more line would push it out.
  for (int row = 0; row < lines; ++row) art += line;
  return art;
}

// The window comes before each stream as left, top, right, bottom. NarrowWindow is 21 columns by 8
// rows, so its "ESC[8;21H" aims at the last cell counted from the window's own corner. In
// ControlsAmongText the length 6 takes in the NUL that ends the literal, so the stream has a NUL
// there as well. The LongArt streams are far longer than the window, so most of what they write is
// scrolled away; a few carry a bell, a saved position or a late move whose effect must not be lost
// with it.
const RunCase kRunCases[] = {
    {"FullScreenOfText", 1, 1, 80, 25, Repeat("0123456789", 200)},
    {"TextPastTheLastCell", 1, 1, 80, 25, "top\x1B[25;80HZQRS" + Repeat("x", 90)},
    {"LongRowsWrapAndScroll", 1, 1, 80, 25, Repeat(Repeat("w", 81) + "\r\n", 30)},
    {"StatusBarWindow", 1, 1, 80, 24, "\x1B[24;75H" + Repeat("abc", 40) + "\x1B[24;80HZ!"},
    {"NarrowWindow", 10, 5, 30, 12, Repeat("narrow window text ", 20) + "\x1B[8;21Hxy"},
    {"ControlsAmongText", 1, 1, 80, 25,
     "a\tb\x0C\x07c\bd\re\nf" + std::string("\0g\x7F\xFE\x01", 6) + "\x1B[80Ch"},
    {"SequencesCutAnywhere", 1, 1, 80, 25,
     "\x1B[1;33;44mA\x1B[5;10HB\x1B[sC\x1B[3AD\x1B[uE\x1B[KF\x1B[7mG\x1B[mH\x1B[2JI\x1BxJ"},
    {"LongParameters", 1, 1, 80, 25, "\x1B[" + std::string(300, ';') + "1;31mred\x1B[99999C."},
    {"EndsInsideASequence", 1, 1, 80, 25, "text\x1B[12;4"},
    {"ColourHeavyArt", 1, 1, 80, 25, ArtLike()},
    // Colour sequences once read and then met again, beside look-alikes with other bytes before
    // their "m"; glyphs below 32 among runs of eight.
    {"KnownColoursAndLookAlikes", 1, 1, 80, 25,
     Repeat("\x1B[1;31mAB\x1B[0;44mC\x1B[1?mD\x1B[1;31\x80mE\x1B[1;\xC1mF\x1B[0mGHIJKLMNOP"
            "\x01\x02\x1F\x7F\x1B[1;31mxy\x0E\x10z\r\n",
            40)},
    // Long texts that scroll the window through many times, with the things that leave a trace
    // a scroll does not take away early on, or that move the cursor up late.
    {"LongArtInTheStatusBarWindow", 1, 1, 80, 24, LongArt(300, 20, -1, "")},
    {"LongArtWithLinesThatWrap", 1, 1, 80, 24, LongArt(300, 79, -1, "")},
    {"LongArtOnTheFullScreen", 1, 1, 80, 25, LongArt(300, 76, -1, "")},
    {"LongArtInANarrowWindow", 5, 3, 60, 20, LongArt(300, 50, -1, "")},
    {"LongArtWithABellEarly", 1, 1, 80, 24, LongArt(300, 20, 3, "\x07")},
    {"LongArtSavingTheCursorEarly", 1, 1, 80, 24, LongArt(300, 20, 3, "\x1B[5;7s")},
    {"LongArtRestoringTheCursorLate", 1, 1, 80, 24, "\x1B[3;9s" + LongArt(300, 20, 290, "\x1B[u")},
    {"LongArtMovingUpLate", 1, 1, 80, 24, LongArt(300, 20, 290, "\x1B[9A")},
    {"LongArtPlacingTheCursorLate", 1, 1, 80, 24, LongArt(300, 20, 295, "\x1B[3;40H")},
    {"LongArtClearingLate", 1, 1, 80, 24, LongArt(300, 20, 296, "\x1B[2J\x0C")},
    {"LongArtMovingDownAndAlong", 1, 1, 80, 24, LongArt(300, 20, 280, "\x1B[3B\x1B[70C\t\b")},
    {"LongArtWithACutSequenceBeforeACr", 1, 1, 80, 24, LongArt(300, 20, 150, "\x1B[12\r")},
    {"LongArtThenHomeAndShortLines", 1, 1, 80, 24,
     LongThenShort("", "\x1B[H", "\x1B[1;31mshort\r\n", 46)},
    {"LongArtThenAFreshStartInsideASequence", 1, 1, 80, 24,
     LongThenShort("\x1B[12", "", "\x1B[1;31mshort\r\n", 60)},
    {"LongArtThenLineFeedsInsideSequences", 1, 1, 80, 24,
     LongThenShort("", "", "\x1B[1;31mshort\x1B[5\n", 60)},
    {"LongArtThenLinesThatKeepTheBackground", 1, 1, 80, 24,
     LongThenShort("", "", "\x1B[1;31mshort\r\n", 200)},
    {"APrefixRowThatOutlastsAMoveHome", 1, 1, 80, 24,
     LongThenShort("\x1B[24;60HXXXX\x1B[1;1H", "\x1B[H", "\x1B[1;31mshort\r\n", 46)},
    {"LongArtThenLongLinesWithoutCr", 1, 1, 80, 25,
     "\x1B[2J\r\n\r\n\x1B[0m\r\n" + Repeat(std::string(85, 'w') + "\n", 60)},
    {"LongArtWhoseLinesEndInColour", 1, 1, 80, 24,
     "\x1B[2J" +
         Repeat("\x1B[0;44mab\x1B[1;33mcd\x1B[;5;m\x1B[4;7;40;7m5\x1B[m\x1B\x1B[45m\x1B[1;36m\r\n",
                200) +
         Repeat("\x1B[32mline\r\n", 60)},
    {"LongArtThenACrInsideASequence", 1, 1, 80, 24,
     "\x1B[2J" + Repeat("\x1B[0;35mlong line\r\n", 200) + "\x1B[33mXYZ\x1B[12\r" +
         Repeat("\x1B[32mshort\n", 60)},
    {"LongArtThenACrAfterALoneEsc", 1, 1, 80, 24,
     "\x1B[2J" + Repeat("\x1B[0;35mlong line\r\n", 200) + "\x1B[33mXY\x1B\x1B[12\r" +
         Repeat("\x1B[32mshort\n", 60)},
    {"EightGlyphRunsInANarrowWindow", 3, 2, 19, 9,
     Repeat("\x1B[32mabcdefgh\x1B[0mijklmnopq", 30) + Repeat("\x1B[33mABCDEFGHIJKLMNOPQ\n", 12)},
};

INSTANTIATE_TEST_SUITE_P(Cases, AnsiRunTest, ::testing::ValuesIn(kRunCases),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(AnsiTest, ResetReturnsToTheStartState) {
  // Leaves the cursor at 5,5 with that cell saved and a sequence open after "12".
  Feed("\x1B[5;5H\x1B[s\x1B[12");
  ResetAnsi();
  // If the open sequence had survived, the A would end it as a move up of 12 rows. It is written
  // as text at column 5 instead, and the restore, with no saved position left, keeps the cursor at
  // column 6.
  Feed("A\x1B[u");
  EXPECT_EQ(Row(5).substr(0, 6), "    A ") << "the parameter text was dropped";
  EXPECT_EQ(plat::WhereX(), 6) << "the saved position is 0,0 again";
}

}  // namespace
