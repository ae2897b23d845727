// Pipe colour codes: the bytes the caller receives and the colours on the console.
#include "term/pipe.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "channel_fixture.h"
#include "door/door.h"
#include "fixtures/recording_driver.h"
#include "platform/console.h"
#include "serial/fossil.h"
#include "term/ansi.h"

namespace {

// Sends text with pipe codes through OutPipe, OutPipeLn and TryPipeCode and checks the bytes sent
// and the console they leave. A code is a bar and two characters: 00 to 15 set the foreground, 16
// to 23 the background, and B or b with 0 to 7 the background as well; anything else stays text.
// The bytes for a code depend on the attribute in force, so the cases of OutPipe name their
// starting attribute.
class PipeTest : public ChannelTest {};

struct PipeCase {
  const char* name;
  // Decides the prefix: code 15 sends 1;37 from 0x07 but only 37 from 0x0E, which is bright
  // already.
  std::uint8_t fromAttr;
  std::string_view text;
  std::string_view sent;
  std::uint8_t toAttr;
};

class OutPipeTest : public PipeTest, public ::testing::WithParamInterface<PipeCase> {};

TEST_P(OutPipeTest, SendsTextAndColourChanges) {
  const PipeCase& c = GetParam();
  plat::SetTextAttr(c.fromAttr);
  OutPipe(c.text);
  EXPECT_EQ(Sent(), c.sent) << c.name;
  EXPECT_EQ(plat::TextAttr(), c.toAttr) << c.name;
}

// Two-digit background codes count from 16, so 19 is background 3, the same as B3. When a bar
// starts no code, only that bar is taken as text and the search goes on with the next character:
// in "|1|12" the bar and the 1 are sent, then "|12" acts. Three codes in a row build on one
// another, from 0x07 to 0x0C, 0x2C and 0x2F.
const PipeCase kPipeCases[] = {
    {"WhiteHello", 0x07, "|15Hello", "\x1B[1;37mHello", 0x0F},
    {"BlueBackgroundYellow", 0x07, "|B1|14Hi", "\x1B[44m\x1B[1;33mHi", 0x1E},
    {"LowerCaseB", 0x07, "|b1", "\x1B[44m", 0x17},
    {"Code19IsB3", 0x07, "|19", "\x1B[46m", 0x37},
    {"B3", 0x07, "|B3", "\x1B[46m", 0x37},
    // The edges of each class.
    {"Fore00", 0x07, "|00", "\x1B[30m", 0x00},
    {"Fore09", 0x07, "|09", "\x1B[1;34m", 0x09},
    {"Fore10", 0x07, "|10", "\x1B[1;32m", 0x0A},
    {"Fore15", 0x0E, "|15", "\x1B[37m", 0x0F},
    {"Back16", 0x17, "|16", "\x1B[40m", 0x07},
    {"Back20", 0x07, "|20", "\x1B[41m", 0x47},
    {"Back23", 0x07, "|23", "\x1B[47m", 0x77},
    {"B0", 0x17, "|B0", "\x1B[40m", 0x07},
    {"B7", 0x07, "|B7", "\x1B[47m", 0x77},
    {"b7", 0x07, "|b7", "\x1B[47m", 0x77},
    // Not codes: sent as they stand, bar included.
    {"Code24", 0x07, "|24", "|24", 0x07},
    {"Code99", 0x07, "|99", "|99", 0x07},
    {"B8", 0x07, "|B8", "|B8", 0x07},
    {"b9", 0x07, "|b9", "|b9", 0x07},
    {"SecondNotDigit", 0x07, "|7x", "|7x", 0x07},
    {"OneThenLetter", 0x07, "|1A", "|1A", 0x07},
    {"TwoThenLetter", 0x07, "|2x", "|2x", 0x07},
    {"OtherClass", 0x07, "|C1", "|C1", 0x07},
    {"ClassThree", 0x07, "|30", "|30", 0x07},
    {"BThenLetter", 0x07, "|BB", "|BB", 0x07},
    // The bar before a code is text; the code after it still applies.
    {"DoubleBar", 0x0F, "||07", "|\x1B[0;37m", 0x07},
    {"CodeAfterMalformed", 0x07, "|1|12", "|1\x1B[1;31m", 0x0C},
    {"ShortAtEnd", 0x07, "ab|0", "ab|0", 0x07},
    {"BarAtEnd", 0x07, "ab|", "ab|", 0x07},
    {"CodeAtEnd", 0x0F, "ab|07", "ab\x1B[0;37m", 0x07},
    {"SameColourSendsNothing", 0x07, "|07", "", 0x07},
    {"CodesBetweenText", 0x07, "a|12b|07c", "a\x1B[1;31mb\x1B[0;37mc", 0x07},
    {"ThreeCodesInARow", 0x07, "|12|B2|15", "\x1B[1;31m\x1B[42m\x1B[37m", 0x2F},
    {"CrLfAndEscapePass", 0x07, "a\r\n\x1B[s", "a\r\n\x1B[s", 0x07},
    {"Empty", 0x07, "", "", 0x07},
};

INSTANTIATE_TEST_SUITE_P(Cases, OutPipeTest, ::testing::ValuesIn(kPipeCases),
                         [](const auto& c) { return std::string(c.param.name); });

// Each character is shown on the console in the colour in force at its place.
TEST_F(PipeTest, CodesApplyInPlace) {
  // The codes take no cells, while the malformed "|x" takes two. That makes five cells, the last
  // three in 0x1C, and leaves the cursor in column 6.
  OutPipe("A|12B|B1C|x");
  EXPECT_EQ(plat::RowText(1).substr(0, 6), "ABC|x ");
  EXPECT_EQ(plat::RowAttrs(1).substr(0, 5), "\x07\x0C\x1C\x1C\x1C");
  EXPECT_EQ(plat::WhereX(), 6);
}

TEST_F(PipeTest, LocalModeShowsButSendsNothing) {
  DoorState.LocalMode = true;
  OutPipe("|15Hi");
  EXPECT_TRUE(gRecorder.calls.empty());
  EXPECT_EQ(plat::RowText(1).substr(0, 2), "Hi");
  EXPECT_EQ(plat::GetCell(1, 1).attr, 0x0F);
}

struct WindowCase {
  // The characters from one place in a text, possibly fewer than the three a code needs.
  std::string_view window;
  bool isCode;
  std::string_view sent;
};

void PrintTo(const WindowCase& c, std::ostream* os) {
  *os << '"' << c.window << '"';
}

class TryPipeCodeTest : public PipeTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(TryPipeCodeTest, AnswersAndActsOnlyForACode) {
  const WindowCase& c = GetParam();
  // The answer says whether the window is a code, not whether bytes went out: "|07" on 0x07 is
  // true and sends nothing. Code that took an empty output for "no code" would print it as text.
  EXPECT_EQ(TryPipeCode(c.window), c.isCode);
  EXPECT_EQ(Sent(), c.sent);
  EXPECT_EQ(plat::WhereX(), 1) << "a code test writes nothing";
}

const WindowCase kWindowCases[] = {
    {"|14", true, "\x1B[1;33m"}, {"|07", true, ""},  // already light grey: a code all the same
    {"|17", true, "\x1B[44m"},   {"|1", false, ""},  {"|", false, ""},   {"", false, ""},
    {"x14", false, ""},          {"|B8", false, ""}, {"|24", false, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, TryPipeCodeTest, ::testing::ValuesIn(kWindowCases));

struct LineCase {
  const char* name;
  // Owns its characters because the long cases are built at run time; a view of such a temporary
  // would dangle.
  std::string text;
  std::string sent;
};

class OutPipeLnTest : public PipeTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(OutPipeLnTest, EndsTheLineWithinTheTextLimit) {
  OutPipeLn(GetParam().text);
  EXPECT_EQ(Sent(), GetParam().sent) << GetParam().name;
}

// Text and line end share a limit of 255 characters: 253 leaves room for both CR and LF, 254 for
// CR alone, 255 for neither. The limit counts the text before its codes are turned into sequences.
// In the last case 252 + 3 = 255, so the code is still whole and acts, and 252 + 7 = 259 bytes are
// sent without a line end.
const LineCase kLineCases[] = {
    {"Empty", "", "\r\n"},
    {"Coded", "|15Hi", "\x1B[1;37mHi\r\n"},
    {"Length253", std::string(253, 'a'), std::string(253, 'a') + "\r\n"},
    {"Length254GetsOnlyCr", std::string(254, 'a'), std::string(254, 'a') + "\r"},
    {"Length255GetsNoLineEnd", std::string(255, 'a'), std::string(255, 'a')},
    {"LongerIsCut", std::string(300, 'a'), std::string(255, 'a')},
    {"CodeAtTheLimit", std::string(252, 'a') + "|15", std::string(252, 'a') + "\x1B[1;37m"},
};

INSTANTIATE_TEST_SUITE_P(Cases, OutPipeLnTest, ::testing::ValuesIn(kLineCases),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
