// The pause and the yes/no selection bar.
#pragma once

// The pause text, then one key in GetKey (whose ends it shares).
void PressAnyKey();
// The yes/no bar at the cursor, initial selected, until Y, N or Enter; the cursor keys and the
// space bar move it. Waits in GetKey and ends the program as it does; the colours it found are
// set again before its line end.
bool AskYesNo(bool initial);
