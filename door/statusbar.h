// The call clock, its limits and the sysop's status line on console row 25.
#pragma once

#include <cstdint>

// TimeLeft less the whole minutes since the start, worked out in 32 bits.
std::int32_t MinutesLeft();
// Ends the program with exit 0 when the call's time is up or the caller has been idle too long
// (the text to the caller and a bell); otherwise keeps the status bar's minutes current. Does
// not wait.
void CheckTimeLimits();
// The plat::MonotonicMs() moment of the next change CheckTimeLimits watches for: the time
// limit, the inactivity limit, and (with the status bar on) the minutes it shows. The input
// loop sleeps until then unless a key or a hang-up comes first.
std::uint64_t TimeLimitsDue();
// The status line on console row 25, the door's window then rows 1 to 24; the cursor and
// colours stay as they were. The hot-key bar in its place, when the status bar is on.
void DrawStatusBar();
void ShowHotKeyBar();
