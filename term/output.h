// The output channel: everything the door shows goes to the caller as bytes and to the console.
#pragma once

#include <cstdint>
#include <string_view>

void OutText(std::string_view text);
// Between the two, what OutText has for the console waits and is interpreted at the release,
// all at once; nothing else may look at the console meanwhile. Settling on the way interprets
// what is held but a tail that a text still to come may scroll away; flushing, all of it.
void HoldConsoleText();
void SettleConsoleText();
void FlushConsoleText();
void ReleaseConsoleText();
void OutRemote(std::string_view text);
void OutNewLine();
void SetForeground(std::uint8_t colour);
void SetBackground(std::uint8_t colour);
void SetColors(std::uint8_t foreground, std::uint8_t background);
void SaveCursor();
void RestoreCursor();
void CursorToColumn(std::uint8_t column);
void MoveTo(std::uint8_t column, std::uint8_t row);
void ClearScreen();
void ClearToEol();
void Beep();
