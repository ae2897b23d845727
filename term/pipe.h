// Pipe colour codes: "|00".."|23" and "|B0".."|B7" in every screen text.
#pragma once

#include <string_view>

// Sends text through OutText with its pipe codes made colour changes; waits as OutText does.
// The Ln form ends with a line end.
void OutPipe(std::string_view text);
void OutPipeLn(std::string_view text);
// OutPipeLn of a message that ends the door or that the sysop must act on: with the caller on
// standard input/output, the sysop's standard error gets its text too.
void OutPipeLnForSysop(std::string_view text);
// window: the next up to three characters. True when they are a pipe code, whose colour change
// has then been made.
bool TryPipeCode(std::string_view window);
