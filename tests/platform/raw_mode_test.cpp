#include "platform/raw_mode.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct Pty {
  int master = -1, slave = -1;
  Pty() { openpty(&master, &slave, nullptr, nullptr, nullptr); }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
};

termios ModesOf(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  return t;
}

// What raw mode turns off for each use, and what it must leave as it was: the sysop's keyboard
// keeps output processing (the views write CR LF themselves), the watcher's terminal loses it.
TEST(RawMode, EachUseClearsItsFlagsAndLeaveRestoresTheModes) {
  struct Case {
    plat::RawUse use;
    bool outputProcessing;
  } cases[] = {{plat::RawUse::kSysopKeyboard, true}, {plat::RawUse::kWatcherTerminal, false}};
  for (const Case& c : cases) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    termios cooked = ModesOf(pty.slave);
    cooked.c_iflag |= BRKINT | ICRNL | INPCK | ISTRIP | IXON;
    cooked.c_oflag |= OPOST;
    cooked.c_lflag |= ECHO | ICANON | IEXTEN | ISIG;
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &cooked), 0);
    cooked = ModesOf(pty.slave);

    plat::RawMode mode;
    ASSERT_TRUE(plat::EnterRawMode(mode, pty.slave, c.use));
    const termios raw = ModesOf(pty.slave);
    EXPECT_EQ(raw.c_iflag & (BRKINT | ICRNL | INPCK | ISTRIP | IXON), 0u);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | IEXTEN | ISIG), 0u);
    EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
    EXPECT_EQ((raw.c_oflag & OPOST) != 0, c.outputProcessing);

    plat::LeaveRawMode(mode);
    const termios back = ModesOf(pty.slave);
    EXPECT_EQ(back.c_iflag, cooked.c_iflag);
    EXPECT_EQ(back.c_oflag, cooked.c_oflag);
    EXPECT_EQ(back.c_lflag, cooked.c_lflag);
    EXPECT_EQ(back.c_cflag, cooked.c_cflag);
    EXPECT_FALSE(mode.active);
  }
}

// A descriptor that is no terminal is left alone, and leaving then changes nothing.
TEST(RawMode, NoTerminalIsRefused) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  plat::RawMode mode;
  EXPECT_FALSE(plat::EnterRawMode(mode, fds[0], plat::RawUse::kSysopKeyboard));
  EXPECT_FALSE(mode.active);
  plat::LeaveRawMode(mode);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
