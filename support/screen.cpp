#include "support/screen.h"

#include "platform/console.h"

// BIOS cursor shapes: CH bit 5 set hides it; scan lines 6 to 7 are the usual underline.
void HideCursor() {
  plat::SetCursorShape(0xFFFF);
}
void ShowCursor() {
  plat::SetCursorShape(0x0607);
}

void WriteAt(std::uint8_t x, std::uint8_t y, std::string_view text) {
  if (text.empty() || x < 1 || x > plat::kScreenCols || y < 1 || y > plat::kScreenRows) return;
  std::size_t room = static_cast<std::size_t>(plat::kScreenCols - x + 1);
  std::size_t count = text.size() < room ? text.size() : room;
  std::uint8_t attr = plat::TextAttr();
  for (std::size_t i = 0; i < count; ++i) {
    plat::PutCell(x + static_cast<int>(i), y, static_cast<std::uint8_t>(text[i]), attr);
  }
}

TimeSpan TimeDifference(std::int32_t laterHour, std::int32_t laterMinute, std::int32_t laterSecond,
                        std::int32_t earlierHour, std::int32_t earlierMinute,
                        std::int32_t earlierSecond) {
  if (laterHour < earlierHour) laterHour += 24;  // the later reading lies after midnight
  // Worked in 64 bits and kept in 32, so that absurd readings wrap instead of overflowing.
  std::int64_t later =
      std::int64_t{laterHour} * 3600 + std::int64_t{laterMinute} * 60 + laterSecond;
  std::int64_t earlier =
      std::int64_t{earlierHour} * 3600 + std::int64_t{earlierMinute} * 60 + earlierSecond;
  std::int32_t d = static_cast<std::int32_t>(later - earlier);
  TimeSpan span{};
  span.hours = static_cast<std::uint16_t>(d >= 3600 ? d / 3600 : 0);
  d -= (d / 3600) * 3600;
  span.minutes = static_cast<std::uint16_t>(d >= 60 ? d / 60 : 0);
  span.seconds = static_cast<std::uint16_t>(d - (d / 60) * 60);
  return span;
}
