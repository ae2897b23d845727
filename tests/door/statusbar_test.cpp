#include "door/statusbar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/door.h"
#include "door/dropfile.h"
#include "door_helpers.h"
#include "fixtures/recording_driver.h"
#include "fixtures/reset.h"
#include "platform/console_write.h"
#include "platform/time_source.h"

namespace {

constexpr std::uint8_t kFrame = 0x18, kText = 0x17, kHot = 0x1F;  // defaults on blue

// One run of cells on line 25: from column, the characters, their attribute.
struct Segment {
  int column;
  std::string text;
  std::uint8_t attr;
};

// Line 25 built from segments over a blank bar, as characters and as attributes.
void ExpectRow25(const std::vector<Segment>& segments) {
  std::string chars(80, ' ');
  std::string attrs(80, static_cast<char>(kText));
  for (const Segment& s : segments) {
    for (std::size_t i = 0; i < s.text.size(); ++i) {
      chars[s.column - 1 + i] = s.text[i];
      attrs[s.column - 1 + i] = static_cast<char>(s.attr);
    }
  }
  EXPECT_EQ(plat::RowText(25), chars);
  const std::string got = plat::RowAttrs(25);
  for (int x = 1; x <= 80; ++x) {
    EXPECT_EQ(static_cast<int>(static_cast<std::uint8_t>(got[x - 1])),
              static_cast<int>(static_cast<std::uint8_t>(attrs[x - 1])))
        << "column " << x << " '" << chars[x - 1] << "'";
  }
}

// The bar without name, door name and minutes, drawn from light grey (so the blank columns
// left by the 80 spaces are light grey on blue too).
std::vector<Segment> Frame() {
  return {{1, " [", kFrame},      {3, "u", kHot},        {4, "ser", kText},  {7, "]", kFrame},
          {53, "[", kFrame},      {54, "t", kHot},       {55, "ime", kText}, {58, "]", kFrame},
          {59, "      ", kFrame}, {65, "\xB3 ", kFrame}, {67, "a", kHot},    {68, "lt", kText},
          {70, "-", kFrame},      {71, "z ", kHot},      {73, "/", kFrame},  {75, "h", kHot},
          {76, "elp  ", kText}};
}

class StatusBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    CallerInfo.UserName = std::string_view("Jane Doe");
    CallerInfo.TimeLeft = 45;
    DoorState.LocalMode = true;
    Start();
  }
  // The call clock starts now.
  static void Start() {
    DoorState.StartTime = plat::GetTime();
    DoorState.LastActivity = plat::GetTime();
    DoorState.ShownMinutes = 0;
  }
  static void KeyNow() { DoorState.LastActivity = plat::GetTime(); }
  static void Seconds(unsigned s) { plat::AdvanceManualClock(s * 1000u); }
};

TEST_F(StatusBarTest, DefaultCellsAndColours) {
  DrawStatusBar();
  std::vector<Segment> expected = Frame();
  expected.push_back({9, "Jane Doe", kHot});
  expected.push_back({33, "Generic Door", kText});
  expected.push_back({60, "45", kHot});
  ExpectRow25(expected);
}

TEST_F(StatusBarTest, LongUserNameCoversTheDoorName) {
  CallerInfo.UserName = std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZ1234");
  DoorSettings.DoorName = std::string_view("- KORVANE 1.0.1 -");
  DrawStatusBar();
  std::vector<Segment> expected = Frame();
  // The door name starts at column 31; the name over columns 9 to 38 covers its first eight.
  expected.push_back({31, "- KORVANE 1.0.1 -", kText});
  expected.push_back({9, "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234", kHot});
  expected.push_back({60, "45", kHot});
  ExpectRow25(expected);
  EXPECT_EQ(plat::RowText(25).substr(38, 9), "E 1.0.1 -");
}

TEST_F(StatusBarTest, ConfinesTheWindowAndPutsBackCursorAndColours) {
  plat::GotoXY(10, 5);
  plat::SetTextAttr(0xCE);  // blinking yellow on red
  DrawStatusBar();
  EXPECT_EQ(plat::gConsole.winTop, 1);
  EXPECT_EQ(plat::gConsole.winBottom, 24);
  EXPECT_EQ(plat::gConsole.winLeft, 1);
  EXPECT_EQ(plat::gConsole.winRight, 80);
  EXPECT_EQ(plat::WhereX(), 10);
  EXPECT_EQ(plat::WhereY(), 5);
  EXPECT_EQ(plat::TextAttr(), 0xCE);
  EXPECT_EQ(plat::gConsole.cursorShape, 0x0607);

  // Output at the bottom of the window now scrolls lines 1 to 24 only.
  plat::GotoXY(1, 24);
  plat::TeletypeWrite("\r\n\r\n");
  EXPECT_EQ(plat::RowText(25).substr(0, 7), " [user]");
}

TEST_F(StatusBarTest, MinutesFieldGoesFrom100To99) {
  CallerInfo.TimeLeft = 100;
  DrawStatusBar();
  EXPECT_EQ(plat::RowText(25).substr(59, 5), "100  ");
  CheckTimeLimits();
  EXPECT_EQ(DoorState.ShownMinutes, 100);

  plat::TextColor(2);
  Seconds(60);
  KeyNow();
  CheckTimeLimits();
  EXPECT_EQ(plat::RowText(25).substr(59, 5), "99   ");
  for (int x = 60; x <= 63; ++x) EXPECT_EQ(AttrAt(x, 25), kHot) << x;
  EXPECT_EQ(AttrAt(64, 25), kFrame);
  EXPECT_EQ(DoorState.ShownMinutes, 99);
  EXPECT_EQ(plat::TextAttr(), 0x02);
}

TEST_F(StatusBarTest, MinutesWrittenOnlyWhenChanged) {
  DrawStatusBar();
  CheckTimeLimits();  // ShownMinutes was 0: the first poll rewrites the field
  EXPECT_EQ(plat::RowText(25).substr(59, 4), "45  ");
  plat::PutCell(60, 25, 'X', 0x4F);
  Seconds(30);
  CheckTimeLimits();
  EXPECT_EQ(plat::GetCell(60, 25).ch, 'X');
}

TEST_F(StatusBarTest, FiveDigitMinutes) {
  CallerInfo.TimeLeft = 12345;
  DrawStatusBar();
  EXPECT_EQ(plat::RowText(25).substr(59, 5), "12345");
  CheckTimeLimits();
  EXPECT_EQ(plat::RowText(25).substr(59, 5), "12345");  // four written over the first four
  plat::PutCell(64, 25, '#', 0x17);
  Seconds(60);
  KeyNow();
  CheckTimeLimits();
  EXPECT_EQ(plat::RowText(25).substr(59, 5), "1234#");
}

// More than 32767 minutes (a drop file may give up to 65535) are a long call, not one that is
// over: the limit is tested on the whole value, and the bar shows at most 32767.
TEST_F(StatusBarTest, MinutesAbove32767KeepTheCallAndTheBarShowsAtMost32767) {
  const struct {
    int timeLeft;
    unsigned elapsed;  // seconds
    int left;
    const char* drawn;  // columns 60 to 64 after DrawStatusBar
    const char* shown;  // after CheckTimeLimits
  } cases[] = {
      {32767, 0, 32767, "32767", "32767"},   {32768, 0, 32768, "32767", "32767"},
      {40000, 0, 40000, "32767", "32767"},   {65535, 60, 65534, "32767", "32767"},
      {32768, 120, 32766, "32766", "32766"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeLeft);
    ResetAll();
    DoorState.LocalMode = true;
    CallerInfo.TimeLeft = static_cast<std::uint16_t>(c.timeLeft);
    Start();
    Seconds(c.elapsed);
    KeyNow();
    EXPECT_EQ(MinutesLeft(), c.left);
    DrawStatusBar();
    EXPECT_EQ(plat::RowText(25).substr(59, 5), c.drawn);
    plat::PutCell(64, 25, ' ', kFrame);
    EXPECT_EQ(HaltCode(CheckTimeLimits), -1) << "the call went on";
    EXPECT_EQ(Row(1), "");
    EXPECT_EQ(plat::RowText(25).substr(59, 4), std::string(c.shown).substr(0, 4));
    EXPECT_EQ(DoorState.ShownMinutes, std::stoi(c.shown));
  }
}

TEST_F(StatusBarTest, HotKeyBarKeepsColumn80) {
  DrawStatusBar();
  plat::PutCell(80, 25, '#', 0x4F);
  plat::SetTextAttr(0x0A);
  ShowHotKeyBar();
  EXPECT_TRUE(DoorState.HotKeyBarShown);
  const std::string text =
      "  alt-c / chat  \xB3  alt-h / hangup  \xB3  alt-k / kick  \xB3  alt-z / return ";
  ASSERT_EQ(text.size(), 70u);
  EXPECT_EQ(plat::RowText(25), text + std::string(9, ' ') + "#");
  for (int x = 1; x <= 79; ++x) EXPECT_EQ(AttrAt(x, 25), kText) << x;
  EXPECT_EQ(AttrAt(80, 25), 0x4F);
  EXPECT_EQ(plat::TextAttr(), 0x0A);
}

TEST_F(StatusBarTest, HotKeyBarShownMinutesFollowButAreNotWritten) {
  DrawStatusBar();
  ShowHotKeyBar();
  const std::string bar = plat::RowText(25);
  CheckTimeLimits();
  EXPECT_EQ(plat::RowText(25), bar);
  EXPECT_EQ(DoorState.ShownMinutes, 45);

  // Back to the status bar: it shows the current value.
  Seconds(120);
  KeyNow();
  DoorState.HotKeyBarShown = false;
  DrawStatusBar();
  EXPECT_EQ(plat::RowText(25).substr(59, 3), "43 ");
}

TEST_F(StatusBarTest, StatusBarOffWritesNothing) {
  DoorSettings.StatusBarOn = false;
  const std::string before = plat::RowText(25);
  ShowHotKeyBar();
  EXPECT_FALSE(DoorState.HotKeyBarShown);
  CheckTimeLimits();
  EXPECT_EQ(plat::RowText(25), before);
  EXPECT_EQ(DoorState.ShownMinutes, 45);
  EXPECT_EQ(plat::gConsole.winBottom, 25);
}

struct MinutesCase {
  plat::TimeOfDay start;
  plat::TimeOfDay now;
  int timeLeft;
  int left;
};

TEST_F(StatusBarTest, MinutesLeft) {
  const MinutesCase cases[] = {
      {{10, 0, 0, 0}, {10, 0, 0, 0}, 45, 45},
      {{10, 0, 0, 0}, {10, 0, 59, 99}, 45, 45},
      {{10, 0, 0, 0}, {10, 1, 0, 0}, 45, 44},
      {{10, 0, 0, 0}, {11, 5, 0, 0}, 90, 25},
      {{10, 0, 30, 0}, {10, 1, 29, 0}, 10, 10},
      {{23, 58, 0, 0}, {0, 3, 0, 0}, 5, 0},
      {{23, 58, 0, 0}, {0, 2, 59, 0}, 5, 1},
      {{10, 30, 0, 0}, {10, 29, 0, 0}, 20, 20},  // clock set back: no time elapsed
      {{10, 0, 0, 0}, {10, 30, 0, 0}, 20, -10},
  };
  for (const MinutesCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.now.hour) + ":" + std::to_string(c.now.minute));
    plat::UseManualClock(plat::Date{1999, 3, 21}, c.now);
    DoorState.StartTime = c.start;
    CallerInfo.TimeLeft = static_cast<std::uint16_t>(c.timeLeft);
    EXPECT_EQ(MinutesLeft(), c.left);
  }
}

enum class End { kNone, kTimeUp, kInactivity };

struct LimitCase {
  const char* label;
  plat::TimeOfDay start;
  int timeLeft;
  unsigned elapsed;  // seconds from the start to the poll
  unsigned idle;     // seconds from the last key to the poll
  End end;
};

TEST_F(StatusBarTest, TimeLimitAndInactivity) {
  const LimitCase cases[] = {
      {"time left 0", {14, 5, 0, 0}, 0, 0, 0, End::kTimeUp},
      {"10 minutes, 599 s", {14, 5, 0, 0}, 10, 599, 0, End::kNone},
      {"10 minutes, 600 s", {14, 5, 0, 0}, 10, 600, 0, End::kTimeUp},
      {"across midnight, 00:02:59", {23, 58, 0, 0}, 5, 299, 0, End::kNone},
      {"across midnight, 00:03:00", {23, 58, 0, 0}, 5, 300, 0, End::kTimeUp},
      {"idle 4:59", {14, 5, 0, 0}, 60, 299, 299, End::kNone},
      {"idle 5:00", {14, 5, 0, 0}, 60, 300, 300, End::kInactivity},
      {"idle 5:00 across midnight", {23, 57, 30, 0}, 60, 300, 300, End::kInactivity},
      {"key after 4:59, idle 4:59 again", {14, 5, 0, 0}, 60, 598, 299, End::kNone},
      {"both at once", {14, 5, 0, 0}, 5, 300, 300, End::kTimeUp},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.label);
    ResetAll();
    DoorState.LocalMode = true;
    CallerInfo.TimeLeft = static_cast<std::uint16_t>(c.timeLeft);
    plat::UseManualClock(plat::Date{1999, 3, 21}, c.start);
    Start();
    DrawStatusBar();
    Seconds(c.elapsed - c.idle);
    KeyNow();
    Seconds(c.idle);
    const unsigned bells = plat::gConsole.bells;
    const int code = HaltCode(CheckTimeLimits);
    switch (c.end) {
      case End::kNone:
        EXPECT_EQ(code, -1);
        EXPECT_EQ(plat::gConsole.bells, bells);
        EXPECT_EQ(Row(1), "");
        break;
      case End::kTimeUp:
        EXPECT_EQ(code, 0);
        EXPECT_EQ(Row(1), "Sorry, time's up!  Returning to BBS ...");
        EXPECT_EQ(plat::gConsole.bells, bells + 1);
        break;
      case End::kInactivity:
        EXPECT_EQ(code, 0);
        EXPECT_EQ(Row(1), "inactivity timeout, hanging up ...");
        EXPECT_EQ(plat::gConsole.bells, bells + 1);
        break;
    }
  }
}

// What a poll of CheckTimeLimits shows at this moment: the door's end (-1), or the minutes
// it keeps for the bar.
int Look() {
  return HaltCode(CheckTimeLimits) == -1 ? DoorState.ShownMinutes : -1;
}

struct DueCase {
  const char* label;
  plat::TimeOfDay start;  // of the call
  unsigned keyAfterMs;    // the last key, after the start
  unsigned lookAfterMs;   // the poll whose next change is asked, after the key
  int timeLeft;
  std::int16_t inactivityMinutes;
  bool statusBar;
  std::uint64_t dueAfterMs;  // from the poll
};

// The moment the input loop sleeps until is the first at which a poll would show something
// new: found here by polling at every whole second of the wall clock after the look (the only
// moments at which the minutes can change), with the bar on; with the bar off only the door's
// end counts.
TEST_F(StatusBarTest, TheNextChangeIsTheFirstPollThatWouldShowOne) {
  constexpr unsigned kDay = 24 * 3600 * 1000;
  const DueCase cases[] = {
      {"the bar's next minute", {14, 5, 0, 0}, 0, 0, 3, 5, true, 60000},
      {"no bar: the time limit", {14, 5, 0, 0}, 0, 0, 3, 5, false, 180000},
      {"no bar: the inactivity limit", {14, 5, 0, 0}, 0, 0, 60, 2, false, 120000},
      {"a hundredth before the minute", {14, 5, 0, 0}, 0, 59990, 3, 5, true, 10},
      {"started between two seconds", {14, 5, 0, 37}, 0, 0, 3, 5, true, 59630},
      {"a key later: inactivity from it", {14, 5, 0, 0}, 240000, 60000, 60, 5, false, 240000},
      {"minutes across midnight", {23, 59, 30, 0}, 0, 0, 3, 5, true, 60000},
      {"limit across midnight", {23, 59, 30, 0}, 0, 0, 3, 5, false, 180000},
      // A whole day on, the count starts again at the start's hour: earlier than the minute.
      {"a day on, at the start's hour", {23, 0, 30, 0}, 0, kDay - 60000, 1500, 32767, true, 30000},
      {"a day on, from hour 0", {0, 0, 10, 0}, 0, kDay - 20000, 1500, 32767, true, 10000},
      // The bar shows at most 32767: it changes once the minutes left come below that.
      {"above what the bar shows", {14, 5, 0, 0}, 0, 0, 32770, 32767, true, 4 * 60000},
      {"time left 0", {14, 5, 0, 0}, 0, 0, 0, 5, true, 0},
      {"inactivity 0", {14, 5, 0, 0}, 0, 0, 60, 0, false, 0},
  };
  for (const DueCase& c : cases) {
    SCOPED_TRACE(c.label);
    ResetAll();
    DoorState.LocalMode = true;
    DoorSettings.StatusBarOn = c.statusBar;
    DoorSettings.InactivityMinutes = c.inactivityMinutes;
    CallerInfo.TimeLeft = static_cast<std::uint16_t>(c.timeLeft);
    plat::UseManualClock(plat::Date{1999, 3, 21}, c.start);
    Start();
    plat::AdvanceManualClock(c.keyAfterMs);
    KeyNow();
    plat::AdvanceManualClock(c.lookAfterMs);
    const std::uint64_t lookedAt = plat::MonotonicMs();
    const int first = Look();
    const std::uint64_t due = TimeLimitsDue();
    if (first == -1) {
      EXPECT_EQ(due, lookedAt) << "the door ends at this poll";
      continue;
    }
    ASSERT_GE(due, lookedAt);
    EXPECT_EQ(due - lookedAt, c.dueAfterMs);
    plat::AdvanceManualClock(1000 - plat::GetTime().hundredths * 10u);
    for (int step = 0; step < 3 * 24 * 3600; ++step) {
      const int now = Look();
      if (now == -1 || (c.statusBar && now != first)) break;
      plat::AdvanceManualClock(1000);
    }
    EXPECT_EQ(plat::MonotonicMs(), due) << "the first poll that shows a change";
  }
}

// The inactivity text says the door hangs up, and it does: DTR goes down after the text.
TEST_F(StatusBarTest, InactivityDropsTheLineAfterItsText) {
  InstallRecordingDriver();
  DoorState.LocalMode = false;
  DoorState.PortOpen = true;
  CallerInfo.TimeLeft = 60;
  KeyNow();
  Seconds(300);
  EXPECT_EQ(HaltCode(CheckTimeLimits), 0);
  EXPECT_NE(gRecorder.sent.find("nactivity"), std::string::npos);
  ASSERT_EQ(gRecorder.Count(0x06), 1) << "DTR was not lowered";
  EXPECT_EQ(DoorState.EndedBy, DoorEnd::kInactivity);
}

TEST_F(StatusBarTest, TimeUpGoesToTheCallerWithoutDroppingTheLine) {
  InstallRecordingDriver();
  DoorState.LocalMode = false;
  DoorState.PortOpen = true;
  CallerInfo.TimeLeft = 1;
  Seconds(60);
  KeyNow();
  EXPECT_EQ(HaltCode(CheckTimeLimits), 0);
  EXPECT_NE(gRecorder.sent.find("orry, time's up!"), std::string::npos);
  EXPECT_NE(gRecorder.sent.find("\r\n\a"), std::string::npos);
  EXPECT_EQ(gRecorder.Count(0x06), 0) << "DTR is left alone";
  EXPECT_EQ(gRecorder.Count(0x05), 0) << "the port is released by the exit procedure";
}

}  // namespace
