/*
 * Checks the parser that splits a line setting at its commas into a line and options, and the rule
 * for whether that line carries telnet. ParseLineSetting fills a LineSetting, returns false for a
 * value it refuses and can also give the reason. LineCarriesTelnet then weighs the parsed choice
 * against whether the line is a TCP socket.
 */
#include "platform/fossil/line_setting.h"

#include <gtest/gtest.h>

namespace {

using Telnet = plat::LineSetting::Telnet;

// Options may come in any order and may repeat. negotiate turns telnet on by itself, so
// "stdio,negotiate" gives kOn, while a setting that names none of telnet, raw and negotiate stays
// at kAuto.
TEST(LineSetting, TheLineThenItsOptions) {
  struct Case {
    const char* value;
    const char* line;
    Telnet telnet;
    bool negotiate, utf8;
  } cases[] = {
      {"fd:3", "fd:3", Telnet::kAuto, false, false},
      {"stdio", "stdio", Telnet::kAuto, false, false},
      {"/dev/ttyUSB0:115200", "/dev/ttyUSB0:115200", Telnet::kAuto, false, false},
      {"fd:3,telnet", "fd:3", Telnet::kOn, false, false},
      {"fd:3,raw", "fd:3", Telnet::kOff, false, false},
      {"stdio,negotiate", "stdio", Telnet::kOn, true, false},
      {"fd:3,telnet,utf8", "fd:3", Telnet::kOn, false, true},
      {"stdio,utf8,negotiate", "stdio", Telnet::kOn, true, true},
      {"fd:0,raw,utf8", "fd:0", Telnet::kOff, false, true},
      {"/dev/ttyS0,utf8", "/dev/ttyS0", Telnet::kAuto, false, true},
      {"fd:3,utf8,utf8,telnet,negotiate", "fd:3", Telnet::kOn, true, true},
  };
  for (const Case& c : cases) {
    plat::LineSetting s;
    ASSERT_TRUE(plat::ParseLineSetting(c.value, s)) << c.value;
    EXPECT_EQ(s.line, c.line) << c.value;
    EXPECT_EQ(s.telnet, c.telnet) << c.value;
    EXPECT_EQ(s.negotiate, c.negotiate) << c.value;
    EXPECT_EQ(s.utf8, c.utf8) << c.value;
  }
}

// A setting that cannot be meant as written opens no line, rather than some other line.
TEST(LineSetting, MistakesAreRefused) {
  // Matching is exact: capitals, a blank after the comma and an empty option are all refused.
  for (const char* value : {"", ",telnet", "fd:3,", "fd:3,,utf8", "fd:3,UTF8", "fd:3,utf-8",
                            "fd:3,telnet,raw", "stdio,raw,negotiate", "fd:3, telnet"}) {
    plat::LineSetting s;
    EXPECT_FALSE(plat::ParseLineSetting(value, s)) << value;
  }
}

// The sysop is told which mistake it is.
TEST(LineSetting, TheRefusalSaysWhy) {
  // In the last row raw contradicts both other options, and the message names negotiate.
  const struct {
    const char* value;
    const char* why;
  } cases[] = {
      {",telnet", "no line before the options"},
      {"fd:3,UTF8", "unknown line option \"UTF8\""},
      {"fd:3,,utf8", "unknown line option \"\""},
      {"fd:3,telnet,raw", "raw and telnet contradict"},
      {"stdio,raw,negotiate", "raw and negotiate contradict"},
      {"stdio,raw,telnet,negotiate", "raw and negotiate contradict"},
  };
  for (const auto& c : cases) {
    plat::LineSetting s;
    std::string why;
    EXPECT_FALSE(plat::ParseLineSetting(c.value, s, &why)) << c.value;
    // Looks for a part of the message, so the words around it are free to change.
    EXPECT_NE(why.find(c.why), std::string::npos) << c.value << ": " << why;
  }
}

TEST(LineSetting, TelnetIsOnForATcpSocketUnlessSaidOtherwise) {
  // One setting is parsed into four times, so each parse must start afresh: raw left from the
  // second would contradict telnet in the third.
  plat::LineSetting s;
  ASSERT_TRUE(plat::ParseLineSetting("fd:3", s));
  EXPECT_TRUE(plat::LineCarriesTelnet(s, true));
  EXPECT_FALSE(plat::LineCarriesTelnet(s, false));
  ASSERT_TRUE(plat::ParseLineSetting("fd:3,raw", s));
  EXPECT_FALSE(plat::LineCarriesTelnet(s, true));
  ASSERT_TRUE(plat::ParseLineSetting("stdio,telnet", s));
  EXPECT_TRUE(plat::LineCarriesTelnet(s, false));
  ASSERT_TRUE(plat::ParseLineSetting("/dev/ttyS0,negotiate", s));
  EXPECT_TRUE(plat::LineCarriesTelnet(s, false));
}

}  // namespace
