#include "platform/raw_mode.h"

#include <unistd.h>

namespace plat {

namespace {

// The watcher's terminal drops what was typed before: keys meant for the shell are not the
// caller's.
int WhenApplied(RawUse use) {
  return use == RawUse::kWatcherTerminal ? TCSAFLUSH : TCSANOW;
}

}  // namespace

bool EnterRawMode(RawMode& mode, int fd, RawUse use) {
  mode.active = false;
  if (fd < 0 || !isatty(fd) || tcgetattr(fd, &mode.saved) != 0) return false;
  termios raw = mode.saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT);  // a break condition sends no SIGINT
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL);   // Enter arrives as CR, not LF
  raw.c_iflag &= ~static_cast<tcflag_t>(ISTRIP);  // all eight bits: UTF-8 and meta keys
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON);    // Ctrl-S and Ctrl-Q are keys, not flow control
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO);    // the door echoes what it wants shown
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);  // bytes as typed, not whole lines
  raw.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);  // Ctrl-V and Ctrl-O are keys
  raw.c_lflag &= ~static_cast<tcflag_t>(ISIG);    // Ctrl-C arrives as 03h, not as a signal
  raw.c_cflag |= CS8;                             // eight-bit characters
  raw.c_cc[VMIN] = 1;  // reads happen only after poll says a byte is there
  raw.c_cc[VTIME] = 0;
  if (use == RawUse::kCallerLine) {
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK);          // a break is not dropped either
    raw.c_iflag &= ~static_cast<tcflag_t>(PARMRK);          // no marks before bytes in error
    raw.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR);   // CR and LF as sent
    raw.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY);   // flow control only on request
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);           // the door sends its own CR LF
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHONL);          // no echo of a newline either
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);  // no parity bit on the line
    raw.c_cflag |= CS8 | CREAD | CLOCAL;  // eight bits; the driver reads the carrier from DCD
  } else {
    // The caller's line keeps the parity checking it has; a terminal checks none.
    raw.c_iflag &= ~static_cast<tcflag_t>(INPCK);  // no parity checking
  }
  if (use == RawUse::kWatcherTerminal) raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  if (tcsetattr(fd, WhenApplied(use), &raw) != 0) return false;
  mode.fd = fd;
  mode.use = use;
  mode.active = true;
  return true;
}

void LeaveRawMode(RawMode& mode) {
  if (!mode.active) return;
  tcsetattr(mode.fd, WhenApplied(mode.use), &mode.saved);
  mode.active = false;
}

}  // namespace plat
