// The screening's own screens: the splash box, the user-information screen and the pause.
#pragma once

void ShowSplash();
void ShowUserInfo();
// Three line ends, the pause text at column 31, one key.
void PauseScreen();
