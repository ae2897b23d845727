// The pause and the yes/no selection bar.
#pragma once

void PressAnyKey();
bool AskYesNo(bool initial);
