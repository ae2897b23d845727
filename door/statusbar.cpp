// The call clock with its two limits, and the sysop's line 25: the status bar or the hot-key
// bar, written straight into the cells so the door's scrolling never touches it.
#include "door/statusbar.h"

#include "door/door.h"
#include "door/dropfile.h"
#include "platform/console.h"
#include "platform/halt.h"
#include "support/screen.h"
#include "term/output.h"
#include "term/pipe.h"

namespace {

constexpr std::uint8_t kBarRow = 25;
// The bar shows the minutes as the signed 16-bit figure it always had; a longer call shows
// this many, while the limit is tested on the whole value.
constexpr std::int32_t kMostMinutesShown = 32767;

std::int32_t ShownValue(std::int32_t minutes) {
  return minutes < kMostMinutesShown ? minutes : kMostMinutesShown;
}

// Whole minutes from an earlier reading to now; across midnight, and never negative.
std::int32_t MinutesSince(const plat::TimeOfDay& earlier) {
  const plat::TimeOfDay now = plat::GetTime();
  const TimeSpan span = TimeDifference(now.hour, now.minute, now.second, earlier.hour,
                                       earlier.minute, earlier.second);
  return span.hours * 60 + span.minutes;
}

// The colours of the moment, taken back whole afterwards (blink included).
struct NotedColours {
  std::uint8_t fore, back;
};
NotedColours NoteColours() {
  return {CurrentForeground(), CurrentBackground()};
}
void SetColoursAgain(const NotedColours& c) {
  plat::SetTextAttr(static_cast<std::uint8_t>((c.back << 4) | c.fore));
}

void WriteIn(std::uint8_t colour, std::uint8_t x, std::string_view text) {
  plat::TextColor(colour);
  WriteAt(x, kBarRow, text);
}

[[noreturn]] void EndDoor(std::string_view text) {
  OutPipeLnForSysop(text);
  Beep();
  plat::Halt(kExitNormal);
}

}  // namespace

std::int32_t MinutesLeft() {
  return static_cast<std::int32_t>(CallerInfo.TimeLeft) - MinutesSince(DoorState.StartTime);
}

void CheckTimeLimits() {
  const std::int32_t left = MinutesLeft();
  if (left <= 0) EndDoor(DoorSettings.TimeUpText);
  const std::int32_t m = ShownValue(left);
  if (MinutesSince(DoorState.LastActivity) >= DoorSettings.InactivityMinutes) {
    EndDoor(DoorSettings.InactivityText);
  }
  if (m == DoorState.ShownMinutes) return;

  if (DoorSettings.StatusBarOn && !DoorState.HotKeyBarShown) {
    const NotedColours noted = NoteColours();
    plat::TextColor(DoorSettings.BarHotColor);
    plat::TextBackground(DoorSettings.BarBack);
    WriteAt(60, kBarRow, FitToWidth(LongToText(m), 4));
    SetColoursAgain(noted);
  }
  DoorState.ShownMinutes = static_cast<std::uint16_t>(m);
}

void DrawStatusBar() {
  const DoorSettingsRecord& s = DoorSettings;
  HideCursor();
  const int x = plat::WhereX();
  const int y = plat::WhereY();
  const NotedColours noted = NoteColours();

  plat::TextBackground(s.BarBack);
  WriteAt(1, kBarRow, RepeatChar(' ', 80));
  WriteIn(s.BarTextColor, 1, CenterText(s.DoorName));
  WriteIn(s.BarFrameColor, 1, " [    ]");
  WriteAt(53, kBarRow, "[    ]      \xB3 ");

  WriteIn(s.BarHotColor, 3, "u");
  WriteIn(s.BarTextColor, 4, "ser");
  WriteIn(s.BarHotColor, 54, "t");
  WriteIn(s.BarTextColor, 55, "ime");
  WriteIn(s.BarHotColor, 67, "a");
  WriteIn(s.BarTextColor, 68, "lt");
  WriteIn(s.BarFrameColor, 70, "-");
  WriteIn(s.BarHotColor, 71, "z ");
  WriteIn(s.BarFrameColor, 73, "/");
  WriteIn(s.BarHotColor, 75, "h");
  WriteIn(s.BarTextColor, 76, "elp  ");
  WriteIn(s.BarHotColor, 9, CallerInfo.UserName);
  WriteAt(60, kBarRow, LongToText(ShownValue(MinutesLeft())));

  // SetWindow puts the cursor home, so the noted place is taken up again afterwards.
  plat::SetWindow(1, 1, 80, 24);
  SetColoursAgain(noted);
  plat::GotoXY(x, y);
  ShowCursor();
}

void ShowHotKeyBar() {
  if (!DoorSettings.StatusBarOn) return;
  DoorState.HotKeyBarShown = true;
  const NotedColours noted = NoteColours();
  plat::TextBackground(DoorSettings.BarBack);
  plat::TextColor(DoorSettings.BarTextColor);
  WriteAt(
      1, kBarRow,
      FitToWidth("  alt-c / chat  \xB3  alt-h / hangup  \xB3  alt-k / kick  \xB3  alt-z / return ",
                 79));
  SetColoursAgain(noted);
}
