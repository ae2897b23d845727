// The output channel: everything the door shows goes to the caller as bytes and to the console.
#pragma once

#include <cstdint>
#include <string_view>

// Sends text to the caller (unless local) and shows it on the console through the ANSI
// interpreter. Waits while the line takes no more; what a line without carrier cannot take is
// dropped. Does not end the program.
void OutText(std::string_view text);
// Between the two, what OutText has for the console waits and is interpreted at the release,
// all at once; nothing else may look at the console meanwhile. Settling on the way interprets
// what is held but a tail that a text still to come may scroll away; flushing, all of it.
void HoldConsoleText();
void SettleConsoleText();
void FlushConsoleText();
void ReleaseConsoleText();
// Sends text to the caller only, without its NULs; the console is left alone. Waits as OutText
// does.
void OutRemote(std::string_view text);
// CR LF through OutText.
void OutNewLine();
// The console's foreground (0-15) or background (0-7) colour, and the caller's by the sequence
// that changes it; nothing when it is already so. They wait as OutText does.
void SetForeground(std::uint8_t colour);
void SetBackground(std::uint8_t colour);
void SetColors(std::uint8_t foreground, std::uint8_t background);
// "ESC [ s" and "ESC [ u" through OutText; the restore gives the caller the console's colours
// again.
void SaveCursor();
void RestoreCursor();
// Moves the cursor along its row to column, on both sides, by relative moves.
void CursorToColumn(std::uint8_t column);
// Moves the cursor to (column, row) on both sides; the console ignores a place outside its
// window, the caller is still sent it.
void MoveTo(std::uint8_t column, std::uint8_t row);
// Clears the caller's screen and the console's window, the cursor home on both.
void ClearScreen();
// Clears from the cursor to the end of its line on both sides.
void ClearToEol();
// A bell through OutText: the caller's terminal and the console ring.
void Beep();
