// Chat between sysop and caller, and the sysop's ways of ending the call.
#pragma once

// Whether chat is open, and whether the sysop has asked for its end (a second Alt-C).
extern bool InChat;
extern bool ChatEndRequested;

// Chat between sysop and caller until the sysop's next Alt-C: every key, from either side, is
// echoed to both in its side's colours. Waits in GetKey and ends the program as it does.
void ChatMode();
// Alt-H: drops DTR (and hangs a modem up that ignores it), then ends the program with exit 0;
// waits some seconds for the modem. In local mode it only ends the program.
[[noreturn]] void HangUp();
// Alt-K: the returning text to the caller, exit 69.
[[noreturn]] void ReturnToBbs();

// Tests: chat closed.
void ResetChat();
