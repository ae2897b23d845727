// The output channel: the exact bytes the caller receives, and what the console shows.
#include "term/output.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "channel_fixture.h"
#include "door/door.h"
#include "fixtures/recording_driver.h"
#include "platform/console.h"
#include "platform/fossil/driver.h"
#include "serial/fossil.h"
#include "term/ansi.h"

namespace {

// Checks the output operations from two sides: the bytes that reach the driver, read back through
// Sent(), and the cursor, cells and attribute left on the console. Tables of cases drive the
// parameterised tests, which first put the console in a known state, because colour changes and
// column moves send bytes that depend on where the console stands. Single tests cover what a table
// can't show: order, NUL bytes, sequences split over calls and the window's edge. In local mode
// the same operations must change the console without a single driver call. The last test replays
// its bytes one by one and compares the result with held output.
class OutputTest : public ChannelTest {
 protected:
  // Rows count from 1 and come back at the full width of 80 with their blanks, so a test compares
  // with a padded string or takes a substr.
  static std::string Row(int y) { return plat::RowText(y); }
};

// --- colours -------------------------------------------------------------------------------

struct ColourCase {
  // A text attribute: the foreground in the low four bits, the background in the next three, blink
  // in the top bit. 0x1E is foreground 14 on background 1.
  std::uint8_t fromAttr;
  // Passed on unchanged, so it may lie outside the range that has a colour code.
  std::uint8_t colour;
  std::string_view sent;
  std::uint8_t toAttr;
};

// Googletest finds this by the argument's type when it prints a failing case. The casts to int
// matter, since a uint8_t would be streamed as a character.
void PrintTo(const ColourCase& c, std::ostream* os) {
  *os << "attribute " << int(c.fromAttr) << ", colour " << int(c.colour);
}

class ForegroundTest : public OutputTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(ForegroundTest, SendsTheSequenceAndSetsTheConsole) {
  const ColourCase& c = GetParam();
  // Changes the console alone and sends nothing, so Sent() holds only what the call under test
  // produced.
  plat::SetTextAttr(c.fromAttr);
  SetForeground(c.colour);
  EXPECT_EQ(Sent(), c.sent);
  EXPECT_EQ(plat::TextAttr(), c.toAttr);
  EXPECT_EQ(plat::WhereX(), 1) << "nothing is written on the console";
  EXPECT_EQ(Row(1), std::string(80, ' '));
}

// The last digit of a code is the colour's low three bits with the first and third swapped: 1
// gives 34, 4 gives 31, and 3 gives 36. The prefix depends on the step from the old foreground.
// For 0x9F and colour 3, bright 15 goes to dark, so 0 comes first, then 36, then 44 to bring
// background 1 back; blink is dropped and the attribute ends as 0x13. For 0x17 and colour 31, the
// low four bits give 15 and the next bit sets blink, hence 0x9F.
const ColourCase kForegroundCases[] = {
    // Between two dark or two bright colours only the code.
    {0x07, 0, "\x1B[30m", 0x00},
    {0x07, 1, "\x1B[34m", 0x01},
    {0x07, 2, "\x1B[32m", 0x02},
    {0x07, 3, "\x1B[36m", 0x03},
    {0x07, 4, "\x1B[31m", 0x04},
    {0x07, 5, "\x1B[35m", 0x05},
    {0x07, 6, "\x1B[33m", 0x06},
    {0x00, 7, "\x1B[37m", 0x07},
    {0x0F, 8, "\x1B[30m", 0x08},
    {0x0F, 9, "\x1B[34m", 0x09},
    {0x0F, 10, "\x1B[32m", 0x0A},
    {0x0F, 11, "\x1B[36m", 0x0B},
    {0x09, 12, "\x1B[31m", 0x0C},
    {0x0F, 13, "\x1B[35m", 0x0D},
    {0x0F, 14, "\x1B[33m", 0x0E},
    {0x08, 15, "\x1B[37m", 0x0F},
    // Dark to bright switches intensity on, bright to dark resets.
    {0x07, 15, "\x1B[1;37m", 0x0F},
    {0x0F, 3, "\x1B[0;36m", 0x03},
    {0x00, 8, "\x1B[1;30m", 0x08},
    {0x08, 0, "\x1B[0;30m", 0x00},
    // The reset clears the caller's background too, so a coloured one is sent again (a
    // foreground clears blink on both sides).
    {0x9F, 3, "\x1B[0;36;44m", 0x13},
    {0x78, 0, "\x1B[0;30;47m", 0x70},
    {0x17, 14, "\x1B[1;33m", 0x1E},
    // The same colour sends nothing.
    {0x07, 7, "", 0x07},
    {0x1F, 15, "", 0x1F},
    {0x02, 2, "", 0x02},
    // Above 15 there is no code: only the prefix; the console takes the low bits and blinks.
    {0x07, 16, "\x1B[1;m", 0x80},
    {0x0F, 20, "\x1B[m", 0x84},
    {0x17, 31, "\x1B[1;m", 0x9F},
};

INSTANTIATE_TEST_SUITE_P(Cases, ForegroundTest, ::testing::ValuesIn(kForegroundCases));

// The second call compares its colour with the console's attribute, finds 15 there already and
// sends nothing.
TEST_F(OutputTest, RepeatedForegroundSendsOnce) {
  SetForeground(15);
  SetForeground(15);
  EXPECT_EQ(Sent(), "\x1B[1;37m");
}

class BackgroundTest : public OutputTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(BackgroundTest, SendsTheSequenceAndSetsTheConsole) {
  const ColourCase& c = GetParam();
  plat::SetTextAttr(c.fromAttr);
  SetBackground(c.colour);
  EXPECT_EQ(Sent(), c.sent);
  EXPECT_EQ(plat::TextAttr(), c.toAttr);
}

// The colour's low three bits land in bits 4 to 6 of the attribute, and blink stays as it was.
// With 0x9E the background reads as 0x9E >> 4 = 9, so asking for 1 still sends 44 although the
// attribute doesn't change, while asking for 9 counts as equal and sends nothing. With 255 only 7
// is kept, which turns 0x1E into 0x7E.
const ColourCase kBackgroundCases[] = {
    {0x17, 0, "\x1B[40m", 0x07},
    {0x07, 1, "\x1B[44m", 0x17},
    {0x07, 2, "\x1B[42m", 0x27},
    {0x07, 3, "\x1B[46m", 0x37},
    {0x07, 4, "\x1B[41m", 0x47},
    {0x07, 5, "\x1B[45m", 0x57},
    {0x07, 6, "\x1B[43m", 0x67},
    {0x07, 7, "\x1B[47m", 0x77},
    // No intensity prefix for backgrounds, and the foreground stays.
    {0x0F, 4, "\x1B[41m", 0x4F},
    // 8 and above have no code; the console takes the low three bits.
    {0x07, 9, "\x1B[m", 0x17},
    {0x07, 8, "\x1B[m", 0x07},
    {0x1E, 255, "\x1B[m", 0x7E},
    // While blinking, the background reads 8-15 and never equals 0-7.
    {0x87, 0, "\x1B[40m", 0x87},
    {0x9E, 1, "\x1B[44m", 0x9E},
    {0x9E, 9, "", 0x9E},
};

INSTANTIATE_TEST_SUITE_P(Cases, BackgroundTest, ::testing::ValuesIn(kBackgroundCases));

// The attribute is changed behind the output calls here, which shows that the comparison uses the
// console's present attribute and not the last colour sent. Black over black is skipped like any
// other colour.
TEST_F(OutputTest, SameBackgroundSendsNothing) {
  plat::SetTextAttr(0x47);
  SetBackground(4);
  plat::SetTextAttr(0x07);
  SetBackground(0);
  EXPECT_EQ(Sent(), "");
}

// From 0x07, colour 14 is a step from dark to bright and gets the prefix 1, then background 1
// follows in a sequence of its own. The attribute becomes 1 * 16 + 14 = 0x1E.
TEST_F(OutputTest, SetColorsSendsForegroundThenBackground) {
  SetColors(14, 1);
  EXPECT_EQ(Sent(), "\x1B[1;33m\x1B[44m");
  EXPECT_EQ(plat::TextAttr(), 0x1E);
  EXPECT_EQ(CurrentForeground(), 14);
  EXPECT_EQ(CurrentBackground(), 1);
}

TEST_F(OutputTest, ColoursApplyToTheTextThatFollows) {
  OutText("a");
  SetForeground(12);
  OutText("b");
  SetBackground(1);
  OutText("c");
  EXPECT_EQ(Sent(), "a\x1B[1;31mb\x1B[44mc");
  // The background change keeps foreground 12, so the three cells go from 0x07 to 0x0C to 0x1C.
  EXPECT_EQ(plat::RowAttrs(1).substr(0, 3), "\x07\x0C\x1C");
}

// --- text ----------------------------------------------------------------------------------

TEST_F(OutputTest, OutTextSendsNulAndShowsItsGlyph) {
  // The length is given because a view made from the bare literal would end at the NUL.
  OutText(std::string_view("A\0B", 3));
  EXPECT_EQ(Sent(), std::string("A\0B", 3));
  EXPECT_EQ(Row(1).substr(0, 4), std::string("A\0B ", 4));
  EXPECT_EQ(plat::WhereX(), 4);
}

// The text is cut at the NUL and goes out as the two blocks "A" and "B".
TEST_F(OutputTest, OutRemoteLeavesNulOutAndTheConsoleAlone) {
  OutRemote(std::string_view("A\0B", 3));
  EXPECT_EQ(Sent(), "AB");
  EXPECT_EQ(gRecorder.Count(0x19), 2) << "one block for each run between NULs";
  EXPECT_EQ(Row(1), std::string(80, ' '));
  EXPECT_EQ(plat::WhereX(), 1);
}

// OutRemote doesn't look at LocalMode, so code that must stay silent in local mode has to test the
// flag before calling it.
TEST_F(OutputTest, OutRemoteSendsEvenInLocalMode) {
  DoorState.LocalMode = true;
  OutRemote("+++");
  EXPECT_EQ(Sent(), "+++");
}

// Not even an empty block transfer may reach the driver, since the recorder would list that call
// too.
TEST_F(OutputTest, OutTextOfNothingDoesNothing) {
  OutText("");
  EXPECT_TRUE(gRecorder.calls.empty());
  EXPECT_EQ(plat::WhereX(), 1);
}

// Each byte goes to the driver, one call per byte, before the console shows it: nothing is
// held back on either side.
std::vector<int> gColumnAtTransmit;
// Notes the console column at the moment of each transmit call, be it a single character (0x01) or
// a block (0x19), then hands the call on so that Sent() and Count() still work.
void ColumnRecordingEntry(plat::Registers& regs) {
  if (regs.ah() == 0x01 || regs.ah() == 0x19) gColumnAtTransmit.push_back(plat::WhereX());
  RecordingDriverEntry(regs);
}

// The caller gets a text in one block transfer, before the console shows it; the bytes and
// their order are those of the text.
TEST_F(OutputTest, OutTextGoesToTheCallerInOneBlockBeforeTheConsole) {
  // The list is a global that outlives a test, so entries from an earlier run have to go first.
  gColumnAtTransmit.clear();
  plat::gFossilEntry = ColumnRecordingEntry;
  OutText(std::string_view("ab\0cd", 5));
  // One entry means one transmission, and its value 1 means that the console cursor had not moved
  // yet. It reaches column 6 only afterwards, as the NUL takes a cell too.
  EXPECT_EQ(gColumnAtTransmit, (std::vector<int>{1}));
  EXPECT_EQ(gRecorder.Count(0x19), 1);
  EXPECT_EQ(gRecorder.Count(0x01), 0);
  EXPECT_EQ(Sent(), std::string("ab\0cd", 5));
  EXPECT_EQ(plat::WhereX(), 6);
}

// The console's interpreter must keep its half-read sequence between calls. The parts join to a
// move right by 10, from column 10 to 20; if the state were lost, "0C" would appear as text.
TEST_F(OutputTest, SequenceSplitOverCallsStillActs) {
  plat::GotoXY(10, 3);
  OutText("\x1B[1");
  OutText("0C");
  EXPECT_EQ(plat::WhereX(), 20);
  EXPECT_EQ(Sent(), "\x1B[10C");
}

// --- fixed sequences -----------------------------------------------------------------------

struct FixedCase {
  // Becomes part of the test's name, so it must be unique in its table and hold only letters,
  // digits or underscores.
  const char* name;
  void (*operation)();
  std::string_view sent;
};

class FixedSequenceTest : public OutputTest, public ::testing::WithParamInterface<FixedCase> {};

TEST_P(FixedSequenceTest, SendsExactly) {
  GetParam().operation();
  EXPECT_EQ(Sent(), GetParam().sent) << GetParam().name;
}

// RestoreCursor sends more than the restore itself: the colours follow in full, taken from the
// console's attribute, here 0x07, because a terminal may bring back saved colours with the cursor.
const FixedCase kFixedCases[] = {
    {"OutNewLine", OutNewLine, "\r\n"},
    {"SaveCursor", SaveCursor, "\x1B[s"},
    {"RestoreCursor", RestoreCursor, "\x1B[u\x1B[0;37;40m"},
    {"ClearScreen", ClearScreen, "\x1B[2J\x1B[H"},
    {"ClearToEol", ClearToEol, "\x1B[K"},
    {"Beep", Beep, "\a"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FixedSequenceTest, ::testing::ValuesIn(kFixedCases),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(OutputTest, SaveAndRestoreMoveTheConsoleCursor) {
  plat::GotoXY(12, 7);
  SaveCursor();
  // Text and line end move both coordinates, so the restore has to bring back the column as well
  // as the row.
  OutText("somewhere else");
  OutNewLine();
  EXPECT_EQ(plat::WhereY(), 8);
  RestoreCursor();
  EXPECT_EQ(plat::WhereX(), 12);
  EXPECT_EQ(plat::WhereY(), 7);
}

TEST_F(OutputTest, BeepRingsTheConsole) {
  Beep();
  EXPECT_EQ(plat::gConsole.bells, 1u);
  EXPECT_EQ(plat::WhereX(), 1);
}

TEST_F(OutputTest, ClearScreenClearsTheWindowOnly) {
  // Row 25 lies below the window set next, so this cell must outlive the clearing.
  plat::PutCell(5, 25, 'S', 0x1F);
  plat::SetWindow(1, 1, 80, 24);
  OutText("text");
  // Set after the text was written in 0x07, so the check on the row's attributes proves that
  // clearing fills with the current attribute.
  plat::SetTextAttr(0x1E);
  ClearScreen();
  EXPECT_EQ(Row(1), std::string(80, ' '));
  EXPECT_EQ(plat::RowAttrs(1), std::string(80, '\x1E'));
  EXPECT_EQ(plat::GetCell(5, 25).ch, 'S');
  EXPECT_EQ(plat::WhereX(), 1);
  EXPECT_EQ(plat::WhereY(), 1);
}

// The cell under the cursor is cleared too: from column 3 only "ab" is left.
TEST_F(OutputTest, ClearToEolKeepsTheCursor) {
  OutText("abcdef");
  plat::GotoXY(3, 1);
  ClearToEol();
  EXPECT_EQ(Row(1), "ab" + std::string(78, ' '));
  EXPECT_EQ(plat::WhereX(), 3);
}

// --- cursor positioning --------------------------------------------------------------------

struct ColumnCase {
  int from;
  std::uint8_t column;
  std::string_view sent;
  int to;
};

void PrintTo(const ColumnCase& c, std::ostream* os) {
  *os << "from column " << c.from << " to " << int(c.column);
}

class CursorToColumnTest : public OutputTest, public ::testing::WithParamInterface<ColumnCase> {};

TEST_P(CursorToColumnTest, MovesRelatively) {
  const ColumnCase& c = GetParam();
  plat::GotoXY(c.from, 6);
  CursorToColumn(c.column);
  EXPECT_EQ(Sent(), c.sent);
  EXPECT_EQ(plat::WhereX(), c.to);
  EXPECT_EQ(plat::WhereY(), 6);
}

// The distance is the target less the present column: 30 to 1 is 29 to the left (D), 10 to 40 is
// 30 to the right (C). A distance of zero sends nothing, because terminals take a count of 0 as 1.
const ColumnCase kColumnCases[] = {
    {30, 1, "\x1B[29D", 1},  {1, 1, "", 1},           {10, 40, "\x1B[30C", 40},
    {1, 80, "\x1B[79C", 80}, {80, 79, "\x1B[1D", 79}, {45, 45, "", 45},
};

INSTANTIATE_TEST_SUITE_P(Cases, CursorToColumnTest, ::testing::ValuesIn(kColumnCases));

struct MoveToCase {
  bool statusBar;
  // The sequence names them the other way round: column 5, row 2 is sent as 2;5.
  std::uint8_t column, row;
  std::string_view sent;
  int toX, toY;
};

void PrintTo(const MoveToCase& c, std::ostream* os) {
  *os << "column " << int(c.column) << ", row " << int(c.row) << (c.statusBar ? ", 24 rows" : "");
}

class MoveToTest : public OutputTest, public ::testing::WithParamInterface<MoveToCase> {};

TEST_P(MoveToTest, MovesTheConsoleAndSendsThePosition) {
  const MoveToCase& c = GetParam();
  if (c.statusBar) plat::SetWindow(1, 1, 80, 24);
  // A start that no case has as its target, so a console that refused the move is recognised by 7,
  // 7.
  plat::GotoXY(7, 7);
  MoveTo(c.column, c.row);
  EXPECT_EQ(Sent(), c.sent);
  EXPECT_EQ(plat::WhereX(), c.toX);
  EXPECT_EQ(plat::WhereY(), c.toY);
}

// The position goes to the caller even where the console's window doesn't reach. With 24 rows, row
// 25 is still sent while the console cursor stays put.
const MoveToCase kMoveToCases[] = {
    {false, 5, 2, "\x1B[2;5H", 5, 2},
    {false, 80, 25, "\x1B[25;80H", 80, 25},
    {false, 1, 1, "\x1B[1;1H", 1, 1},
    {false, 123, 9, "\x1B[9;123H", 7, 7},  // outside the window: the console stays
    {true, 1, 25, "\x1B[25;1H", 7, 7},
    {true, 80, 24, "\x1B[24;80H", 80, 24},
};

INSTANTIATE_TEST_SUITE_P(Cases, MoveToTest, ::testing::ValuesIn(kMoveToCases));

// --- local mode ----------------------------------------------------------------------------

struct LocalCase {
  const char* name;
  void (*operation)();
  // Runs after the operation and tells whether its effect is on the console, given the cursor and
  // cell that the test prepared.
  bool (*consoleChanged)();
};

class LocalModeTest : public OutputTest, public ::testing::WithParamInterface<LocalCase> {};

TEST_P(LocalModeTest, OnlyTheConsoleChanges) {
  DoorState.LocalMode = true;
  plat::GotoXY(20, 5);
  // Stands to the right of the cursor on the same row, so both ClearScreen and ClearToEol have
  // something to erase.
  plat::PutCell(30, 5, 'x', 0x07);
  GetParam().operation();
  EXPECT_TRUE(gRecorder.calls.empty()) << GetParam().name;
  EXPECT_TRUE(GetParam().consoleChanged()) << GetParam().name;
}

const LocalCase kLocalCases[] = {
    {"SetForeground", [] { SetForeground(14); }, [] { return plat::TextAttr() == 0x0E; }},
    {"SetBackground", [] { SetBackground(4); }, [] { return plat::TextAttr() == 0x47; }},
    {"SetColors", [] { SetColors(15, 1); }, [] { return plat::TextAttr() == 0x1F; }},
    {"MoveTo", [] { MoveTo(3, 9); }, [] { return plat::WhereX() == 3 && plat::WhereY() == 9; }},
    {"ClearScreen", ClearScreen,
     [] { return plat::WhereX() == 1 && plat::GetCell(30, 5).ch == ' '; }},
    {"ClearToEol", ClearToEol,
     [] { return plat::WhereX() == 20 && plat::GetCell(30, 5).ch == ' '; }},
    {"OutText", [] { OutText("hi"); },
     [] { return plat::GetCell(20, 5).ch == 'h' && plat::WhereX() == 22; }},
    {"OutNewLine", OutNewLine, [] { return plat::WhereX() == 1 && plat::WhereY() == 6; }},
    {"CursorToColumn", [] { CursorToColumn(50); }, [] { return plat::WhereX() == 50; }},
    {"Beep", Beep, [] { return plat::gConsole.bells == 1; }},
    {"SaveRestore",
     [] {
       // The cursor returns to column 20 but the text stays, so the cell there holds the "m" of
       // "moved".
       SaveCursor();
       OutText("moved");
       RestoreCursor();
     },
     [] { return plat::WhereX() == 20 && plat::GetCell(20, 5).ch == 'm'; }},
};

INSTANTIATE_TEST_SUITE_P(Cases, LocalModeTest, ::testing::ValuesIn(kLocalCases),
                         [](const auto& c) { return std::string(c.param.name); });

// --- text held for the console ---------------------------------------------------------------

// Text held for the console and settled on the way ends the console as the same bytes, one at a
// time: here the settling leaves a tail that starts at a fresh start, and what follows it never
// resets the colours and ends in a move up, so the tail goes to the console from its start.
TEST_F(OutputTest, HeldTextEndsAsItsBytesDo) {
  std::string first = "\x1B[2J";
  for (int row = 0; row < 200; ++row) first += "\x1B[0;3" + std::to_string(row % 8) + "mart\r\n";
  // This reset is the last one in the whole text. The blue background it sets carries on through
  // all the rows that follow, so a tail started at the wrong place would show in the cells.
  first += "\x1B[0;44m";
  for (int row = 0; row < 60; ++row) first += "\x1B[3" + std::to_string(row % 8) + "mkept\r\n";
  std::string second;
  for (int row = 0; row < 10; ++row) second += "\x1B[1;3" + std::to_string(row % 8) + "mlast\r\n";
  second += "\x1B[3A";
  plat::SetWindow(1, 1, 80, 24);  // as the status bar leaves it
  const plat::Console before = plat::gConsole;
  // The interpreter is copied along with the console, since the replay must start from the same
  // parsing state as well as the same screen.
  const AnsiInterpreter beforeAnsi = gAnsi;

  HoldConsoleText();
  OutText(first);
  SettleConsoleText();
  OutText(second);
  ReleaseConsoleText();

  // Must be taken before the console is put back, or the held result would be lost.
  const plat::Console held = plat::gConsole;
  plat::gConsole = before;
  gAnsi = beforeAnsi;
  // Writes straight to the console, past the driver and the holding, to give the result to compare
  // with.
  for (const char b : first + second) LocalAnsiWrite(static_cast<std::uint8_t>(b));
  // Compared inside EXPECT_TRUE, so a failure doesn't print every cell.
  EXPECT_TRUE(held.cells == plat::gConsole.cells);
  EXPECT_EQ(held.curX, plat::gConsole.curX);
  EXPECT_EQ(held.curY, plat::gConsole.curY);
  EXPECT_EQ(held.attr, plat::gConsole.attr);
}

}  // namespace
