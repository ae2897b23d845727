// The text helpers that act on the local console.
#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/halt.h"
#include "platform/time_source.h"
#include "support/text.h"

namespace {

// Exercises the text helpers against the platform console, reading back its cells, attributes and
// counters. Each test starts from a fixed manual clock and a reset console, so what it reads comes
// from its own calls and delays are added up rather than read from real time.
class ConsoleTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::UseManualClock(plat::Date{1999, 3, 21}, plat::TimeOfDay{14, 5, 0, 0});
    plat::ResetProgramEnd();
    plat::ConsoleReset();
  }
};

TEST_F(ConsoleTextTest, WritePipeObeysItsColourCodes) {
  struct Case {
    const char* text;
    std::string shown;
    std::string attrs;  // one per shown character
    // The attribute left in force at the end, which a trailing code changes without showing
    // anything: "end|" shows in 07h but leaves 00h. Colours from 16 up set the blink bit, so 20
    // gives 80h + 4 = 84h.
    std::uint8_t attrAfter;
  } cases[] = {
      {"|04Err|07", "Err", "\x04\x04\x04", 0x07},
      {"||07x", "x", "\x07", 0x07},
      {"|15Hi|B7", "Hi", "\x0F\x0F", 0x00},
      {"end|", "end", "\x07\x07\x07", 0x00},
      {"a|1", "a", "\x07", 0x01},
      {"|20blink", "blink", std::string(5, '\x84'), 0x84},
      {"50|", "50", "\x07\x07", 0x00},
      {"|x1y", "y", std::string(1, '\0'), 0x00},  // not a number: colour 0; "x1" is not shown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    plat::ConsoleReset();
    ConsoleWritePipe(c.text);
    // The extra blank proves that no part of a code was written after the text.
    EXPECT_EQ(plat::RowText(1).substr(0, c.shown.size() + 1), c.shown + " ");
    EXPECT_EQ(plat::RowAttrs(1).substr(0, c.attrs.size()), c.attrs);
    EXPECT_EQ(plat::TextAttr(), c.attrAfter);
  }
  plat::ConsoleReset();
  ConsoleWritePipe("|04Err|07or");
  EXPECT_EQ(plat::RowText(1).substr(0, 5), "Error");
  EXPECT_EQ(plat::RowAttrs(1).substr(0, 5), "\x04\x04\x04\x07\x07");
}

TEST_F(ConsoleTextTest, WritePipeKeepsTheBackgroundAndMovesTheCursorAsTeletype) {
  // A code replaces only the foreground: over 10h, 14 gives 1Eh and 12 gives 1Ch.
  plat::SetTextAttr(0x10);
  ConsoleWritePipe("|14a\r\n|12b");
  EXPECT_EQ(plat::GetCell(1, 1).attr, 0x1E);
  EXPECT_EQ(plat::GetCell(1, 2).ch, 'b');
  EXPECT_EQ(plat::GetCell(1, 2).attr, 0x1C);
  EXPECT_EQ(plat::WhereX(), 2);
  EXPECT_EQ(plat::WhereY(), 2);
}

TEST_F(ConsoleTextTest, WritePipeIsAConsoleOnlyMessage) {
  // Static, so the hook can use it without a capture.
  static std::string depths;
  depths.clear();
  plat::gConsole.onTeletype = [](std::uint8_t) {
    depths += plat::gConsole.messageDepth > 0 ? '+' : '-';
  };
  ConsoleWritePipe("|15ab|07c");
  // One mark per character written; the codes send nothing to the teletype.
  EXPECT_EQ(depths, "+++");
}

TEST_F(ConsoleTextTest, CenterTextFromTheWindowsRightEdge) {
  struct Case {
    int right;
    std::string text;
    // Fits right / 2 - 2 - visible / 2 in whole numbers, never below 0: 21 characters at 80 give
    // 40 - 2 - 10 = 28.
    std::size_t padding;
  } cases[] = {
      {80, std::string(20, 'x'), 28},
      {80, "|15" + std::string(20, 'x') + "|07", 28},  // codes are not visible
      {80, std::string(21, 'x'), 28},
      {80, "", 38},
      {40, std::string(10, 'x'), 13},
      {80, std::string(74, 'x'), 1},
      {80, std::string(76, 'x'), 0},
      {80, std::string(120, 'x'), 0},
  };
  for (const Case& c : cases) {
    plat::SetWindow(1, 1, c.right, 24);
    String centred = CenterText(c.text);
    EXPECT_EQ(centred.view(), std::string(c.padding, ' ') + c.text)
        << "right " << c.right << ", length " << c.text.size();
  }
}

TEST_F(ConsoleTextTest, ErrorChimePlaysFiveTones) {
  ErrorChime();
  EXPECT_EQ(plat::gConsole.bells, 5u);
  EXPECT_EQ(plat::gConsole.toneMs, 450u);
  // Equal to the summed tone time, so the chime waits out its tones.
  EXPECT_EQ(plat::ManualDelayTotalMs(), 450u) << "each tone lasts its time";
}

}  // namespace
