// Display files: ANSI screens with pipe codes, sent byte for byte, with an optional pager.
#pragma once

#include <string_view>

// Sends the screen file name (".ANS" when it has no extension) to the caller and the console;
// with paging, the More text stops it each screenful and waits in GetKey. A missing file is
// told to the caller, a busy one skipped and a read error ends the showing; one planted as a
// link or a FIFO ends the program with the run-time error report.
void ShowScreenFile(std::string_view name, bool paging);
