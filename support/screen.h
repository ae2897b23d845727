// Helpers for the status line on the local screen.
#pragma once

#include <cstdint>
#include <string_view>

void HideCursor();
void ShowCursor();
// Writes text straight into the cells from (x, y) on in the current attribute: no cursor move,
// no window, no wrap past column 80.
void WriteAt(std::uint8_t x, std::uint8_t y, std::string_view text);

struct TimeSpan {
  std::uint16_t hours, minutes, seconds;
};
TimeSpan TimeDifference(std::int32_t laterHour, std::int32_t laterMinute, std::int32_t laterSecond,
                        std::int32_t earlierHour, std::int32_t earlierMinute,
                        std::int32_t earlierSecond);
