// The local ANSI interpreter's parser and its table of handlers.
#include "term/ansi_parse.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/console.h"
#include "term/ansi.h"
#include "term/ansi_handlers.h"

namespace {

// Copies just the first count entries, so one comparison checks both how many parameters were read
// and what they are.
std::vector<int> Values(const AnsiParameters& p) {
  return std::vector<int>(p.value, p.value + p.count);
}

// The text is what stands between "ESC [" and the final byte. The name becomes part of the test's
// name, so it must be unique and made of letters and digits.
struct ParameterCase {
  const char* name;
  std::string text;
  std::vector<int> values;
};

void PrintTo(const ParameterCase& c, std::ostream* os) {
  *os << c.name;
}

class AnsiParametersTest : public ::testing::TestWithParam<ParameterCase> {};

// The same numbers whether the parameters were stored byte by byte or read whole from a run.
TEST_P(AnsiParametersTest, ReadAsNumbers) {
  const ParameterCase& c = GetParam();
  AnsiParameters stored;
  ParseParameters(c.text, stored);
  EXPECT_EQ(Values(stored), c.values);

  // The 'm' ends the parameters and the '!' shows that nothing past it is taken: for "31" the run
  // is "31m!" and the result must point at offset 3.
  const std::string run = c.text + "m!";
  AnsiSequence sequence;
  const char* after = ParseSequence(run.data(), run.data() + run.size(), sequence);
  // Fatal, because a null result means no whole sequence was read and the checks below would say
  // nothing.
  ASSERT_EQ(after, run.data() + c.text.size() + 1);
  EXPECT_EQ(sequence.final, 'm');
  // The length counts the bytes passed over, not those read as numbers: 256 for CutAt255, though
  // its last byte is dropped.
  EXPECT_EQ(sequence.length, c.text.size());
  EXPECT_EQ(Values(sequence.params), c.values);
}

const ParameterCase kParameterCases[] = {
    {"None", "", {}},
    {"One", "31", {31}},
    {"Several", "0;1;33;44", {0, 1, 33, 44}},
    {"EmptyOnesAreZero", ";5;;", {0, 5, 0}},
    {"ALoneSeparator", ";", {0}},
    {"ASeparatorAtTheEndEndsTheLast", "1;", {1}},
    {"LeadingZeros", "0007;010", {7, 10}},
    {"Saturated", "99999;32768;32767", {32767, 32767, 32767}},
    // Only the first 255 bytes are read: 254 separators and the 1 of "17", not its 7.
    {"CutAt255", std::string(254, ';') + "17",
     [] {
       // Each of the 254 separators closes an empty parameter, giving 0; byte 255, the '1', makes
       // the last value.
       std::vector<int> v(254, 0);
       v.push_back(1);
       return v;
     }()},
    {"OnlySeparatorsCut", std::string(300, ';'), std::vector<int>(255, 0)},
};

INSTANTIATE_TEST_SUITE_P(Cases, AnsiParametersTest, ::testing::ValuesIn(kParameterCases),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(AnsiParseTest, ASequenceGoingOnPastTheRunIsNotRead) {
  const std::string run = "12;40";
  AnsiSequence sequence;
  EXPECT_EQ(ParseSequence(run.data(), run.data() + run.size(), sequence), nullptr);
}

TEST(AnsiParseTest, BytesMoveTheStates) {
  AnsiInterpreter a;
  EXPECT_EQ(ParseByte(a, 'x'), AnsiByte::kText);
  EXPECT_EQ(ParseByte(a, 0x1B), AnsiByte::kTaken);
  EXPECT_EQ(ParseByte(a, 'x'), AnsiByte::kTaken) << "a lone ESC takes the next byte with it";
  EXPECT_EQ(a.state, AnsiStateKind::kNormal);
  for (const char c : std::string("\x1B[12;3")) EXPECT_EQ(ParseByte(a, c), AnsiByte::kTaken);
  // The parameters are held as raw text until the final byte comes.
  EXPECT_EQ(a.params.view(), "12;3");
  EXPECT_EQ(ParseByte(a, 'H'), AnsiByte::kFinal);
  EXPECT_EQ(a.state, AnsiStateKind::kNormal);
  EXPECT_EQ(ParseByte(a, 0x1B), AnsiByte::kTaken);
  EXPECT_EQ(ParseByte(a, '['), AnsiByte::kTaken);
  EXPECT_TRUE(a.params.view().empty()) << "a new sequence starts without parameters";
  EXPECT_EQ(ParseByte(a, 0x1B), AnsiByte::kFinal) << "any byte but a digit or ';' ends it";
}

TEST(AnsiHandlersTest, EachFinalHasOneHandler) {
  std::set<char> finals;
  for (const AnsiHandler& h : AnsiHandlers()) {
    EXPECT_TRUE(finals.insert(h.final).second) << h.final;
    EXPECT_NE(h.run, nullptr) << h.final;
  }
  // Comparing the whole set makes a handler added or removed show up here, too.
  EXPECT_EQ(finals, (std::set<char>{'A', 'B', 'C', 'D', 'H', 'J', 'K', 'f', 'm', 's', 'u'}));
}

// What scrolls away leans on the traces: a handler said to leave none keeps the cursor on the
// window's bottom row, or clears the whole window, whatever its parameters.
TEST(AnsiHandlersTest, OnesThatLeaveNoTraceKeepTheCursorOnTheBottomRow) {
  const char* const kParameters[] = {"", "0", "1", "3", "99", "2;5", "30;44"};
  for (const AnsiHandler& h : AnsiHandlers()) {
    if (h.trace != AnsiCursorTrace::kNone) continue;
    for (const char* text : kParameters) {
      SCOPED_TRACE(std::string(1, h.final) + " with \"" + text + "\"");
      plat::ConsoleReset();
      ResetAnsi();
      // Row 24 is the bottom of this window, though the screen has one more below it.
      plat::SetWindow(1, 1, 80, 24);
      plat::GotoXY(40, 24);
      // A mark far from the cursor's row: clearing that row alone leaves it, so a blank here means
      // the clearing reached further up.
      plat::PutCell(2, 2, 'x', 0x07);
      AnsiParameters params;
      ParseParameters(text, params);
      h.run(params);
      const bool cleared = plat::GetCell(2, 2).ch == ' ';
      // Either is enough: a handler that homes the cursor passes if it has blanked the mark.
      EXPECT_TRUE(plat::WhereY() == 24 || cleared) << "row " << plat::WhereY();
    }
  }
}

}  // namespace
