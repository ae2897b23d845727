/*
 * Draws the splash, the user information screen and the pause one at a time and checks the console
 * cell by cell, along with the bytes sent to the caller. The screens take their values from the
 * global ScreeningState and DoorSettings, so a test fills these in before it draws. SetUp resets
 * the globals and gives a number, a pause text and time left for the caller.
 */
#include "screening/screens.h"

#include <gtest/gtest.h>

#include "door/door.h"
#include "door/dropfile.h"
#include "platform/console.h"
#include "platform/halt.h"
#include "platform/time_source.h"
#include "recording_driver.h"
#include "reset.h"
#include "screening/state.h"
#include "screening_node.h"

namespace {

// Row y of the console from column `from` for `count` columns: text and attributes.
std::string Text(int y, int from, int count) {
  // Columns count from 1 and the string from 0: column 16 is index 15.
  return plat::RowText(y).substr(from - 1, count);
}
std::string Attrs(int y, int from, int count) {
  return plat::RowAttrs(y).substr(from - 1, count);
}
// A run of n cells in one colour, to be joined into the expected attributes of a row.
std::string Attr(std::uint8_t a, std::size_t n) {
  return std::string(n, static_cast<char>(a));
}

// The box is 49 columns wide; 47 line characters are left between its two corners.
const std::string kH47(47, '\xC4');

class ScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    InstallRecordingDriver();
    // The codes after the bars set colours and take no room, which leaves the 17 characters "[
    // Press Any Key ]".
    DoorSettings.PauseText.assign("|11[|09 Press Any Key|11 ]");
    ScreeningState.capturedNumber.assign("222-555-1234");
    // The pause's wait checks the caller's time as the start-up left it.
    CallerInfo.TimeLeft = 60;
    DoorState.StartTime = DoorState.LastActivity = plat::GetTime();
  }
};

TEST_F(ScreensTest, SplashBoxCellByCell) {
  ShowSplash();
  const std::string blank46(46, ' ');
  const struct {
    int row;
    std::string text;
  } rows[] = {
      {2, "\xDA" + kH47 + "\xBF"},
      {3, "\xB3" + std::string(5, ' ') + "\xFE" + "KORVANE v1.0.1" + std::string(20, ' ') + "\xFE" +
              std::string(6, ' ') + "\xB3"},
      {4, "\xB3" + blank46 + " \xB3"},
      {7, "\xB3" + blank46 + " \xB3"},
      {8, "\xB3" + kH47 + "\xB3"},
      {9, "\xB3" + blank46 + " \xB3"},
      {10, "\xB3" + std::string(5, ' ') + "Caller ID Number: 222-555-1234" + std::string(12, ' ') +
               "\xB3"},
      {11, "\xB3" + blank46 + " \xB3"},
      {12, "\xC0" + kH47 + "\xD9"},
  };
  for (const auto& r : rows) {
    // Each expected row is 49 cells, columns 16 to 64. Row 10, for example, is 1 + 5 + 30 + 12 +
    // 1.
    EXPECT_EQ(Text(r.row, 16, 49), r.text) << "row " << r.row;
    EXPECT_EQ(Text(r.row, 1, 15), std::string(15, ' ')) << "row " << r.row;
  }
  EXPECT_EQ(Text(15, 21, 39), "Logging Call Information.. Please Wait ");
  // Colours: grey left edge, white frame, magenta squares, light cyan title, light green label.
  EXPECT_EQ(Attrs(2, 16, 49), Attr(0x07, 1) + Attr(0x0F, 48));
  // 6 + 1 + 34 + 6 + 2 = 49 cells. Colours also cover blanks: light cyan spans the 14 characters
  // of the title and the 20 blanks after it.
  EXPECT_EQ(Attrs(3, 16, 49),
            Attr(0x07, 6) + Attr(0x0D, 1) + Attr(0x0B, 34) + Attr(0x0D, 6) + Attr(0x0F, 2));
  EXPECT_EQ(Attrs(8, 16, 49), Attr(0x07, 48) + Attr(0x0F, 1));
  // The number in white over the label row's blanks.
  EXPECT_EQ(Attrs(10, 16, 49),
            Attr(0x07, 5) + Attr(0x0A, 19) + Attr(0x0F, 12) + Attr(0x0A, 11) + Attr(0x0F, 2));
  EXPECT_EQ(Attrs(15, 21, 2), "\x03\x0B");
  EXPECT_EQ(plat::ManualDelayTotalMs(), 2000u);
  // The caller is sent each row's position.
  EXPECT_NE(gRecorder.sent.find("\x1B[2;16H"), std::string::npos);
  // The number is placed on its own, at column 40: the box starts at 16, followed by 5 grey cells
  // and 19 green ones.
  EXPECT_NE(gRecorder.sent.find("\x1B[10;40H"), std::string::npos);
  EXPECT_NE(gRecorder.sent.find("\x1B[15;21H"), std::string::npos);
}

TEST_F(ScreensTest, LongNumberRunsOverTheRightBorder) {
  // From column 40, 25 digits reach column 64, exactly where the right border stands.
  ScreeningState.capturedNumber.assign(std::string(25, '9'));
  ShowSplash();
  EXPECT_EQ(Text(10, 40, 26), std::string(25, '9') + " ");
  EXPECT_EQ(Text(10, 63, 2), "99");  // the border at column 64 is overwritten
}

TEST_F(ScreensTest, UserInformationScreenShowsValuesFromColumn45) {
  ScreeningStateRecord& st = ScreeningState;
  st.recordName.assign("John Doe");
  st.handle.assign("");
  st.voicePhone.assign("222-555-1234");
  st.dataPhone.assign("222-555-9876");
  st.location.assign("");
  st.recordLevel = 5;
  st.callCount = 42;
  st.accessStatus.assign("Access Restricted");
  // The screen delays for 1000 ms first, so a key at 1500 ms arrives while the pause is waiting.
  gRecorder.Arrive(plat::MonotonicMs() + 1500, " ");
  ShowUserInfo();
  EXPECT_EQ(Text(3, 26, 27), "\xDA" + std::string(25, '\xC4') + "\xBF");
  EXPECT_EQ(Text(4, 26, 27), "\xB3 User Information Screen \xB3");
  EXPECT_EQ(Text(5, 26, 27), "\xC0" + std::string(25, '\xC4') + "\xD9");
  const char* rows[] = {
      "Real Name............ John Doe",
      "Handle (Alias).......",
      "Voice Phone Number... 222-555-1234",
      "Data Phone Number.... 222-555-9876",
      "Calling From.........",
      "Security Level....... 5",
      "Number Of Calls...... 42",
      "Access Status........ Access Restricted",
  };
  for (int i = 0; i < 8; ++i) {
    std::string row = plat::RowText(7 + i);
    // Trailing blanks are cut so that a row with an empty value ends at its dots. On a blank row
    // npos + 1 wraps to 0 and the whole text goes.
    row.erase(row.find_last_not_of(' ') + 1);
    // The text starts at column 23 and each label takes 22 columns with its blank, which puts the
    // values at column 45.
    EXPECT_EQ(row, std::string(22, ' ') + rows[i]) << "row " << 7 + i;
  }
  EXPECT_EQ(Attrs(7, 23, 3), "\x03\x0B\x0B");
  EXPECT_EQ(Attrs(7, 45, 8), Attr(0x0F, 8));
  // The pause stands three lines below the last row, at column 31.
  EXPECT_EQ(Text(17, 31, 17), "[ Press Any Key ]");
  EXPECT_EQ(plat::ManualDelayTotalMs(), 1000u);
  // The key was not purged: it ended the pause (the keyboard queue is empty, no time-out).
  EXPECT_TRUE(gRecorder.incoming.empty());
  EXPECT_TRUE(gRecorder.arrivals.empty());
  // Function 0Ah purges the input; it is called once in the whole screen.
  EXPECT_EQ(gRecorder.Count(0x0A), 1);
}

TEST_F(ScreensTest, PauseAfterThreeLineEndsAtColumn31) {
  // The pause sends three line ends, from row 5 to row 8, then moves 30 columns right to column
  // 31. Its 17 characters leave the cursor at column 48. The starting column, 10, has no effect.
  plat::GotoXY(10, 5);
  gRecorder.Type("x");
  PauseScreen();
  EXPECT_EQ(Text(8, 31, 17), "[ Press Any Key ]");
  EXPECT_EQ(plat::WhereY(), 8);
  EXPECT_EQ(plat::WhereX(), 48);
  EXPECT_TRUE(gRecorder.incoming.empty());
  EXPECT_NE(gRecorder.sent.find("\r\n\r\n\r\n\x1B[30C"), std::string::npos);
}

}  // namespace
