// Chat between sysop and caller, and the sysop's ways of ending the call.
#pragma once

extern bool InChat;
extern bool ChatEndRequested;

void ChatMode();
[[noreturn]] void HangUp();
[[noreturn]] void ReturnToBbs();  // Alt-K: the returning text, exit 69

void ResetChat();
