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
// keeps output processing (the views write CR LF themselves), the watcher's terminal loses it;
// the caller's line also passes breaks, CR and LF and the flow-control keys untouched, keeps
// its parity checking, and ignores the modem's control lines for reading (CLOCAL). A pseudo-
// terminal forces eight bits without parity and the receiver on, so those are not seen here.
TEST(RawMode, EachUseClearsItsFlagsAndLeaveRestoresTheModes) {
  constexpr tcflag_t kTerminalInput = BRKINT | ICRNL | ISTRIP | IXON;
  constexpr tcflag_t kLineInput = IGNBRK | PARMRK | INLCR | IGNCR | IXOFF | IXANY;
  constexpr tcflag_t kTerminalLocal = ECHO | ICANON | IEXTEN | ISIG;
  struct Case {
    plat::RawUse use;
    tcflag_t iflagOff, iflagKept;
    tcflag_t oflagOff, oflagKept;
    tcflag_t lflagOff, lflagKept;
    bool modemLinesIgnored;  // CLOCAL, off before
  } cases[] = {
      {plat::RawUse::kSysopKeyboard, kTerminalInput | INPCK, kLineInput, 0, OPOST, kTerminalLocal,
       ECHONL, false},
      {plat::RawUse::kWatcherTerminal, kTerminalInput | INPCK, kLineInput, OPOST, 0, kTerminalLocal,
       ECHONL, false},
      {plat::RawUse::kCallerLine, kTerminalInput | kLineInput, INPCK, OPOST, 0,
       kTerminalLocal | ECHONL, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.use));
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    termios cooked = ModesOf(pty.slave);
    cooked.c_iflag |= c.iflagOff | c.iflagKept;
    cooked.c_oflag |= c.oflagOff | c.oflagKept;
    cooked.c_lflag |= c.lflagOff | c.lflagKept;
    cooked.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &cooked), 0);
    cooked = ModesOf(pty.slave);
    ASSERT_EQ(cooked.c_iflag & (c.iflagOff | c.iflagKept), c.iflagOff | c.iflagKept);
    ASSERT_EQ(cooked.c_lflag & (c.lflagOff | c.lflagKept), c.lflagOff | c.lflagKept);
    ASSERT_EQ(cooked.c_cflag & CLOCAL, 0u);

    plat::RawMode mode;
    ASSERT_TRUE(plat::EnterRawMode(mode, pty.slave, c.use));
    const termios raw = ModesOf(pty.slave);
    EXPECT_EQ(raw.c_iflag & c.iflagOff, 0u);
    EXPECT_EQ(raw.c_iflag & c.iflagKept, c.iflagKept);
    EXPECT_EQ(raw.c_oflag & c.oflagOff, 0u);
    EXPECT_EQ(raw.c_oflag & c.oflagKept, c.oflagKept);
    EXPECT_EQ(raw.c_lflag & c.lflagOff, 0u);
    EXPECT_EQ(raw.c_lflag & c.lflagKept, c.lflagKept);
    EXPECT_EQ((raw.c_cflag & CLOCAL) != 0, c.modemLinesIgnored);
    EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);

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
