// The call clock with its two limits, and the sysop's line 25: the status bar or the hot-key
// bar, written straight into the cells so the door's scrolling never touches it.
#include "door/statusbar.h"

#include "door/door.h"
#include "door/dropfile.h"
#include "platform/console.h"
#include "platform/halt.h"
#include "platform/time_source.h"
#include "serial/fossil.h"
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

// Whole minutes from an earlier reading to a later one; across midnight, and never negative.
std::int32_t MinutesBetween(const plat::TimeOfDay& earlier, const plat::TimeOfDay& now) {
  const TimeSpan span = TimeDifference(now.hour, now.minute, now.second, earlier.hour,
                                       earlier.minute, earlier.second);
  return span.hours * 60 + span.minutes;
}

std::int32_t MinutesLeftAt(const plat::TimeOfDay& now) {
  return static_cast<std::int32_t>(CallerInfo.TimeLeft) - MinutesBetween(DoorState.StartTime, now);
}

constexpr std::int64_t kDaySeconds = 24 * 3600;

std::int64_t SecondOfDay(const plat::TimeOfDay& t) {
  return t.hour * 3600 + t.minute * 60 + t.second;
}

// Whole seconds from the reading now until the whole minutes since earlier, counted as
// MinutesBetween counts them, reach target (0: they have). Sooner, when the count jumps back a
// day: at earlier's hour after midnight (or at midnight itself when that hour is 0).
std::int64_t SecondsUntilMinutes(const plat::TimeOfDay& earlier, const plat::TimeOfDay& now,
                                 std::int64_t target) {
  const std::int64_t n = SecondOfDay(now);
  const bool afterMidnight = now.hour < earlier.hour;
  const std::int64_t elapsed = n + (afterMidnight ? kDaySeconds : 0) - SecondOfDay(earlier);
  if (MinutesBetween(earlier, now) >= target) return 0;
  const std::int64_t hourBack = earlier.hour * 3600;
  const std::int64_t jump = afterMidnight       ? hourBack - n
                            : earlier.hour == 0 ? kDaySeconds - n
                                                : kDaySeconds - n + hourBack;
  return std::min(target * 60 - elapsed, jump);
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

[[noreturn]] void EndDoor(std::string_view text, DoorEnd why) {
  OutPipeLnForSysop(text);
  Beep();
  DoorState.EndedBy = why;
  // The inactivity text says the door hangs up, and so it does: an idle caller left on the
  // line would be back at the BBS unscreened. At time up the BBS ends the call itself.
  if (why == DoorEnd::kInactivity && !DoorState.LocalMode && DoorState.PortOpen) {
    FossilSetDtr(false);
  }
  plat::Halt(kExitNormal);
}

}  // namespace

std::int32_t MinutesLeft() {
  return MinutesLeftAt(plat::GetTime());
}

void CheckTimeLimits() {
  const plat::TimeOfDay now = plat::GetTime();
  DoorState.LimitsLooked = true;
  DoorState.LimitsLookedAt = now;
  DoorState.LimitsLookedMs = plat::MonotonicMs();
  const std::int32_t left = MinutesLeftAt(now);
  if (left <= 0) EndDoor(DoorSettings.TimeUpText, DoorEnd::kTimeUp);
  const std::int32_t m = ShownValue(left);
  if (MinutesBetween(DoorState.LastActivity, now) >= DoorSettings.InactivityMinutes) {
    EndDoor(DoorSettings.InactivityText, DoorEnd::kInactivity);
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

std::uint64_t TimeLimitsDue() {
  const bool looked = DoorState.LimitsLooked;
  const plat::TimeOfDay now = looked ? DoorState.LimitsLookedAt : plat::GetTime();
  const std::uint64_t nowMs = looked ? DoorState.LimitsLookedMs : plat::MonotonicMs();
  const std::int64_t timeLeft = CallerInfo.TimeLeft;
  std::int64_t seconds =
      std::min(SecondsUntilMinutes(DoorState.StartTime, now, timeLeft),
               SecondsUntilMinutes(DoorState.LastActivity, now, DoorSettings.InactivityMinutes));
  if (DoorSettings.StatusBarOn) {
    // The minutes follow the bar even while the hot-key bar covers it; a figure above the
    // most the bar shows changes only once it has come below that.
    const std::int64_t elapsed = MinutesBetween(DoorState.StartTime, now);
    const std::int64_t next =
        timeLeft - elapsed > kMostMinutesShown ? timeLeft - kMostMinutesShown + 1 : elapsed + 1;
    seconds = std::min(seconds, SecondsUntilMinutes(DoorState.StartTime, now, next));
  }
  if (seconds <= 0) return nowMs;
  // The change comes as the clock reaches that whole second: never before it, at most a
  // hundredth after it.
  return nowMs + static_cast<std::uint64_t>(seconds) * 1000 - now.hundredths * 10u;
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
