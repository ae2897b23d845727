// Local login at the console, for a sysop trying the door without a modem.
#pragma once

// Asks the sysop at the console for the caller's name (the sysop's on an empty line) and sets
// up the local call; waits for the line he types.
void LocalLogin();
