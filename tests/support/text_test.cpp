/*
 * Checks the bounded text type and the helpers built on it: number conversion, repeating, upper
 * case, trimming, first word, pipe codes and fitting to a width. Text<N> keeps the first N bytes
 * of whatever is put in, and String holds 255, so many cases probe what happens at that limit. The
 * tests share no state; most run a table of inputs and expected results and name the failing
 * input.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(BoundedText, KeepsTheFirstNBytes) {
  Text<5> t = "abcdefgh";
  EXPECT_EQ(t.view(), "abcde");
  t = Text<8>("xy");
  EXPECT_EQ(t.view(), "xy");
  // Two characters are held, so three of the seven still fit.
  t += "1234567";
  EXPECT_EQ(t.view(), "xy123");
  // The length is given because a plain C string would end at the first NUL; of the four bytes
  // three are kept.
  Text<3> nul = std::string_view("a\0b\0", 4);  // bytes are bytes, NUL included
  EXPECT_EQ(nul.view(), "a\0b"s);
  // 250 + 10 is 260 characters, so the last five digits are dropped.
  String joined = String(std::string(250, 'x')) + "0123456789";
  EXPECT_EQ(joined.size(), 255u);
  EXPECT_EQ(joined.view().substr(250), "01234");
}

// The smallest value is written -2147483647 - 1 because 2147483648 does not fit an int, so its
// negation would have a wider type.
TEST(LongToText, Decimal) {
  struct Case {
    std::int32_t n;
    const char* text;
  } cases[] = {{0, "0"},
               {7, "7"},
               {-7, "-7"},
               {1000, "1000"},
               {2147483647, "2147483647"},
               {-2147483647 - 1, "-2147483648"}};
  for (const Case& c : cases) EXPECT_EQ(LongToText(c.n).view(), c.text) << c.n;
}

// Leading spaces and one sign may come before the digits, but nothing may follow them. Hex after $
// covers all 32 bits, so $FFFFFFFF is -1, while a decimal number outside the signed range gives 0.
// A result of 0 alone does not tell a zero from bad input.
TEST(TextToLong, NumbersAndEverythingElseAsZero) {
  struct Case {
    std::string text;
    std::int32_t n;
  } cases[] = {
      {"42", 42},
      {"  42", 42},
      {"+42", 42},
      {"-42", -42},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"$FF", 255},
      {"$ff", 255},
      {"-$10", -16},
      {"+$7FFFFFFF", 2147483647},
      {"$FFFFFFFF", -1},
      {"$80000000", -2147483647 - 1},
      {"$000000000001", 1},  // leading zeros are not significant
      // Not a number: 0.
      {"", 0},
      {" ", 0},
      {"-", 0},
      {"+", 0},
      {"$", 0},
      {"-$", 0},
      {"42 ", 0},
      {"12 ", 0},
      {"4x2", 0},
      {"\t42", 0},
      {"- 42", 0},
      {"$-10", 0},
      {"$G", 0},
      {"0x10", 0},
      {"2147483648", 0},
      {"-2147483649", 0},
      {"99999999999999999999", 0},
      {"$100000000", 0},
      {"1\0"s, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TextToLong(c.text), c.n) << "'" << c.text << "'";
}

TEST(TextToLong, ReadsBackWhatLongToTextWrote) {
  for (std::int32_t n :
       {0, 1, -1, 9, 10, 99, -100, 65535, 123456789, -2147483647 - 1, 2147483647}) {
    EXPECT_EQ(TextToLong(LongToText(n)), n);
  }
}

TEST(RepeatChar, Counts) {
  EXPECT_EQ(RepeatChar('\xC4', 0).view(), "");
  EXPECT_EQ(RepeatChar('\xC4', 3).view(), "\xC4\xC4\xC4");
  String full = RepeatChar(' ', 255);
  EXPECT_EQ(full.size(), 255u);
  EXPECT_EQ(full.view().find_first_not_of(' '), std::string_view::npos);
}

// Input and expected output, shared by the upper-case, trimming and first-word tests.
struct TextCase {
  std::string in;
  std::string out;
};

// The characters next to the letter ranges, ` and { as well as @ and [, catch a range that is off
// by one. The literals with \x84 are split because b and c would otherwise be read as more hex
// digits.
TEST(UpperText, LettersAToZOnly) {
  TextCase cases[] = {{"", ""},
                      {"abc", "ABC"},
                      {"\x84"
                       "bc",
                       "\x84"
                       "BC"},  // CP437 a-umlaut stays
                      {"/n1 door.sys", "/N1 DOOR.SYS"},
                      {"`az{@AZ[", "`AZ{@AZ["},
                      {"\xE1\x81\xA0", "\xE1\x81\xA0"}};
  for (const TextCase& c : cases) EXPECT_EQ(UpperText(c.in).view(), c.out) << c.in;
}

// A tab is not trimmed and also keeps the spaces inside it: " \t x \t " loses just its outermost
// spaces.
TEST(TrimSpaces, SpacesOnly) {
  TextCase cases[] = {{"", ""},
                      {"     ", ""},
                      {"  a b  ", "a b"},
                      {"\tx\t", "\tx\t"},
                      {" \t x \t ", "\t x \t"},
                      {"abc", "abc"}};
  for (const TextCase& c : cases) EXPECT_EQ(TrimSpaces(c.in).view(), c.out) << c.in;
}

TEST(FirstWord, UpToTheFirstSpaceOfTheTrimmedText) {
  TextCase cases[] = {{"  John Smith ", "John"},
                      {"", ""},
                      {"   ", ""},
                      {"14400", "14400"},
                      {"19200 BAUD,N,8,1", "19200"},
                      {"a\tb c", "a\tb"},
                      {std::string(255, 'w'), std::string(255, 'w')}};
  for (const TextCase& c : cases) EXPECT_EQ(FirstWord(c.in).view(), c.out) << c.in;
}

// The length is three for each place where a code starts, not the number of characters that
// stripping removes. In "||07x" both "||0" and "|07" count, which gives 6, yet stripping takes
// "||0" and leaves "7x". In "|||00" the codes start at the second and third characters, and
// removing the second's leaves "|0".
TEST(PipeCodes, StripAndCount) {
  struct Case {
    std::string in;
    std::string stripped;
    int length;
  } cases[] = {
      {"", "", 0},         {"|15Hello|07", "Hello", 6}, {"|B7x", "x", 3},
      {"|ABx", "|ABx", 0}, {"50|", "50|", 0},           {"a|1", "a|1", 0},
      {"|1", "|1", 0},     {"||07x", "7x", 6},  // overlapping: counted twice, removed once
      {"|||00", "|0", 6},                       // the first position holds no code; the second does
      {"|a0|b1", "", 6},                        // removal uncovers a code at the same place
      {"|0|12", "|0", 3},  {"|23|00|", "|", 6},         {"plain text", "plain text", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StripPipeCodes(c.in).view(), c.stripped) << c.in;
    EXPECT_EQ(PipeCodeLength(c.in), c.length) << c.in;
  }
}

TEST(PipeCodes, ACountPastAByteStopsAt255) {
  // "||00" holds two codes in four characters: 63 of them hold 126 codes, 378 characters' worth.
  std::string dense;
  // 63 times 4 is 252 characters, so the input itself still fits a String and the limit reached is
  // that of the count.
  for (int i = 0; i < 63; ++i) dense += "||00";
  EXPECT_EQ(PipeCodeLength(dense), 255);
}

// The cut falls at the width plus the code length of the whole text. "|15abcdef" at width 4 keeps
// 4 + 3 = 7 characters, "|15abcd"; "abcdef|07" at width 2 keeps 2 + 3 = 5, "abcde", though its
// code is cut away.
TEST(FitToWidth, CutOrPadToTheVisibleWidth) {
  struct Case {
    std::string in;
    int width;
    std::string out;
  } cases[] = {
      {"abc", 5, "abc  "},
      {"abcdef", 4, "abcd"},
      {"abcd", 4, "abcd"},
      {"", 3, "   "},
      {"abc", 0, ""},
      {"|15abcdef", 4, "|15abcd"},
      {"|15ab", 4, "|15ab  "},
      {"ab|15cdef", 3, "ab|15c"},
      {"abcdef|07", 2, "abcde"},  // the codes after the cut still count
      {std::string(80, 'x'), 79, std::string(79, 'x')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitToWidth(c.in, static_cast<std::uint8_t>(c.width)).view(), c.out)
        << c.in << " / " << c.width;
  }
}

TEST(FitToWidth, PaddingStopsWhenTheTextIsFull) {
  // Visible width 255 asked of a text with codes: the padding cannot fit; it ends full.
  String r = FitToWidth("|15" + std::string(250, 'x'), 255);
  EXPECT_EQ(r.size(), 255u);
  EXPECT_EQ(r.view().substr(253), "  ");
}

}  // namespace
