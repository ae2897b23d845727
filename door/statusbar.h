// The call clock, its limits and the sysop's status line on console row 25.
#pragma once

#include <cstdint>

// TimeLeft less the whole minutes since the start, worked out in 32 bits.
std::int32_t MinutesLeft();
void CheckTimeLimits();
void DrawStatusBar();
void ShowHotKeyBar();
