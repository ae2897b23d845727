// A terminal's raw mode and the way back to the modes it had.
#pragma once

#include <termios.h>

namespace plat {

// Whose terminal it is: the flags that differ between them are kept as each needs them.
enum class RawUse {
  kCallerLine,       // the caller's line: every byte passes both ways untouched
  kSysopKeyboard,    // the local keyboard: output processing stays, the views write CR LF
  kWatcherTerminal,  // the watcher's terminal: frames carry their own CR LF
};

struct RawMode {
  int fd = -1;
  bool active = false;
  RawUse use = RawUse::kSysopKeyboard;
  termios saved{};
};

// Puts terminal fd in raw mode, keeping its modes in mode; false when fd is no terminal or
// refuses the modes (mode then stays inactive).
bool EnterRawMode(RawMode& mode, int fd, RawUse use);
// Gives the terminal back the modes it had; nothing when mode is not active.
void LeaveRawMode(RawMode& mode);

}  // namespace plat
