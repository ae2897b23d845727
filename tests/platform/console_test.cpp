/*
 * Drives an 80 by 25 text screen through its calls and checks the cells, attributes, cursor and
 * counters left behind. The state sits in the one global gConsole, so the fixture resets it before
 * each test, and several tests reset it again between their cases. GotoXY, WhereX and WhereY count
 * from 1 inside the current window, while PutCell, GetCell, RowText, curX and curY count from 1 on
 * the whole screen. The glyph run tests replay each case twice from the same start, once byte by
 * byte and once through WriteGlyphRun, and compare the two consoles.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/console_run.h"
#include "platform/console_write.h"
#include "platform/halt.h"
#include "platform/time_source.h"

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With the manual clock a delay is added to a total instead of being waited out, which the
    // tone test reads back.
    plat::UseManualClock(plat::Date{1999, 3, 21}, plat::TimeOfDay{14, 5, 0, 0});
    plat::ResetProgramEnd();
    plat::ConsoleReset();
  }
  void TearDown() override { plat::ResetProgramEnd(); }

  static std::string Row(int y) { return plat::RowText(y); }
  // A row filled with its own letter, so a scroll shows which row went where.
  static void FillRows(int top, int bottom) {
    for (int y = top; y <= bottom; ++y) {
      for (int x = 1; x <= plat::kScreenCols; ++x) {
        // Row 1 holds 'A', row 24 'X' and row 25 'Y', the letters the scroll tests look for.
        plat::PutCell(x, y, static_cast<std::uint8_t>('A' + y - 1), 0x07);
      }
    }
  }
};

TEST_F(ConsoleTest, WrapsAtTheRightEdgeOfTheWindow) {
  plat::TeletypeWrite(std::string(81, 'x'));
  EXPECT_EQ(Row(1), std::string(80, 'x'));
  EXPECT_EQ(Row(2)[0], 'x');
  EXPECT_EQ(Row(2)[1], ' ');
  EXPECT_EQ(plat::WhereX(), 2);
  EXPECT_EQ(plat::WhereY(), 2);

  // A narrow window wraps at its own edge, back to its own left column.
  plat::SetWindow(11, 3, 15, 10);
  // The window is five columns wide: "abcde" fills screen columns 11 to 15 of row 3, and "fg"
  // lands in columns 11 and 12 of row 4.
  plat::TeletypeWrite("abcdefg");
  // substr counts from 0, so this takes columns 10 to 16: the window and one blank on either side,
  // which would show a spill.
  EXPECT_EQ(Row(3).substr(9, 7), " abcde ");
  EXPECT_EQ(Row(4).substr(9, 4), " fg ");
  EXPECT_EQ(plat::WhereX(), 3);
  EXPECT_EQ(plat::WhereY(), 2);
}

TEST_F(ConsoleTest, LineFeedOnTheLastRowOfA24RowWindowLeavesRow25Alone) {
  FillRows(1, 25);
  plat::SetWindow(1, 1, 80, 24);
  plat::SetTextAttr(0x1F);
  plat::GotoXY(7, 24);
  plat::TeletypeWrite(0x0A);
  EXPECT_EQ(Row(1), std::string(80, 'B'));
  EXPECT_EQ(Row(23), std::string(80, 'X'));
  EXPECT_EQ(Row(24), std::string(80, ' '));
  EXPECT_EQ(plat::RowAttrs(24), std::string(80, '\x1F')) << "new row in the current attribute";
  EXPECT_EQ(Row(25), std::string(80, 'Y'));
  EXPECT_EQ(plat::WhereX(), 7) << "a line feed keeps the column";
  EXPECT_EQ(plat::WhereY(), 24);
}

TEST_F(ConsoleTest, ScrollingStaysInsideANarrowWindow) {
  FillRows(1, 25);
  plat::SetWindow(11, 3, 20, 5);
  // Window row 3 is screen row 5, the bottom of the window, so the line feed has to scroll. Only
  // columns 11 to 20 may move.
  plat::GotoXY(1, 3);
  plat::TeletypeWrite("\r\n");
  EXPECT_EQ(Row(3), std::string(10, 'C') + std::string(10, 'D') + std::string(60, 'C'));
  EXPECT_EQ(Row(4), std::string(10, 'D') + std::string(10, 'E') + std::string(60, 'D'));
  EXPECT_EQ(Row(5), std::string(10, 'E') + std::string(10, ' ') + std::string(60, 'E'));
  EXPECT_EQ(Row(6), std::string(80, 'F'));
}

TEST_F(ConsoleTest, WritingTheLastCellWithTheEdgeMovedOutDoesNotScroll) {
  FillRows(1, 25);
  plat::GotoXY(80, 25);
  // With the edge at 81 the cursor can step past column 80 and still be inside the window, so the
  // write neither wraps nor scrolls. Putting the edge back to 80 leaves the cursor at 81.
  plat::SetWindowRight(81);
  plat::TeletypeWrite('Z');
  plat::SetWindowRight(80);
  EXPECT_EQ(Row(25), std::string(79, 'Y') + "Z");
  EXPECT_EQ(Row(1), std::string(80, 'A'));
  EXPECT_EQ(plat::gConsole.curX, 81);
  EXPECT_EQ(plat::gConsole.curY, 25);

  // The next character has no cell: it is not shown, and the screen scrolls.
  plat::TeletypeWrite('Q');
  EXPECT_EQ(Row(24), std::string(79, 'Y') + "Z");
  EXPECT_EQ(Row(25), std::string(80, ' '));
  EXPECT_EQ(plat::WhereX(), 1);
  EXPECT_EQ(plat::WhereY(), 25);
}

TEST_F(ConsoleTest, ControlBytesAtTheCursor) {
  struct Case {
    const char* name;
    // A std::string, since the last case begins with a NUL byte and needs its length given
    // explicitly.
    std::string text;
    std::string row1;  // first 8 cells
    // The expected cursor after the whole text: "abc" leaves it in column 4, and two backspaces
    // bring it to 2.
    int x, y;
    unsigned bells;
  } cases[] = {
      {"BEL rings and does not move", "ab\a", "ab      ", 3, 1, 1},
      {"BS moves left without erasing", "abc\b\b", "abc     ", 2, 1, 0},
      {"BS in the first column stays", "\b\bx", "x       ", 2, 1, 0},
      {"CR goes to the first column", "abc\rX", "Xbc     ", 2, 1, 0},
      {"LF keeps the column", "ab\nc", "ab      ", 4, 2, 0},
      {"other control bytes are cells", std::string("\x00\x1b\x09\x7f", 4),
       std::string("\x00\x1b\x09\x7f    ", 8), 5, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cells, cursor and bell count would otherwise carry over from the case before.
    plat::ConsoleReset();
    plat::TeletypeWrite(c.text);
    EXPECT_EQ(Row(1).substr(0, 8), c.row1);
    EXPECT_EQ(plat::WhereX(), c.x);
    EXPECT_EQ(plat::WhereY(), c.y);
    EXPECT_EQ(plat::gConsole.bells, c.bells);
  }
}

TEST_F(ConsoleTest, CursorMovesOutsideTheWindowAreIgnored) {
  plat::SetWindow(1, 1, 80, 24);
  plat::GotoXY(5, 6);
  std::uint64_t generation = plat::gConsole.generation;
  // The first pair is on the screen but below the 24-row window, so the window and not the screen
  // sets the limit.
  const int outside[][2] = {{1, 25}, {0, 1}, {1, 0}, {81, 1}, {-3, 4}, {200, 200}};
  for (const auto& pos : outside) {
    plat::GotoXY(pos[0], pos[1]);
    EXPECT_EQ(plat::WhereX(), 5) << pos[0] << "," << pos[1];
    EXPECT_EQ(plat::WhereY(), 6) << pos[0] << "," << pos[1];
  }
  EXPECT_EQ(plat::gConsole.generation, generation) << "an ignored move changes nothing";

  plat::GotoXY(80, 24);
  EXPECT_EQ(plat::WhereX(), 80);
  EXPECT_EQ(plat::WhereY(), 24);
}

TEST_F(ConsoleTest, PositionsAreRelativeToTheWindow) {
  plat::SetWindow(10, 5, 20, 8);
  EXPECT_EQ(plat::WhereX(), 1);
  EXPECT_EQ(plat::WhereY(), 1);
  plat::GotoXY(2, 3);
  // Window column 2 is 10 + 2 - 1 = 11 on the screen, and window row 3 is 5 + 3 - 1 = 7.
  EXPECT_EQ(plat::gConsole.curX, 11);
  EXPECT_EQ(plat::gConsole.curY, 7);
  plat::GotoXY(12, 1);  // one past the window's width
  EXPECT_EQ(plat::gConsole.curX, 11);
  // Both edges belong to the window: 20 - 10 + 1 = 11 columns and 8 - 5 + 1 = 4 rows.
  EXPECT_EQ(plat::WindowWidth(), 11);
  EXPECT_EQ(plat::WindowHeight(), 4);
}

TEST_F(ConsoleTest, SetWindowClampsToTheScreen) {
  plat::SetWindow(0, -5, 120, 40);
  EXPECT_EQ(plat::gConsole.winLeft, 1);
  EXPECT_EQ(plat::gConsole.winTop, 1);
  EXPECT_EQ(plat::gConsole.winRight, 80);
  EXPECT_EQ(plat::gConsole.winBottom, 25);
  // The left and top corner wins, and the window shrinks to the single cell (30, 10).
  plat::SetWindow(30, 10, 5, 2);  // right and bottom before left and top
  EXPECT_EQ(plat::WindowWidth(), 1);
  EXPECT_EQ(plat::WindowHeight(), 1);
  plat::TeletypeWrite("ab");  // a one-cell window: every character scrolls it
  EXPECT_EQ(plat::GetCell(30, 10).ch, ' ');
  EXPECT_EQ(plat::WhereX(), 1);
}

TEST_F(ConsoleTest, ClearingUsesTheCurrentAttributeInsideTheWindow) {
  FillRows(1, 25);
  plat::SetWindow(1, 1, 80, 24);
  plat::SetTextAttr(0x1E);
  // Away from the top left corner, so that the clear is seen to bring the cursor back there.
  plat::GotoXY(5, 5);
  plat::ClearWindow();
  EXPECT_EQ(Row(24), std::string(80, ' '));
  EXPECT_EQ(plat::RowAttrs(1), std::string(80, '\x1E'));
  EXPECT_EQ(Row(25), std::string(80, 'Y'));
  EXPECT_EQ(plat::WhereX(), 1);
  EXPECT_EQ(plat::WhereY(), 1);

  plat::TeletypeWrite("Hello world");
  plat::GotoXY(6, 1);
  plat::SetTextAttr(0x40);
  plat::ClearToEndOfLine();
  EXPECT_EQ(Row(1).substr(0, 12), "Hello       ");
  // Column 5, the 'o', keeps the old attribute; column 6, where the cursor stands, already has the
  // new one.
  EXPECT_EQ(plat::RowAttrs(1).substr(4, 2), "\x1E\x40");
  EXPECT_EQ(plat::RowAttrs(1)[79], '\x40');
  EXPECT_EQ(plat::WhereX(), 6) << "the cursor stays";
}

TEST_F(ConsoleTest, ForegroundAndBackgroundChangeTheirBitsOnly) {
  // A foreground colour fills bits 0 to 3, and its bit 4 becomes bit 7 of the attribute: 20 is
  // 14h, so 17h turns into 94h. Colour 3 lacks that bit and clears bit 7, so 9Fh gives 13h. A
  // background keeps bit 7 and uses three bits of the colour: 9 counts as 1, so 8Eh gives 9Eh.
  struct Case {
    std::uint8_t before;
    bool foreground;
    std::uint8_t colour, after;
  } cases[] = {
      {0x07, true, 15, 0x0F},   {0x9F, true, 3, 0x13},  {0x17, true, 20, 0x94},
      {0x17, true, 0xFF, 0x9F}, {0x07, false, 4, 0x47}, {0x8E, false, 9, 0x9E},
      {0x4E, false, 0, 0x0E},
  };
  for (const Case& c : cases) {
    plat::SetTextAttr(c.before);
    if (c.foreground) {
      plat::TextColor(c.colour);
    } else {
      plat::TextBackground(c.colour);
    }
    EXPECT_EQ(plat::TextAttr(), c.after)
        << std::hex << int{c.before} << (c.foreground ? " fg " : " bg ") << int{c.colour};
  }
}

TEST_F(ConsoleTest, FirstClearWindowOrPositioningLeavesTheInlineFlow) {
  plat::TeletypeWrite("text at the cursor\r\n");
  plat::PutCell(1, 25, '#', 0x70);
  EXPECT_FALSE(plat::gConsole.fullScreen);
  plat::GotoXY(1, 30);  // ignored
  EXPECT_FALSE(plat::gConsole.fullScreen);
  plat::GotoXY(3, 3);
  EXPECT_TRUE(plat::gConsole.fullScreen);
  // Without this reset the flag set by GotoXY would still be true and the next check would prove
  // nothing.
  plat::ConsoleReset();
  plat::ClearWindow();
  EXPECT_TRUE(plat::gConsole.fullScreen);
  plat::ConsoleReset();
  plat::SetWindow(1, 1, 80, 24);
  EXPECT_TRUE(plat::gConsole.fullScreen);
}

TEST_F(ConsoleTest, EveryChangeBumpsTheGeneration) {
  void (*const changes[])() = {
      [] { plat::PutCell(2, 2, 'x', 0x07); },
      [] { plat::TeletypeWrite('x'); },
      [] { plat::SetCursorShape(0xFFFF); },
      [] { plat::ClearToEndOfLine(); },
      [] { plat::TextColor(4); },
      [] { plat::GotoXY(3, 3); },
  };
  for (auto change : changes) {
    // Taken anew for each change, so one that fails to count is not hidden by the others.
    std::uint64_t before = plat::gConsole.generation;
    change();
    EXPECT_GT(plat::gConsole.generation, before);
  }
  std::uint64_t before = plat::gConsole.generation;
  plat::ConsoleReset();
  EXPECT_GT(plat::gConsole.generation, before) << "a reset screen is a new screen to a view";
}

TEST_F(ConsoleTest, ConsoleMessageMarksItsBytesAsConsoleOnly) {
  // Static, so that the lambda can reach it without a capture; cleared because it outlives a
  // repeated run of the test.
  static std::string seen;
  seen.clear();
  plat::gConsole.onTeletype = [](std::uint8_t ch) {
    seen += static_cast<char>(ch);
    seen += plat::gConsole.messageDepth > 0 ? '+' : '-';
  };
  plat::TeletypeWrite("a");
  plat::ConsoleMessage("bc");
  plat::TeletypeWrite('d');
  EXPECT_EQ(seen, "a-b+c+d-");
  EXPECT_EQ(plat::gConsole.messageDepth, 0);
  EXPECT_EQ(Row(1).substr(0, 4), "abcd");
}

TEST_F(ConsoleTest, PendingCtrlBreakIsActedOnBeforeTheOutput) {
  // TeletypeWrite is overloaded for a single byte and for text, so the cast picks the text form.
  for (void (*write)(std::string_view) :
       {static_cast<void (*)(std::string_view)>(plat::TeletypeWrite), plat::ConsoleMessage}) {
    plat::ConsoleReset();
    plat::gBreakPending = 1;
    try {
      write("text");
      ADD_FAILURE() << "no halt";
    } catch (const plat::HaltRequest& h) {
      EXPECT_EQ(h.code, 255);
    }
    // The halt has to come before the first byte reaches a cell, and it uses up the pending flag.
    EXPECT_EQ(Row(1).find("text"), std::string::npos);
    EXPECT_EQ(plat::gBreakPending, 0);
  }
}

TEST_F(ConsoleTest, ToneRingsAndWaitsItsLength) {
  plat::Tone(1100, 100);
  plat::Tone(800, 50);
  EXPECT_EQ(plat::gConsole.bells, 2u);
  EXPECT_EQ(plat::gConsole.toneMs, 150u);
  EXPECT_EQ(plat::ManualDelayTotalMs(), 150u);
}

TEST_F(ConsoleTest, CellAccessOutsideTheScreenIsHarmless) {
  plat::PutCell(0, 1, 'x', 0x07);
  plat::PutCell(81, 1, 'x', 0x07);
  plat::PutCell(1, 26, 'x', 0x07);
  for (int y = 1; y <= 25; ++y) EXPECT_EQ(Row(y), std::string(80, ' '));
  EXPECT_EQ(plat::GetCell(81, 25).ch, ' ');
  EXPECT_EQ(plat::RowText(26), "");
  plat::PutCell(80, 25, 'x', 0x4F);
  EXPECT_EQ(plat::GetCell(80, 25).ch, 'x');
  EXPECT_EQ(plat::GetCell(80, 25).attr, 0x4F);
}

// --- the glyph run ---------------------------------------------------------------------------

// The runs' attribute changes in these tests: 01h and the new attribute.
const char* MarkedAttribute(const char* at, const char* end, std::uint8_t& attr) {
  // Null means no attribute change here: either another byte, or a 01h at the very end with no
  // attribute byte after it to read.
  if (*at != 0x01 || end - at < 2) return nullptr;
  attr = static_cast<std::uint8_t>(at[1]);
  return at + 2;
}

struct GlyphRunCase {
  const char* name;
  int left, top, right, bottom;  // the window
  int x, y;                      // the cursor in the window
  std::string text;
  // An offset into text that counts every byte consumed, including CR, LF and both bytes of an
  // attribute change.
  std::size_t stop;  // where the run ends
};

// GoogleTest finds this by argument type and prints the case's name instead of its raw bytes.
void PrintTo(const GlyphRunCase& c, std::ostream* os) {
  *os << c.name;
}

class GlyphRunTest : public ConsoleTest, public ::testing::WithParamInterface<GlyphRunCase> {
 protected:
  void Start(const GlyphRunCase& c) {
    plat::ConsoleReset();
    plat::SetWindow(c.left, c.top, c.right, c.bottom);
    // Row 25 is marked so that a scroll leaking out of a shorter window shows up. PutCell takes
    // screen positions, so the window does not get in its way.
    for (int x = 1; x <= plat::kScreenCols; ++x) plat::PutCell(x, 25, 'S', 0x1F);
    // Comes after SetWindow, which homes the cursor and sets the origin these coordinates count
    // from.
    plat::GotoXY(c.x, c.y);
  }
};

// A run leaves the console as TeletypeWrite of each of its bytes does, and stops where the
// caller has to take over.
TEST_P(GlyphRunTest, WritesAsTheTeletypeDoes) {
  const GlyphRunCase& c = GetParam();
  Start(c);
  for (std::size_t i = 0; i < c.stop; ++i) {
    if (c.text[i] == 0x01) {
      // The extra increment steps over the attribute byte, which must not be written as a
      // character.
      plat::SetTextAttr(static_cast<std::uint8_t>(c.text[++i]));
    } else {
      plat::TeletypeWrite(static_cast<std::uint8_t>(c.text[i]));
    }
  }
  // A full copy, because the second Start wipes gConsole.
  const plat::Console byBytes = plat::gConsole;

  Start(c);
  const std::uint64_t before = plat::gConsole.generation;
  const char* at = c.text.data();
  const char* stop = plat::WriteGlyphRun(at, at + c.text.size(), MarkedAttribute);
  EXPECT_EQ(static_cast<std::size_t>(stop - at), c.stop);
  EXPECT_TRUE(plat::gConsole.cells == byBytes.cells);
  EXPECT_EQ(plat::gConsole.curX, byBytes.curX);
  EXPECT_EQ(plat::gConsole.curY, byBytes.curY);
  EXPECT_EQ(plat::gConsole.attr, byBytes.attr);
  // The counter has to move exactly when something was consumed. By how much is left open, since a
  // run need not count once per byte.
  EXPECT_EQ(plat::gConsole.generation != before, c.stop != 0);
}

std::string Letters(int n) {
  std::string s;
  // Neither 80 nor the narrow widths used are multiples of 26, so neighbouring rows differ and a
  // misplaced row is noticed.
  for (int i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// In the full-screen window a run starting in column 75 of row 25 fills columns 75 to 79 and
// leaves the sixth byte, meant for the last cell, to the caller. The narrow window ending at that
// same cell wraps and scrolls instead, so all 30 bytes go. Some literals are split after a hex
// escape, because a following letter from a to f would be read as part of it.
const GlyphRunCase kGlyphRunCases[] = {
    {"Glyphs", 1, 1, 80, 25, 1, 1, "hello, world \xDB\xB1\xFE", 16},
    {"AttributeChangesAmongThem", 1, 1, 80, 24, 3, 2,
     "ab\x01\x1E"
     "cdefghijkl\x01\x4Fm",
     17},
    {"CrAndLf", 1, 1, 80, 24, 70, 23, "abcdefgh\r\nijklmnopqrstuvwxyz\n\n\rAB", 33},
    {"StopsAtAnotherControl", 1, 1, 80, 25, 1, 1,
     "abc\x07"
     "def",
     3},
    {"StopsAtAChangeItDoesNotRead", 1, 1, 80, 25, 1, 1, "abcdefghij\x1B[0m", 10},
    {"StopsBeforeTheLastCellOfTheScreen", 1, 1, 80, 25, 75, 25, "0123456789", 5},
    {"WrapsAndScrollsAStatusBarWindow", 1, 1, 80, 24, 1, 20, Letters(700) + "\r\n", 702},
    {"EightAtATimeUpToTheEdgeOfANarrowWindow", 10, 5, 30, 12, 15, 8, Letters(400), 400},
    {"LastCellOfANarrowWindowWraps", 61, 20, 80, 25, 15, 6, Letters(30), 30},
    {"NothingToWrite", 1, 1, 80, 25, 4, 4,
     "\x08"
     "abc",
     0},
};

// The names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, GlyphRunTest, ::testing::ValuesIn(kGlyphRunCases),
                         [](const auto& c) { return std::string(c.param.name); });

// With the right edge widened for the last cell and written, the cursor stands beyond column
// 80: the run leaves that byte to its caller.
TEST_F(ConsoleTest, GlyphRunStopsWithTheCursorBeyondColumn80) {
  plat::SetWindowRight(81);
  plat::GotoXY(80, 3);
  plat::TeletypeWrite('z');
  // An assertion that ends the test, as the check below means nothing unless the cursor really is
  // past column 80.
  ASSERT_EQ(plat::gConsole.curX, 81);
  const std::string text = "abc";
  // Getting the start pointer back means that no byte was consumed.
  EXPECT_EQ(plat::WriteGlyphRun(text.data(), text.data() + text.size(), MarkedAttribute),
            text.data());
}

}  // namespace
