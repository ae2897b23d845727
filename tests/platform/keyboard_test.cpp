/*
 * Checks how terminal bytes become PC keys: first in the plain decoder, then through the key queue
 * under a manual clock, and last over a pseudo-terminal. Input enters by FeedTerminalBytes,
 * PushKey or the terminal and leaves by KeyPressed, ReadKey and ReadLine. An ordinary key is one
 * byte, an extended key is 0 followed by a scan code. The queue, the console and the break flag
 * are shared by the whole process, so the fixture resets them before each test. Keys are mostly
 * compared as hex text, which keeps failures readable.
 */
#include "platform/keyboard.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/console.h"
#include "platform/halt.h"
#include "platform/time_source.h"
#include "platform/waits.h"

namespace {

using Keys = std::basic_string<std::uint8_t>;

// The braces choose the initializer list and give two keys, 0 and scan. Parentheses would mean
// scan repeated zero times, an empty string.
Keys Ext(std::uint8_t scan) {
  return Keys{0, scan};
}
Keys Chars(std::string_view s) {
  return Keys(s.begin(), s.end());
}

// Ext(0x48) shows as "00 48 ". The buffer holds exactly two digits, the blank and the terminator.
std::string Show(const Keys& keys) {
  std::string s;
  char buf[4];
  for (std::uint8_t k : keys) {
    std::snprintf(buf, sizeof buf, "%02X ", k);
    s += buf;
  }
  return s;
}

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::UseManualClock(plat::Date{1999, 3, 21}, plat::TimeOfDay{14, 5, 0, 0});
    plat::ResetProgramEnd();
    plat::ConsoleReset();
    plat::KeyboardReset();
  }
  void TearDown() override {
    plat::KeyboardReset();
    plat::ResetProgramEnd();
  }

  // Takes an extended key as two bytes, since KeyPressed stays true between them. A lone ESC still
  // in its quiet time is not due yet and stays behind.
  static Keys Drain() {
    Keys keys;
    while (plat::KeyPressed()) keys += plat::ReadKey();
    return keys;
  }
};

// DecodeTerminalKeys takes its input as complete, so a final "\x1b" is the Escape key at once,
// while FeedTerminalBytes holds it back for a possible sequence. Known sequences become scan
// codes. Well-formed ones without a key, such as "\x1b[1;5A", vanish whole, so their tail is not
// mistaken for typing.
TEST(KeyDecoder, TerminalSequencesGivePcKeys) {
  struct Case {
    // Some literals below are split because a hex escape takes every hex digit after it: "\x1bc"
    // would be read as one escape, not ESC and c. The NUL case gives its length, since a view made
    // from a plain literal would end before it.
    std::string_view bytes;
    // A high byte is tried as UTF-8 first and as a meta key second. C8 could start a two-byte
    // character, but x cannot continue it, so C8 is H with the high bit set: Alt-H, then x.
    Keys keys;
  } cases[] = {
      {"a", Chars("a")},
      {"\r", Chars("\r")},
      {"\x7f", Keys{0x08}},  // the terminal's Backspace is the PC's BS
      {"\x08", Keys{0x08}},
      {"\x1b[A", Ext(0x48)},
      {"\x1b[B", Ext(0x50)},
      {"\x1b[C", Ext(0x4D)},
      {"\x1b[D", Ext(0x4B)},
      {"\x1bOA", Ext(0x48)},
      {"\x1bOD", Ext(0x4B)},
      {"\x1b[H", Ext(0x47)},
      {"\x1b[1~", Ext(0x47)},
      {"\x1b[7~", Ext(0x47)},
      {"\x1bOH", Ext(0x47)},
      {"\x1b[F", Ext(0x4F)},
      {"\x1b[4~", Ext(0x4F)},
      {"\x1b[8~", Ext(0x4F)},
      {"\x1bOF", Ext(0x4F)},
      {"\x1b[3~", Ext(0x53)},
      {"\x1b[2~", Ext(0x52)},
      {"\x1b[5~", Ext(0x49)},
      {"\x1b[6~", Ext(0x51)},
      {"\x1bOP", Ext(0x3B)},
      {"\x1bOS", Ext(0x3E)},
      {"\x1b[11~", Ext(0x3B)},
      {"\x1b[14~", Ext(0x3E)},
      {"\x1b[15~", Ext(0x3F)},
      {"\x1b[17~", Ext(0x40)},
      {"\x1b[18~", Ext(0x41)},
      {"\x1b[19~", Ext(0x42)},
      {"\x1b[20~", Ext(0x43)},
      {"\x1b[21~", Ext(0x44)},
      {"\x1b[[A", Ext(0x3B)},
      {"\x1b[[E", Ext(0x3F)},
      // Alt-letters, ESC first or with the meta bit, either case.
      {"\x1b"
       "c",
       Ext(0x2E)},
      {"\x1b"
       "h",
       Ext(0x23)},
      {"\x1b"
       "k",
       Ext(0x25)},
      {"\x1b"
       "z",
       Ext(0x2C)},
      {"\x1b"
       "Q",
       Ext(0x10)},
      {"\x1b"
       "p",
       Ext(0x19)},
      {"\x1b"
       "a",
       Ext(0x1E)},
      {"\x1b"
       "l",
       Ext(0x26)},
      {"\x1b"
       "m",
       Ext(0x32)},
      {"\x1bO", Ext(0x18)},  // ESC O with nothing after it is Alt-O
      {"\xe3", Ext(0x2E)},   // meta c, and no UTF-8 sequence follows
      {"\xc8x", Ext(0x23) + Chars("x")},
      {"\xfa", Ext(0x2C)},
      // UTF-8 typed as such becomes its CP437 byte; characters CP437 lacks are dropped.
      {"\xc3\xa9", Keys{0x82}},
      {"\xe2\x94\x80", Keys{0xC4}},
      {"\xc3\x9f", Keys{0xE1}},
      {"\xe2\x82\xac", Keys{}},
      {"\xe2\x98\xba", Keys{}},  // the picture of 01h is no way to type Ctrl-A
      // A lone ESC, ESC before a non-letter, and sequences the door has no key for.
      {"\x1b", Keys{0x1B}},
      {"\x1b\x1b[A", Keys{0x1B} + Ext(0x48)},
      {"\x1b"
       "1",
       Keys{0x1B} + Chars("1")},
      {"\x1b[1;5A", Keys{}},
      {"\x1b[24~x", Chars("x")},
      {"\x1bOx", Keys{}},
      {"\x1b[", Keys{0x1B} + Chars("[")},
      // Ctrl-C is Ctrl-Break and no key; NUL becomes the PC's Ctrl-@.
      {"a\x03"
       "b",
       Chars("ab")},
      {std::string_view("\0", 1), Ext(0x03)},
      {"\x01\x13\x11", Keys{0x01, 0x13, 0x11}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(plat::DecodeTerminalKeys(c.bytes)), Show(c.keys)) << Show(Chars(c.bytes));
  }
}

// The manual clock stands still between the pieces, so one that ends in ESC waits for the next
// instead of timing out. The stream ends in a complete character, so nothing is pending when it is
// drained.
TEST_F(KeyboardTest, SequencesSplitAnywhereGiveTheSameKeys) {
  const std::string stream =
      "a\x1b[A\x1b[15~\x1bOP\x1b"
      "c\xc3\xa9\x1b[1;5Bz\x1b[[B\xe2\x94\x80";
  Keys whole = plat::DecodeTerminalKeys(stream);
  // Pins the uncut result on its own; otherwise the cut and uncut decodings could agree on the
  // same wrong keys.
  ASSERT_EQ(Show(whole), Show(Chars("a") + Ext(0x48) + Ext(0x3F) + Ext(0x3B) + Ext(0x2E) +
                              Keys{0x82} + Chars("z") + Ext(0x3C) + Keys{0xC4}));
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    plat::KeyboardReset();
    plat::FeedTerminalBytes(stream.substr(0, cut));
    plat::FeedTerminalBytes(stream.substr(cut));
    EXPECT_EQ(Show(Drain()), Show(whole)) << "cut at " << cut;
  }
  // Byte by byte, as a slow line delivers them.
  plat::KeyboardReset();
  for (char ch : stream) plat::FeedTerminalBytes(std::string_view(&ch, 1));
  EXPECT_EQ(Show(Drain()), Show(whole));
}

TEST_F(KeyboardTest, LoneEscapeIsDeliveredAfterAShortQuiet) {
  plat::FeedTerminalBytes("\x1b");
  EXPECT_FALSE(plat::KeyPressed()) << "a sequence may still follow";
  // The quiet time is 50 ms: 30 is too short, and the second step makes 60.
  plat::AdvanceManualClock(30);
  EXPECT_FALSE(plat::KeyPressed());
  plat::AdvanceManualClock(30);
  ASSERT_TRUE(plat::KeyPressed());
  EXPECT_EQ(plat::ReadKey(), 0x1B);
  EXPECT_FALSE(plat::KeyPressed());

  // A byte that comes in time continues the sequence.
  plat::FeedTerminalBytes("\x1b");
  plat::AdvanceManualClock(30);
  plat::FeedTerminalBytes("[");
  // Now 60 ms after the ESC but only 30 after the "[", so no key is due: the quiet time counts
  // from the last byte.
  plat::AdvanceManualClock(30);
  EXPECT_FALSE(plat::KeyPressed());
  plat::FeedTerminalBytes("B");
  EXPECT_EQ(Show(Drain()), Show(Ext(0x50)));
}

// Nothing here advances the manual clock, so ReadKey has to wait through the quiet time itself.
// The upper bound leaves room for waiting in steps.
TEST_F(KeyboardTest, ReadKeyWaitsOutALoneEscape) {
  plat::FeedTerminalBytes("\x1b");
  std::uint64_t before = plat::MonotonicMs();
  EXPECT_EQ(plat::ReadKey(), 0x1B);
  EXPECT_GE(plat::MonotonicMs() - before, 50u);
  EXPECT_LE(plat::MonotonicMs() - before, 150u);
}

// A door asleep for a minute still gets the sysop's lone ESC after its short quiet: the wait
// ends then, not at its own end.
TEST_F(KeyboardTest, ALongIdleWaitEndsWhenALoneEscapeIsDue) {
  plat::FeedTerminalBytes("\x1b");
  const std::uint64_t before = plat::MonotonicMs();
  plat::IdleWaitUntil(before + 60000);
  EXPECT_EQ(plat::MonotonicMs() - before, 50u);
  ASSERT_TRUE(plat::KeyPressed());
  EXPECT_EQ(plat::ReadKey(), 0x1B);
  // Nothing pending: the next wait runs its length.
  plat::IdleWaitUntil(plat::MonotonicMs() + 60000);
  EXPECT_EQ(plat::MonotonicMs() - before, 60050u);
}

TEST_F(KeyboardTest, ExtendedKeysComeAsZeroThenScanCode) {
  // One push queues two bytes, and the y pushed after it must not come between them.
  plat::PushExtendedKey(plat::kScanAltH);
  plat::PushKey('y');
  EXPECT_EQ(plat::ReadKey(), 0);
  EXPECT_EQ(plat::ReadKey(), plat::kScanAltH);
  EXPECT_EQ(plat::ReadKey(), 'y');
  EXPECT_FALSE(plat::KeyPressed());
}

// Feeding the 03 only sets the flag; the halt is thrown by the next KeyPressed. That uses up the
// break but not the queue, so the x typed before it can still be read.
TEST_F(KeyboardTest, CtrlCIsCtrlBreakAndNotAKey) {
  plat::FeedTerminalBytes("x\x03");
  EXPECT_EQ(plat::gBreakPending, 1);
  try {
    plat::KeyPressed();
    ADD_FAILURE() << "Ctrl-Break did not end the door";
  } catch (const plat::HaltRequest& h) {
    EXPECT_EQ(h.code, 255);
  }
  EXPECT_EQ(plat::ReadKey(), 'x');
  EXPECT_FALSE(plat::KeyPressed());
}

TEST_F(KeyboardTest, ReadLineEditsAndEchoes) {
  using namespace std::string_literals;
  // The second row traced: "Jox" loses its x, h, n and n make "Johnn", and 7F removes the last n,
  // leaving "John".
  struct Case {
    const char* name;
    std::string keys;  // key bytes as ReadKey gives them; "\0H" is the Up key
    // Keys past this length are dropped, neither stored nor echoed, yet Enter still ends the line:
    // "abcdefgh" with 5 gives "abcde".
    std::size_t maxLen;
    std::string line;
  } cases[] = {
      {"plain", "John\r", 30, "John"},
      {"backspace and delete remove", "Jox\bhnn\x7f\r", 30, "John"},
      {"backspace on an empty line", "\b\bA\r", 30, "A"},
      {"escape clears", "Wrong\x1bRight\r", 30, "Right"},
      {"control characters ignored", "a\x01\tb\x1a\n\r", 30, "ab"},
      {"cut at the length", "abcdefgh\r", 5, "abcde"},
      {"extended keys ignored", "a\0Hb\0\x4b\r"s, 30, "ab"},
      {"spaces are a line", "   \r", 30, "   "},
      {"enter alone", "\r", 30, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::ConsoleReset();
    plat::KeyboardReset();
    for (char k : c.keys) plat::PushKey(static_cast<std::uint8_t>(k));
    EXPECT_EQ(plat::ReadLine(c.maxLen), c.line);
    // Compares all 80 columns, so characters removed by Backspace or ESC must be blanked on the
    // screen as well as in the result.
    EXPECT_EQ(plat::RowText(1), c.line + std::string(80 - c.line.size(), ' ')) << "the echo";
    EXPECT_EQ(plat::WhereY(), 2) << "Enter ends the line on the console too";
    EXPECT_EQ(plat::WhereX(), 1);
    EXPECT_FALSE(plat::KeyPressed());
  }
}

// With no terminal and an empty queue no key can ever come, so ReadLine has to return at once and
// leave the clock alone.
TEST_F(KeyboardTest, ReadLineWithoutKeyboardDoesNotWait) {
  std::uint64_t before = plat::MonotonicMs();
  EXPECT_EQ(plat::ReadLine(30), "");
  EXPECT_EQ(plat::MonotonicMs(), before);
  plat::PushKey('a');
  plat::PushKey('b');
  EXPECT_EQ(plat::ReadLine(30), "ab") << "typed-ahead keys without Enter end with the queue";
}

// A pseudo-terminal stands in for the sysop's terminal.
class KeyboardTerminalTest : public KeyboardTest {
 protected:
  // The base class goes first, since it resets the keyboard. The modes are saved before any
  // KeyboardOpen and serve as the reference for what must be restored.
  void SetUp() override {
    KeyboardTest::SetUp();
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &cooked_), 0);
  }
  // The keyboard is reset before the descriptors close, so it is not left holding a closed one.
  // master_ is -1 when the test has already closed it.
  void TearDown() override {
    plat::KeyboardReset();
    if (master_ >= 0) close(master_);
    close(slave_);
    KeyboardTest::TearDown();
  }
  // Bytes written to the master arrive as input on the slave. A failed assertion leaves only this
  // helper, not the calling test.
  void Type(std::string_view bytes) const {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Give the pseudo-terminal a moment to pass the bytes on.
    usleep(20000);
  }
  termios Modes() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }
  // Compares the four flag words only, not the control characters or the speeds.
  bool SameModes(const termios& a, const termios& b) const {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cflag == b.c_cflag;
  }

  int master_ = -1, slave_ = -1;
  termios cooked_{};
};

TEST_F(KeyboardTerminalTest, RawModeWhileOpenAndRestoredOnClose) {
  plat::KeyboardOpen(slave_);
  ASSERT_TRUE(plat::KeyboardHasTerminal());
  EXPECT_EQ(plat::IdleFd(plat::kIdleKeyboard), slave_);
  termios raw = Modes();
  // Without ICANON bytes arrive before Enter, and without ISIG Ctrl-C arrives as the byte 03,
  // which the decoder turns into a break.
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  // ICRNL would turn Enter's 0D into 0A, and IXON would keep Ctrl-S and Ctrl-Q from arriving as
  // keys.
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
  EXPECT_EQ(raw.c_oflag, cooked_.c_oflag) << "output processing is left to the views";

  plat::KeyboardClose();
  EXPECT_TRUE(SameModes(Modes(), cooked_));
  EXPECT_EQ(plat::IdleFd(plat::kIdleKeyboard), -1);
  plat::KeyboardClose();  // twice is harmless
  EXPECT_TRUE(SameModes(Modes(), cooked_));
}

TEST_F(KeyboardTerminalTest, KeysTypedOnTheTerminalArrive) {
  plat::KeyboardOpen(slave_);
  EXPECT_FALSE(plat::KeyPressed());
  Type(
      "a\r\x1b[A\x1b"
      "c");
  EXPECT_EQ(Show(Drain()), Show(Chars("a\r") + Ext(0x48) + Ext(0x2E)));
  Type("\x03");
  EXPECT_THROW(plat::KeyPressed(), plat::HaltRequest);
}

// A flood on the sysop's terminal (a paste, a stuck key) is taken a queue's worth at a time:
// the rest stays in the terminal until the door has taken the keys before it, and nothing
// typed is lost.
TEST_F(KeyboardTerminalTest, AFloodIsTakenAQueuesWorthAtATime) {
  plat::KeyboardOpen(slave_);
  std::string flood;
  // Cycling letters make a lost or swapped byte visible in the final comparison.
  for (int i = 0; i < 3000; ++i) flood += static_cast<char>('a' + i % 26);
  Type(flood);
  ASSERT_TRUE(plat::KeyPressed());
  int left = 0;
  ASSERT_EQ(ioctl(slave_, FIONREAD, &left), 0);
  // FIONREAD counts the bytes still unread in the terminal: after one test of the keyboard at
  // least 2744 of the 3000 must remain.
  EXPECT_GE(left, 3000 - 256) << "one key-pressed test read the whole flood";
  std::string got;
  while (got.size() < flood.size() && plat::KeyPressed()) got += static_cast<char>(plat::ReadKey());
  EXPECT_EQ(got, flood);
}

TEST_F(KeyboardTerminalTest, ModesAreRestoredWhenTheProgramEnds) {
  // Static, because only a lambda without captures converts to the plain function pointer
  // RunProgram takes. The body never closes the keyboard, so the program's end has to do it.
  static int slave;
  slave = slave_;
  int code = plat::RunProgram(
      [](int, char**) -> int {
        plat::KeyboardOpen(slave);
        plat::Halt(3);
      },
      0, nullptr);
  EXPECT_EQ(code, 3);
  EXPECT_TRUE(SameModes(Modes(), cooked_));
  EXPECT_FALSE(plat::KeyboardHasTerminal());
}

TEST_F(KeyboardTerminalTest, AHungUpTerminalStopsBeingRead) {
  plat::KeyboardOpen(slave_);
  Type("q");
  // Moves the q from the terminal into the queue before the hang-up, which is why ReadKey can
  // still deliver it afterwards.
  EXPECT_TRUE(plat::KeyPressed());
  close(master_);
  // Stops TearDown from closing the number again, which might by then belong to another
  // descriptor.
  master_ = -1;
  EXPECT_EQ(plat::ReadKey(), 'q');
  EXPECT_FALSE(plat::KeyPressed());
  EXPECT_FALSE(plat::KeyboardHasTerminal());
  EXPECT_EQ(plat::IdleFd(plat::kIdleKeyboard), -1) << "idle waits would wake on it forever";
}

// A pipe is a readable descriptor without terminal modes. It must be declined quietly and not be
// registered for idle waits.
TEST_F(KeyboardTest, OpeningOnSomethingThatIsNoTerminalGivesNoKeyboard) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  plat::KeyboardOpen(fds[0]);
  EXPECT_FALSE(plat::KeyboardHasTerminal());
  EXPECT_EQ(plat::IdleFd(plat::kIdleKeyboard), -1);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
