// The call clock, its limits and the sysop's status line on console row 25.
#pragma once

#include <cstdint>

// TimeLeft less the whole minutes since the start, worked out in 32 bits.
std::int32_t MinutesLeft();
void CheckTimeLimits();
// The plat::MonotonicMs() moment of the next change CheckTimeLimits watches for: the time
// limit, the inactivity limit, and (with the status bar on) the minutes it shows. The input
// loop sleeps until then unless a key or a hang-up comes first.
std::uint64_t TimeLimitsDue();
void DrawStatusBar();
void ShowHotKeyBar();
