#include "term/prompts.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "door/door.h"
#include "interact_fixture.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "term/output.h"

namespace {

class PromptTest : public InteractTest {};

// The default bars as attributes of their nine cells: " Yes " black on light grey and
// " No " dark grey on black, or the other way round.
const std::string kYesAttrs = std::string(5, '\x70') + std::string(4, '\x08');
const std::string kNoAttrs = std::string(5, '\x08') + std::string(4, '\x70');

struct AnswerCase {
  const char* name;
  bool initial;
  std::string keys;
  bool answer;
  std::string keysLeft;  // caller bytes still unread: Y and N answer at once
};

// Failures name the case.
void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.name;
}

class AskYesNoTest : public PromptTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AskYesNoTest, AnswersWithTheBarShown) {
  const AnswerCase& c = GetParam();
  OutText("Is it? ");
  Caller(0, c.keys);

  EXPECT_EQ(AskYesNo(c.initial), c.answer);
  EXPECT_EQ(CallerKeysLeft(), c.keysLeft);
  // The last bar drawn is the answer, at the bar's place on the row above the line end.
  EXPECT_EQ(plat::RowText(1).substr(7, 9), " Yes  No ");
  EXPECT_EQ(plat::RowAttrs(1).substr(7, 9), c.answer ? kYesAttrs : kNoAttrs);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AskYesNoTest,
    ::testing::Values(AnswerCase{"EnterKeepsYes", true, "\r", true, ""},
                      AnswerCase{"EnterKeepsNo", false, "\r", false, ""},
                      AnswerCase{"SpaceToggles", true, " \r", false, ""},
                      AnswerCase{"RightTwiceIsBack", true, "\x1B[C\x1B[C\r", true, ""},
                      AnswerCase{"LeftToggles", true, "\x1B[D\r", false, ""},
                      AnswerCase{"LowerYAnswersAtOnce", false, "yxx", true, "xx"},
                      AnswerCase{"UpperNAnswersAtOnce", true, "N\r", false, "\r"},
                      AnswerCase{"OtherKeysChangeNothing", false,
                                 "\x1B[A\x1B[B\x1B[H\x1B[K\x7Fq\t\r", false, ""}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(PromptTest, BlanksTheAreaDrawsTheBlockAndRestoresTheColours) {
  SetColors(14, 1);
  OutText("Is it? ");
  gRecorder.sent.clear();
  Caller(0, "\r");

  EXPECT_TRUE(AskYesNo(true));

  EXPECT_EQ(gRecorder.sent,
            "\x1B[s"
            "         "              // nine blanks in yellow on blue
            "\x1B[0;30;44m\x1B[40m"  // black, the blue kept through the reset; then on black
            "\xDB"
            "\x1B[u\x1B[0;30;40m"  // the console's colours, whatever the terminal restored
            "\x1B[47m Yes \x1B[40m\x1B[1;30m No \x1B[0;30m"  // the Yes bar, then black
            "\x1B[1;33m\x1B[44m"                             // the colours from before
            "\r\n");
  EXPECT_EQ(CurrentForeground(), 14);
  EXPECT_EQ(CurrentBackground(), 1);
  // The block stands in the tenth column from the bar's start, black on black.
  const plat::Cell block = plat::GetCell(8 + 9, 1);
  EXPECT_EQ(block.ch, 0xDB);
  EXPECT_EQ(block.attr, 0x00);
  EXPECT_EQ(plat::RowText(1).substr(0, 7), "Is it? ") << "nothing else on the line changes";
  EXPECT_EQ(plat::WhereY(), 2);
  EXPECT_EQ(plat::WhereX(), 1);
}

TEST_F(PromptTest, EveryRedrawStartsAtTheSavedPlace) {
  OutText("Is it? ");
  Caller(0, " ");
  Caller(1000, "\r");
  gRecorder.sent.clear();

  EXPECT_FALSE(AskYesNo(true));

  const std::string yes = "\x1B[u\x1B[0;30;40m\x1B[47m Yes \x1B[40m\x1B[1;30m No \x1B[0;30m";
  // The selected No stays black on light grey for the caller: the reset sends the field again.
  const std::string no =
      "\x1B[u\x1B[0;30;40m\x1B[1;30m Yes \x1B[47m\x1B[0;30;47m No \x1B[40m\x1B[37m\x1B[30m";
  const std::string sent = gRecorder.sent;
  const std::size_t first = sent.find(yes);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(sent.substr(first + yes.size()), no + "\x1B[37m\r\n");
}

TEST_F(PromptTest, BlankAreaFollowsTheVisibleLengthOfTheYesBar) {
  DoorSettings.YesBarText = std::string_view("|15[Y]|07 n");
  DoorSettings.NoBarText = std::string_view("|07 y |15[N]");
  Caller(0, "\r");

  EXPECT_TRUE(AskYesNo(true));

  EXPECT_EQ(gRecorder.sent.substr(0, 3 + 5), "\x1B[s     ");
  EXPECT_EQ(plat::GetCell(6, 1).ch, 0xDB);
  EXPECT_EQ(plat::RowText(1).substr(0, 5), "[Y] n");
}

TEST_F(PromptTest, ChatDuringTheQuestionLeavesItWaiting) {
  LocalExt(0, plat::kScanAltC);
  Caller(1000, "hi");
  LocalExt(2000, plat::kScanAltC);
  Caller(3000, "n");

  EXPECT_FALSE(AskYesNo(true));
  EXPECT_NE(gRecorder.sent.find("hi"), std::string::npos);
  EXPECT_TRUE(gRecorder.incoming.empty());
}

TEST_F(PromptTest, PressAnyKeyShowsThePauseAndTakesOneKey) {
  Caller(0, "xy");
  PressAnyKey();
  EXPECT_EQ(gRecorder.sent,
            "\x1B[1;30m[\x1B[0;36mp\x1B[1;36maused\x1B[30m]");  // no line end
  EXPECT_EQ(plat::WhereX(), 9) << "the cursor stays after the text";
  EXPECT_EQ(plat::RowText(1).substr(0, 8), "[paused]");
  EXPECT_EQ(CallerKeysLeft(), "y");
}

TEST_F(PromptTest, PressAnyKeyEndsOnACursorKey) {
  Caller(0, "\x1B[Bz");
  PressAnyKey();
  EXPECT_EQ(CallerKeysLeft(), "z");
}

TEST_F(PromptTest, PressAnyKeyGoesOnThroughAHotKey) {
  LocalExt(0, plat::kScanAltZ);
  Caller(1500, "k");
  PressAnyKey();
  EXPECT_GE(Elapsed(), 1500u) << "the pause waited for a real key";
  EXPECT_TRUE(DoorState.HotKeyBarShown);
  EXPECT_TRUE(gRecorder.incoming.empty());
}

}  // namespace
