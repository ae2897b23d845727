/*
 * Checks direct writing to a screen cell, the cursor switches and the elapsed-time calculation.
 * The screen tests start from a reset console and read the result back from the console's rows,
 * attributes and captured frame. The time test needs no console and compares pairs of clock
 * readings from a table.
 */
#include "support/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/view.h"

namespace {

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::ConsoleReset(); }
};

TEST_F(ScreenTest, WriteAtStopsAtColumn80AndIgnoresPositionsOffTheScreen) {
  const std::string full(80, '=');
  struct Case {
    const char* name;
    int x, y;  // wider than the arguments, so that wrapped-around values are no way in
    std::string text;
    int row;
    std::string expected;
  } cases[] = {
      {"a whole bottom row", 1, 25, full, 25, full},
      {"cut at column 80", 75, 3, "ABCDEFGHIJ", 3, std::string(74, ' ') + "ABCDEF"},
      {"the last cell", 80, 25, "xy", 25, std::string(79, ' ') + "x"},
      {"column 81", 81, 1, "ABC", 1, std::string(80, ' ')},
      {"row 26", 1, 26, "ABC", 25, std::string(80, ' ')},
      {"column 0", 0, 1, "ABC", 1, std::string(80, ' ')},
      {"row 0", 1, 0, "ABC", 1, std::string(80, ' ')},
      {"empty text", 5, 5, "", 5, std::string(80, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each case, so text left by the one before cannot pass for a wrap or a stray write.
    plat::ConsoleReset();
    WriteAt(static_cast<std::uint8_t>(c.x), static_cast<std::uint8_t>(c.y), c.text);
    EXPECT_EQ(plat::RowText(c.row), c.expected);
    // Row 25 has no row below it to look at.
    if (c.row < 25) {
      EXPECT_EQ(plat::RowText(c.row + 1), std::string(80, ' ')) << "no wrap";
    }
  }
}

TEST_F(ScreenTest, WriteAtUsesTheCurrentAttributeAndLeavesCursorAndWindowAlone) {
  // The window ends at row 24 and the text goes to row 25, so the write has to reach outside the
  // window without changing it.
  plat::SetWindow(1, 1, 80, 24);
  plat::GotoXY(7, 4);
  plat::SetTextAttr(0x1E);
  WriteAt(3, 25, "\xFE status \xFE");
  EXPECT_EQ(plat::RowText(25).substr(0, 14), std::string("  \xFE status \xFE  "));
  // The text is 10 characters from column 3. The 12 attributes from column 2 on are therefore one
  // untouched cell, ten in 1Eh and one untouched cell.
  EXPECT_EQ(plat::RowAttrs(25).substr(1, 12), "\x07" + std::string(10, '\x1E') + "\x07");
  EXPECT_EQ(plat::WhereX(), 7);
  EXPECT_EQ(plat::WhereY(), 4);
  EXPECT_EQ(plat::gConsole.winBottom, 24);
}

TEST_F(ScreenTest, HideAndShowTheCursor) {
  HideCursor();
  EXPECT_EQ(plat::gConsole.cursorShape, 0xFFFF);
  EXPECT_FALSE(plat::CaptureFrame().cursorVisible);
  ShowCursor();
  EXPECT_EQ(plat::gConsole.cursorShape, 0x0607);
  EXPECT_TRUE(plat::CaptureFrame().cursorVisible);
}

// A later reading with the smaller hour counts as the next day: from 23:59:30 to 0:00:15 is 30 +
// 15 = 45 seconds. The fields are unsigned 16-bit, so the -30 of the last case is held as 65506.
TEST(TimeDifference, ElapsedTimeBetweenTwoReadings) {
  struct Case {
    int later[3], earlier[3];
    std::uint16_t hours, minutes, seconds;
  } cases[] = {
      {{0, 0, 15}, {23, 59, 30}, 0, 0, 45},  // across midnight
      {{12, 30, 15}, {10, 0, 0}, 2, 30, 15},
      {{14, 5, 0}, {14, 5, 0}, 0, 0, 0},
      {{10, 0, 0}, {9, 59, 59}, 0, 0, 1},
      {{1, 0, 0}, {23, 0, 0}, 2, 0, 0},
      {{23, 59, 59}, {0, 0, 0}, 23, 59, 59},
      // A clock set back within the hour: the algorithm's own results, not elapsed times.
      {{9, 0, 0}, {9, 59, 0}, 0, 0, 0},
      {{9, 0, 0}, {9, 0, 30}, 0, 0, static_cast<std::uint16_t>(-30)},
  };
  for (const Case& c : cases) {
    TimeSpan d = TimeDifference(c.later[0], c.later[1], c.later[2], c.earlier[0], c.earlier[1],
                                c.earlier[2]);
    EXPECT_EQ(d.hours, c.hours) << c.earlier[0] << ":" << c.earlier[1] << " to " << c.later[0];
    EXPECT_EQ(d.minutes, c.minutes) << c.earlier[0] << ":" << c.earlier[1] << " to " << c.later[0];
    EXPECT_EQ(d.seconds, c.seconds) << c.earlier[0] << ":" << c.earlier[1] << " to " << c.later[0];
  }
}

}  // namespace
