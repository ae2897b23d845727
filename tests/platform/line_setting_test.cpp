/*
 * Checks how the text of a line setting becomes a LineSetting, goes back to text, takes on the
 * options of a second setting and decides how telnet is handled. Parsing comes first in each test:
 * ParseLineSetting fills the object it is given and returns whether the text was accepted, and the
 * other functions work from that object. Most tests walk a table and print the row's input on
 * failure, so a new case is usually one more row. No state passes from one test to another.
 */
#include "platform/fossil/line_setting.h"

#include <gtest/gtest.h>

namespace {

using Telnet = plat::LineSetting::Telnet;

// Text before the first comma is the line, kept as written with its speed or port. The words after
// it may come in any order and may repeat. The line may also be empty: ",raw" gives "" and kOff.
TEST(LineSetting, TheLineThenItsOptions) {
  struct Case {
    const char* value;
    const char* line;
    // Stays kAuto when no word decides it. negotiate alone is enough for kOn, so "stdio,negotiate"
    // needs no telnet beside it.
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
      {"fd:3,relay", "fd:3", Telnet::kFromBytes, false, false},
      {"connect:127.0.0.1:2323,utf8", "connect:127.0.0.1:2323", Telnet::kAuto, false, true},
      {",utf8", "", Telnet::kAuto, false, true},
      {",raw", "", Telnet::kOff, false, false},
  };
  for (const Case& c : cases) {
    plat::LineSetting s;
    // ASSERT ends the whole test here, since the fields of a refused setting are not worth
    // comparing.
    ASSERT_TRUE(plat::ParseLineSetting(c.value, s)) << c.value;
    EXPECT_EQ(s.line, c.line) << c.value;
    EXPECT_EQ(s.telnet, c.telnet) << c.value;
    EXPECT_EQ(s.negotiate, c.negotiate) << c.value;
    EXPECT_EQ(s.utf8(), c.utf8) << c.value;
  }
}

// Each form of line is one kind, with what the driver needs to open it.
TEST(LineSetting, TheKindOfLineAndWhatOpensIt) {
  using plat::LineKind;
  const struct {
    const char* value;
    LineKind kind;
    // -1 stands for no descriptor, because 0 is a real one: "fd:0" must differ from "stdio".
    // 2147483647 is the largest 32-bit int.
    int fd;
    // Holds the bare address: the brackets of "[::1]" are gone and localhost has become 127.0.0.1.
    const char* host;
    // 0 means no port, which works because a written port runs from 1 to 65535 and ":0" is
    // refused.
    unsigned port;
  } cases[] = {
      {"stdio", LineKind::kStdio, -1, "", 0},
      {"fd:0", LineKind::kInherited, 0, "", 0},
      {"fd:2147483647", LineKind::kInherited, 2147483647, "", 0},
      {"/dev/ttyUSB0:115200", LineKind::kDevice, -1, "", 0},
      {"connect:127.0.0.1:1", LineKind::kConnect, -1, "127.0.0.1", 1},
      {"connect:localhost:65535", LineKind::kConnect, -1, "127.0.0.1", 65535},
      {"connect:[::1]:2323", LineKind::kConnect, -1, "::1", 2323},
      {",telnet", LineKind::kOptionsOnly, -1, "", 0},
  };
  for (const auto& c : cases) {
    plat::LineSetting s;
    ASSERT_TRUE(plat::ParseLineSetting(c.value, s)) << c.value;
    EXPECT_EQ(s.kind, c.kind) << c.value;
    EXPECT_EQ(s.fd, c.fd) << c.value;
    EXPECT_EQ(s.host, c.host) << c.value;
    EXPECT_EQ(s.port, c.port) << c.value;
    // Written out again, it reads back as the same line.
    plat::LineSetting again;
    ASSERT_TRUE(plat::ParseLineSetting(plat::LineSettingText(s), again)) << c.value;
    EXPECT_EQ(again.kind, s.kind) << c.value;
    // Text is compared with text, not with the input, so a row does not demand that the written
    // form match what was typed.
    EXPECT_EQ(plat::LineSettingText(again), plat::LineSettingText(s)) << c.value;
  }
}

// Options alone replace what they name on the drop file's line and leave the rest.
TEST(LineSetting, OptionsAloneGoOnTheNamedLine) {
  // Words replace only their own group. ",raw" displaces telnet, while ",utf8" is added beside it.
  // ",negotiate" over "fd:5,raw" drops raw, although both words within one setting are a
  // contradiction.
  const struct {
    const char* line;
    const char* options;
    const char* result;
  } cases[] = {
      {"fd:5,telnet", ",utf8", "fd:5,telnet,utf8"},
      {"fd:5,telnet", ",raw", "fd:5,raw"},
      {"stdio,utf8", ",cp437", "stdio,cp437"},
      {"connect:127.0.0.1:2000", ",relay,utf8", "connect:127.0.0.1:2000,relay,utf8"},
      {"fd:5,raw", ",negotiate", "fd:5,negotiate"},
  };
  for (const auto& c : cases) {
    plat::LineSetting line, options;
    ASSERT_TRUE(plat::ParseLineSetting(c.line, line)) << c.line;
    ASSERT_TRUE(plat::ParseLineSetting(c.options, options)) << c.options;
    // The order of arguments matters: the first gives the line and its defaults, the second the
    // words that win.
    EXPECT_EQ(plat::LineSettingText(plat::WithOptions(line, options)), c.result) << c.options;
  }
}

// A setting that cannot be meant as written opens no line, rather than some other line.
TEST(LineSetting, MistakesAreRefused) {
  // Words are matched exactly, in lower case and without blanks. An empty word is an error, even
  // after a trailing comma, though an empty line before options is not. Numbers must fit and end
  // cleanly, hence "fd:3x" and port 65536.
  for (const char* value : {"",
                            "fd:3,",
                            "fd:3,,utf8",
                            "fd:3,UTF8",
                            "fd:3,utf-8",
                            "fd:3,telnet,raw",
                            "stdio,raw,negotiate",
                            "fd:3, telnet",
                            "fd:",
                            "fd:-1",
                            "fd:3x",
                            "fd:99999999999",
                            "fd:3,relay,telnet",
                            "fd:3,raw,relay",
                            "stdio,utf8,cp437",
                            "connect:127.0.0.1",
                            "connect:127.0.0.1:0",
                            "connect:127.0.0.1:65536",
                            "connect:bbs.example.org:23",
                            "connect:256.0.0.1:23",
                            "connect:1.2.3:23",
                            "connect::23"}) {
    plat::LineSetting s;
    EXPECT_FALSE(plat::ParseLineSetting(value, s)) << value;
  }
}

// The sysop is told which mistake it is.
TEST(LineSetting, TheRefusalSaysWhy) {
  const struct {
    const char* value;
    // Only a fragment to be found in the message. The pair is named in a fixed order, whatever the
    // order typed: "telnet,raw" is reported as "raw and telnet".
    const char* why;
  } cases[] = {
      {"", "names no line"},
      {"fd:x", "\"fd:x\" names no descriptor number"},
      {"connect:127.0.0.1", "names no port"},
      {"connect:bbs.example.org:23", "no numeric address"},
      {"fd:3,relay,negotiate", "relay and negotiate contradict"},
      {"fd:3,cp437,utf8", "utf8 and cp437 contradict"},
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
    EXPECT_NE(why.find(c.why), std::string::npos) << c.value << ": " << why;
  }
}

// The second argument says whether the line is a TCP socket. It decides only when the setting is
// automatic; raw, telnet and negotiate override it in both directions.
TEST(LineSetting, TelnetIsOnForATcpSocketUnlessSaidOtherwise) {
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
  // Told from the bytes: on every line by default but a TCP socket, and with relay on that too.
  ASSERT_TRUE(plat::ParseLineSetting("fd:3", s));
  // s last held negotiate, so this passes only if a new parse clears the earlier options.
  EXPECT_TRUE(plat::LineTellsTelnetFromBytes(s, false));
  EXPECT_FALSE(plat::LineTellsTelnetFromBytes(s, true));
  ASSERT_TRUE(plat::ParseLineSetting("fd:3,relay", s));
  EXPECT_FALSE(plat::LineCarriesTelnet(s, true));
  EXPECT_TRUE(plat::LineTellsTelnetFromBytes(s, true));
  // Both words settle the question beforehand, which leaves nothing to tell from the bytes.
  for (const char* never : {"fd:3,raw", "fd:3,telnet"}) {
    ASSERT_TRUE(plat::ParseLineSetting(never, s));
    EXPECT_FALSE(plat::LineTellsTelnetFromBytes(s, false)) << never;
  }
}

}  // namespace
