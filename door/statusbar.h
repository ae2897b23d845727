// The call clock, its limits and the sysop's status line on console row 25.
#pragma once

#include <cstdint>

std::int16_t MinutesLeft();
void CheckTimeLimits();
void DrawStatusBar();
void ShowHotKeyBar();
