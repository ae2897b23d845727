// BBSDEV.DRP through the door's reader: the channel, who the caller is, the log-off time as the
// time limit, and where the file is found.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "door/door.h"
#include "door/dropfile.h"
#include "door/dropkinds.h"
#include "door_helpers.h"
#include "fixtures/node_dir.h"
#include "fixtures/reset.h"

namespace {

class BbsdevTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    // The environment belongs to the whole process, so a value left by the shell or by another
    // test would lead the reader away from the file in the node directory.
    unsetenv("BBSDEV_DRP");
    CallerInfo.NodeNumber = 1;
  }
  void TearDown() override { unsetenv("BBSDEV_DRP"); }
  NodeDir node;
  DropValues values;
};

// An RFC 3339 time in UTC, seconds from now.
std::string InUtc(long seconds) {
  // The sum is made in seconds since 1970 and split by gmtime_r, so the machine's time zone plays
  // no part and the Z in the text is true.
  const time_t t = time(nullptr) + seconds;
  tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

TEST_F(BbsdevTest, ATableOfFiles) {
  const struct {
    const char* label;
    int line;  // the line changed, 1-based; 0 none
    std::string text;
    const char* channel;
    std::int32_t handle;
    // FOSSIL ports count from zero, so 5 gives 6 here; the local row expects 0 and the socket and
    // stdio rows 1.
    std::uint8_t port;
    std::uint16_t timeLeft;  // 0xFFFF: no limit
    std::uint16_t level;
    std::uint8_t node;
    const char* alias;
  } cases[] = {
      {"a socket the BBS hands over", 0, "", "SOCKET", 5, 1, 0xFFFF, 20, 1, "Janey"},
      {"stdio", 2, "stdio", "STDIO", 0, 1, 0xFFFF, 20, 1, "Janey"},
      {"local", 2, "local", "LOCAL", 5, 0, 0xFFFF, 20, 1, "Janey"},
      {"channel in upper case", 2, "SOCKET", "SOCKET", 5, 1, 0xFFFF, 20, 1, "Janey"},
      {"FOSSIL port 5 is COM6", 2, "fossil", "FOSSIL", 5, 6, 0xFFFF, 20, 1, "Janey"},
      {"log-off in 30.5 minutes", 11, InUtc(30 * 60 + 30), "SOCKET", 5, 1, 30, 20, 1, "Janey"},
      {"log-off passed", 11, InUtc(-60), "SOCKET", 5, 1, 0, 20, 1, "Janey"},
      {"log-off not a time", 11, "soon", "SOCKET", 5, 1, 0xFFFF, 20, 1, "Janey"},
      {"sysop", 17, "sysop", "SOCKET", 5, 1, 0xFFFF, 255, 1, "Janey"},
      {"cosysop", 17, "cosysop", "SOCKET", 5, 1, 0xFFFF, 254, 1, "Janey"},
      {"level 100", 17, "100", "SOCKET", 5, 1, 0xFFFF, 100, 1, "Janey"},
      {"node 3", 18, "3", "SOCKET", 5, 1, 0xFFFF, 20, 3, "Janey"},
      {"an alias in UTF-8", 4, "J\xC3\xA4ney", "SOCKET", 5, 1, 0xFFFF, 20, 1, "J\x84ney"},
      {"an alias CP437 lacks", 4, "J\xE2\x82\xACney", "SOCKET", 5, 1, 0xFFFF, 20, 1,
       "J\xE2\x82\xACney"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ResetDoor();
    // Set again for each row, so that the node 3 row leaves nothing behind for the rows after it.
    CallerInfo.NodeNumber = 1;
    std::vector<std::string> lines = BbsdevLines(values);
    if (c.line == 3 || c.line == 0 || std::string(c.channel) == "FOSSIL") lines[2] = "5";
    if (c.line > 0) lines[static_cast<std::size_t>(c.line - 1)] = c.text;
    node.WriteLines("BBSDEV.DRP", lines);
    EXPECT_EQ(HaltCode([] { ReadDropFile(5); }), -1);
    EXPECT_EQ(CallerInfo.Channel.str(), c.channel);
    if (std::string(c.channel) != "STDIO") {
      EXPECT_EQ(CallerInfo.LineHandle, c.handle);
    }
    EXPECT_EQ(CallerInfo.ComPort, c.port);
    // Whole minutes, rounded down: 30 minutes and 30 seconds give 30, and the spare half minute
    // keeps that result while the test runs. A time already past gives 0 and does not wrap round;
    // text that is no time sets no limit.
    EXPECT_EQ(CallerInfo.TimeLeft, c.timeLeft);
    EXPECT_EQ(CallerInfo.SecurityLevel, c.level);
    EXPECT_EQ(CallerInfo.NodeNumber, c.node);
    // The UTF-8 pair C3 A4 becomes the single CP437 byte 84. The euro sign has no CP437 code, so
    // that alias keeps its bytes unchanged.
    EXPECT_EQ(CallerInfo.Alias.str(), c.alias);
    // What it does not carry stays empty, as the other kinds' missing fields do.
    EXPECT_EQ(CallerInfo.UserName.str(), "");
    EXPECT_EQ(CallerInfo.Phone.str(), "");
    EXPECT_EQ(CallerInfo.ScreenColumns, 80);
    EXPECT_EQ(CallerInfo.ScreenRows, 25);
    EXPECT_EQ(CallerInfo.Charset.str(), "IBM437");
    EXPECT_EQ(CallerInfo.BbsSoftware.str(), "Test BBS 1.0");
    EXPECT_FALSE(DoorState.LocalMode) << "the start-up decides, from the channel";
  }
}

// BBSDEV_DRP names the file by its full path; without it the file is in the drop-file
// directory; one cut short is an error, as a DOOR32.SYS is.
TEST_F(BbsdevTest, FoundThroughItsVariableOrInTheDirectory) {
  // The two files differ in their alias, so the alias that was read shows which file was opened.
  values.alias = "InTheDirectory";
  node.WriteLines("BBSDEV.DRP", BbsdevLines(values));
  values.alias = "ByTheVariable";
  node.WriteLines("elsewhere/bbsdev.drp", BbsdevLines(values));
  EXPECT_EQ(DropFileName(5).str(), "BBSDEV.DRP");
  ReadDropFile(5);
  EXPECT_EQ(CallerInfo.Alias.str(), "InTheDirectory");
  setenv("BBSDEV_DRP", node.File("elsewhere/bbsdev.drp").c_str(), 1);
  EXPECT_EQ(DropFileName(5).str(), node.File("elsewhere/bbsdev.drp"));
  ReadDropFile(5);
  EXPECT_EQ(CallerInfo.Alias.str(), "ByTheVariable");

  std::vector<std::string> cut = BbsdevLines(values);
  // Eighteen lines still hold the channel, the alias and the node, yet the reader must halt with 4
  // and not go on with part of a file.
  cut.resize(18);
  node.WriteLines("elsewhere/bbsdev.drp", cut);
  EXPECT_EQ(HaltCode([] { ReadDropFile(5); }), 4);
  // A complete BBSDEV.DRP is still in the directory, but a variable that names a missing file must
  // not fall back to it.
  setenv("BBSDEV_DRP", node.File("missing.drp").c_str(), 1);
  EXPECT_EQ(HaltCode([] { ReadDropFile(5); }), 4);
}

// The offset is taken off to reach UTC: 16:30 at +01:00 and 10:00 at -05:30 are both 15:30Z, or
// 1799076600. Fractions of a second are dropped, but a point without digits is refused, and so is
// a time without a zone, which fixes no instant.
TEST(Rfc3339, TimesAsBbsesWriteThem) {
  const struct {
    const char* text;
    bool ok;
    std::int64_t seconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", true, 0},
      {"2027-01-04T15:30:00Z", true, 1799076600},
      {"2027-01-04t15:30:00z", true, 1799076600},
      {"2027-01-04 15:30:00Z", true, 1799076600},
      {"2027-01-04T15:30:00.123456Z", true, 1799076600},
      {"2027-01-04T16:30:00+01:00", true, 1799076600},
      {"2027-01-04T10:00:00-05:30", true, 1799076600},
      {"2024-02-29T00:00:00Z", true, 1709164800},
      {"2027-01-04T15:30:00", false, 0},
      {"2027-01-04", false, 0},
      {"2027-13-04T15:30:00Z", false, 0},
      {"2027-01-04T15:30:00Zjunk", false, 0},
      {"2027-01-04T15:30:00.Z", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    std::int64_t seconds = -1;
    EXPECT_EQ(ParseRfc3339(c.text, seconds), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(seconds, c.seconds) << c.text;
    }
  }
  EXPECT_EQ(MinutesUntil(1000, 1000), 0);
  // 119 seconds hold one whole minute.
  EXPECT_EQ(MinutesUntil(1119, 1000), 1);
  // 70000 minutes do not fit in 16 bits and are held at 65535; a plain cut would leave 4464.
  EXPECT_EQ(MinutesUntil(1000 + 70000LL * 60, 1000), 65535);
}

// One row and one reader per kind; a number no row has is no kind.
TEST(DropKinds, EveryKindIsOneRow) {
  for (int kind = 1; kind <= 5; ++kind) {
    const DropKind* k = FindDropKind(kind);
    ASSERT_NE(k, nullptr) << kind;
    EXPECT_EQ(k->kind, kind);
    EXPECT_NE(k->read, nullptr);
  }
  // 260 is 256 + 4, so a number cut to eight bits would wrongly find the row of kind 4.
  for (int kind : {0, 6, -1, 260}) EXPECT_EQ(FindDropKind(kind), nullptr) << kind;
  EXPECT_EQ(DropKindList().str(), "1, 2, 3, 4 or 5");
}

}  // namespace
