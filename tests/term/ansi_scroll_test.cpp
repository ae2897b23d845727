// What a long text scrolls away, worked out from the text and the window alone.
#include "term/ansi_scroll.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>

namespace {

// rows 1 to 24, as the status bar leaves them
constexpr AnsiWindow kStatusBarWindow{1, 1, 24};
// Line feeds a fresh start needs after it in that window: twice its height, less one.
constexpr int kNeeded = 2 * 24 - 1;

// "ESC [ 0 ; 1 ; 3 4 m line CR LF": 15 bytes, bright blue on black from any attribute.
constexpr std::size_t kLineSize = 15;
constexpr std::uint8_t kLineAttr = 0x09;
const std::string kPrefix = "\x1B[2J";

// lines lines of that text; what goes in at the line numbered mark is put before that line.
std::string Lines(int lines, int mark = -1, const std::string& atMark = "") {
  std::string text = kPrefix;
  for (int row = 0; row < lines; ++row) {
    if (row == mark) text += atMark;
    text += "\x1B[0;1;34mline\r\n";
  }
  return text;
}

// Just after the CR of line k of Lines(...) with nothing put in.
std::size_t AfterCrOf(int k) {
  return kPrefix.size() + static_cast<std::size_t>(k) * kLineSize + 14;
}

TEST(AnsiScrollTest, FindsTheLastCrThatTwoWindowsOfLinesFollow) {
  const int lines = 300;
  const AnsiFreshStart fresh = FindFreshStart(Lines(lines), kStatusBarWindow);
  EXPECT_EQ(fresh.at, AfterCrOf(lines - kNeeded));
  EXPECT_EQ(fresh.attr, kLineAttr);
}

TEST(AnsiScrollTest, ANarrowerWindowNeedsFewerLines) {
  const int lines = 300;
  const AnsiFreshStart fresh = FindFreshStart(Lines(lines), AnsiWindow{5, 3, 20});
  EXPECT_EQ(fresh.at, AfterCrOf(lines - (2 * 18 - 1)));
}

TEST(AnsiScrollTest, ACrInsideASequenceIsNoFreshStart) {
  // The CR that would be the fresh start ends "ESC [ 1 2 CR": the one a line before is taken.
  const int lines = 300, k = lines - kNeeded;
  std::string text = Lines(lines);
  text.insert(AfterCrOf(k) - 1, "\x1B[12");
  const AnsiFreshStart fresh = FindFreshStart(text, kStatusBarWindow);
  EXPECT_EQ(fresh.at, AfterCrOf(k - 1));
  EXPECT_EQ(fresh.attr, kLineAttr);
}

struct NoFreshStartCase {
  const char* name;
  std::string text;
  AnsiWindow window;
};

void PrintTo(const NoFreshStartCase& c, std::ostream* os) {
  *os << c.name;
}

class AnsiNoFreshStartTest : public ::testing::TestWithParam<NoFreshStartCase> {};

// What a scroll does not take away, or a text too short to be worth it, leaves no fresh start.
TEST_P(AnsiNoFreshStartTest, FindsNone) {
  const AnsiFreshStart fresh = FindFreshStart(GetParam().text, GetParam().window);
  EXPECT_EQ(fresh.at, 0u);
}

const NoFreshStartCase kNoFreshStartCases[] = {
    {"ShortText", Lines(100).substr(0, 2000), kStatusBarWindow},
    {"TheFullScreen", Lines(300), AnsiWindow{1, 1, 25}},
    {"ABellEarly", Lines(300, 3, "\x07"), kStatusBarWindow},
    {"SavingTheCursorEarly", Lines(300, 3, "\x1B[s"), kStatusBarWindow},
    {"SavingItWithParameters", Lines(300, 3, "\x1B[5;7s"), kStatusBarWindow},
    {"MovingUpLate", Lines(300, 290, "\x1B[9A"), kStatusBarWindow},
    {"PlacingTheCursorLate", Lines(300, 290, "\x1B[3;40H"), kStatusBarWindow},
    {"PlacingItWithFLate", Lines(300, 290, "\x1B[3;40f"), kStatusBarWindow},
    {"RestoringTheCursorLate", Lines(300, 290, "\x1B[u"), kStatusBarWindow},
    {"TooFewLines", Lines(40) + std::string(3000, 'x'), kStatusBarWindow},
    {"NoResetOfTheColourWithinReach",
     "\x1B[2J\x1B[0m" +
         [] {
           std::string text;
           for (int row = 0; row < 300; ++row) text += "\x1B[1;34m" + std::string(40, 'x') + "\r\n";
           return text;
         }(),
     kStatusBarWindow},
};

INSTANTIATE_TEST_SUITE_P(Cases, AnsiNoFreshStartTest, ::testing::ValuesIn(kNoFreshStartCases),
                         [](const auto& c) { return std::string(c.param.name); });

// Moves down or along a row, and clearing, leave the fresh start where it was.
TEST(AnsiScrollTest, MovesDownAndAlongLateKeepIt) {
  const int lines = 300;
  const std::string late = "\x1B[3B\x1B[70C\x1B[2D\x1B[K\x1B[2J\t\b";
  const std::string text = Lines(lines, lines - 5, late);
  const AnsiFreshStart fresh = FindFreshStart(text, kStatusBarWindow);
  EXPECT_EQ(fresh.at, AfterCrOf(lines - kNeeded));
  EXPECT_EQ(fresh.attr, kLineAttr);
}

// The attribute at the fresh start is the one the colour sequences before it leave, from the
// last one that sets every bit.
TEST(AnsiScrollTest, TheAttributeIsWhatTheColoursBeforeItLeave) {
  std::string text = kPrefix;
  for (int row = 0; row < 300; ++row) text += "\x1B[0;44mab\x1B[1mcd\x1B[33;5mef\r\n";
  const AnsiFreshStart fresh = FindFreshStart(text, kStatusBarWindow);
  ASSERT_NE(fresh.at, 0u);
  EXPECT_EQ(text[fresh.at - 1], '\r');
  EXPECT_EQ(fresh.attr, 0x80 | 0x10 | 0x08 | 0x06);  // blink, blue ground, bright yellow
}

}  // namespace
