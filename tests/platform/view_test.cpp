/*
 * Checks that console output reaches a terminal or a pipe as the right bytes. MiniTerminal inverts
 * the CP437 glyph table to turn the renderer's UTF-8 back into cells, so RenderDiff can be tested
 * both by exact bytes and by replaying its output and matching the result with SameCells. The
 * ViewTest cases drive the shared console and view state through a pipe or a pseudo-terminal: text
 * is written, a flush, a wait or the close pushes it out, and the test reads what arrived. Because
 * that state is shared, the fixture resets it before and after each test. The TmuxTest cases run a
 * demo program in a real emulator and inspect the pane, the exit code and the restored terminal
 * modes.
 */
#include "platform/view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/child.h"
#include "platform/console.h"
#include "platform/console_write.h"
#include "platform/cp437.h"
#include "platform/halt.h"
#include "platform/keyboard.h"
#include "platform/time_source.h"
#include "platform/waits.h"

namespace {

// A terminal of 80x25 that understands what the renderer sends and nothing else: it fails the
// test on any byte or sequence outside that set, and records the cells as CP437.
struct MiniTerminal {
  // Indexed row first and from 0, while x and y below count from 1 as the escape sequences do,
  // hence cells[y - 1][x - 1] throughout.
  plat::Cell cells[plat::kScreenRows][plat::kScreenCols];
  // attr is a PC attribute byte: bits 0-2 the foreground, bit 3 bright, bits 4-6 the background,
  // bit 7 blinking.
  int x = 1, y = 1, attr = 0x07;
  // pendingWrap is set once column 80 has been written: the cursor stays on column 80 and the wrap
  // happens when the next glyph arrives. Cursor movements, CR, LF and backspace cancel it.
  bool pendingWrap = false, cursorVisible = true;

  // The inverse of Cp437ToUtf8, built once at the first call and shared by all instances. A glyph
  // missing from it is one the renderer must not send.
  static const std::map<std::string, std::uint8_t>& FromUtf8() {
    static const std::map<std::string, std::uint8_t> table = [] {
      std::map<std::string, std::uint8_t> t;
      // NUL is drawn blank like a space, so the glyphs give back a space for it.
      for (int ch = 255; ch >= 0; --ch) {
        // Later assignments win. The blank glyph is stored as 32 when ch is 32 and again as 0 when
        // ch is 0, so a blank read back is recorded as 0; SameCells treats 0 and a space as equal.
        t[plat::Cp437ToUtf8(static_cast<std::uint8_t>(ch))] = static_cast<std::uint8_t>(ch);
      }
      return t;
    }();
    return table;
  }

  // Applies the parameters from left to right, each changing its own bits of attr. For 0;93;44 the
  // attribute goes 07h, then 0Eh (bright yellow), then 1Eh (on blue). A plain foreground (30-37)
  // also clears the bright bit, while a background (40-47) keeps blinking and foreground.
  void Sgr(const std::vector<int>& params) {
    // ANSI numbers red 1 and blue 4, the PC has them the other way round, so bits 0 and 2 change
    // places: ANSI 3 (yellow) is PC 6.
    static const int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int p : params) {
      if (p == 0)
        attr = 0x07;
      else if (p == 5)
        attr |= 0x80;
      else if (p >= 30 && p <= 37)
        attr = (attr & 0xF0) | kAnsiToPc[p - 30];
      else if (p >= 90 && p <= 97)
        attr = (attr & 0xF0) | 0x08 | kAnsiToPc[p - 90];
      else if (p >= 40 && p <= 47)
        attr = (attr & 0x8F) | (kAnsiToPc[p - 40] << 4);
      else
        ADD_FAILURE() << "SGR " << p;
    }
  }

  // Carries out a wrap left over from the previous glyph before drawing. On row 25 that wrap
  // returns to column 1 without scrolling, so a further glyph would overwrite the start of the
  // last row.
  void Put(std::uint8_t ch) {
    if (pendingWrap) {
      x = 1;
      if (y < plat::kScreenRows) ++y;
      pendingWrap = false;
    }
    cells[y - 1][x - 1] = plat::Cell{ch, static_cast<std::uint8_t>(attr)};
    if (x == plat::kScreenCols) {
      pendingWrap = true;
    } else {
      ++x;
    }
  }

  // Plays bytes on the cells. Position and colour carry over between calls, but a sequence or
  // glyph has to be complete within one call. The ASSERTs return from this function alone, so a
  // caller that loops must look at HasFatalFailure itself.
  void Feed(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
      auto b = static_cast<std::uint8_t>(s[i]);
      if (b == '\r') {
        x = 1, pendingWrap = false, ++i;
      } else if (b == '\n') {
        // LF keeps the column. On row 25 a real terminal would scroll the frame away, so the
        // renderer must never send one there.
        ASSERT_LT(y, plat::kScreenRows) << "a line feed would scroll";
        ++y, pendingWrap = false, ++i;
      } else if (b == '\b') {
        if (x > 1) --x;
        pendingWrap = false, ++i;
      } else if (b == 0x1B) {
        ASSERT_LT(i + 1, s.size());
        ASSERT_EQ(s[i + 1], '[');
        std::size_t j = i + 2;
        bool privateMode = j < s.size() && s[j] == '?';
        if (privateMode) ++j;
        std::vector<int> params;
        std::string num;
        bool any = false;
        // Collects the numbers between the semicolons; an empty one counts as 0. 10;20 gives {10,
        // 20}: the 10 is stored at the semicolon, the 20 after the loop. A bare ESC [ H leaves the
        // list empty.
        for (; j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';'); ++j) {
          any = true;
          if (s[j] == ';') {
            params.push_back(num.empty() ? 0 : std::atoi(num.c_str()));
            num.clear();
          } else {
            num += s[j];
          }
        }
        if (any) params.push_back(num.empty() ? 0 : std::atoi(num.c_str()));
        ASSERT_LT(j, s.size());
        char final = s[j];
        // A missing or zero parameter means the default, as terminals read it: ESC [ 5 H goes to
        // row 5, column 1.
        auto arg = [&](std::size_t k, int def) {
          return k < params.size() && params[k] ? params[k] : def;
        };
        if (privateMode) {
          ASSERT_EQ(params, std::vector<int>{25});
          ASSERT_TRUE(final == 'h' || final == 'l');
          cursorVisible = final == 'h';
        } else if (final == 'H') {
          y = arg(0, 1), x = arg(1, 1), pendingWrap = false;
        } else if (final == 'C') {
          x = std::min(plat::kScreenCols, x + arg(0, 1)), pendingWrap = false;
        } else if (final == 'D') {
          x = std::max(1, x - arg(0, 1)), pendingWrap = false;
        } else if (final == 'A') {
          y = std::max(1, y - arg(0, 1)), pendingWrap = false;
        } else if (final == 'B') {
          y = std::min(plat::kScreenRows, y + arg(0, 1)), pendingWrap = false;
        } else if (final == 'X') {
          // Erasing fills cells with blanks in the current colours, stops at the right edge and
          // leaves the cursor where it was.
          for (int k = 0; k < arg(0, 1) && x + k <= plat::kScreenCols; ++k) {
            cells[y - 1][x - 1 + k] = plat::Cell{' ', static_cast<std::uint8_t>(attr)};
          }
        } else if (final == 'm') {
          Sgr(params.empty() ? std::vector<int>{0} : params);
        } else {
          FAIL() << "sequence ending in " << final;
        }
        i = j + 1;
      } else {
        ASSERT_GE(b, 0x20) << "raw control byte";
        ASSERT_NE(b, 0x7F) << "raw DEL";
        // The lead byte tells the length of the UTF-8 glyph. If the string ends inside a glyph,
        // substr returns the shorter piece and the lookup below fails the test.
        std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        auto it = FromUtf8().find(s.substr(i, len));
        ASSERT_NE(it, FromUtf8().end()) << "not a CP437 glyph at " << i;
        Put(it->second);
        i += len;
      }
    }
  }
};

// b: a frame's cells or the console's rows, both read as b[y][x].
template <class Grid>
bool SameCells(const plat::Cell (&a)[plat::kScreenRows][plat::kScreenCols], const Grid& b) {
  for (int y = 0; y < plat::kScreenRows; ++y) {
    for (int x = 0; x < plat::kScreenCols; ++x) {
      plat::Cell ca = a[y][x], cb = b[y][x];
      // NUL and space look the same on a screen, so they are made equal before comparing. The
      // attributes still have to match, also under a blank, since its background shows.
      if (ca.ch == 0) ca.ch = ' ';
      if (cb.ch == 0) cb.ch = ' ';
      if (!(ca == cb)) {
        ADD_FAILURE() << "cell " << x + 1 << "," << y + 1;
        // Stops at the first difference, so a shifted frame reports one cell and not up to 2000.
        return false;
      }
    }
  }
  return true;
}

plat::Frame BlankFrame() {
  return plat::Frame{};
}

TEST(Cp437Glyphs, EveryByteHasItsPicture) {
  struct Case {
    std::uint8_t ch;
    const char* utf8;
  } cases[] = {
      {0x41, "A"},
      {0x00, " "},
      {0x01, "\xe2\x98\xba"},  // smiling face
      {0x07, "\xe2\x80\xa2"},  // bullet
      {0x0A, "\xe2\x97\x99"},  // inverse circle
      {0x1B, "\xe2\x86\x90"},  // left arrow
      {0x7F, "\xe2\x8c\x82"},  // house
      {0x82, "\xc3\xa9"},      // e acute
      {0xB3, "\xe2\x94\x82"},  // box vertical
      {0xC4, "\xe2\x94\x80"},  // box horizontal
      {0xDB, "\xe2\x96\x88"},  // full block
      {0xE1, "\xc3\x9f"},      // sharp s
      {0xF9, "\xe2\x88\x99"},  // bullet operator
      {0xFE, "\xe2\x96\xa0"},  // black square
      {0xFF, "\xc2\xa0"},      // no-break space
  };
  for (const Case& c : cases) EXPECT_EQ(plat::Cp437ToUtf8(c.ch), c.utf8) << std::hex << int{c.ch};
  for (int ch = 0; ch < 256; ++ch) {
    std::string g = plat::Cp437ToUtf8(static_cast<std::uint8_t>(ch));
    ASSERT_FALSE(g.empty());
    // A glyph byte below 20h or equal to 7Fh would act as a control on the terminal instead of
    // drawing something.
    for (unsigned char b : g) EXPECT_TRUE(b >= 0x20 && b != 0x7F) << std::hex << ch;
  }
  // 256 byte values with one shared glyph leave 255 entries. One more duplicate would shrink the
  // map, and MiniTerminal could no longer tell the two bytes apart.
  EXPECT_EQ(MiniTerminal::FromUtf8().size(), 255u) << "only NUL and space share a glyph";
}

// The upper half is the system's own CP437, glyph for glyph.
TEST(Cp437Glyphs, UpperHalfAgreesWithGlibc) {
  iconv_t cd = iconv_open("UTF-8", "CP437");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int ch = 0x80; ch <= 0xFF; ++ch) {
    char in = static_cast<char>(ch);
    char out[8];
    char* inp = &in;
    char* outp = out;
    // iconv advances outp past what it wrote, so outp - out below is the length of the glyph in
    // bytes.
    std::size_t inLeft = 1, outLeft = sizeof out;
    ASSERT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), static_cast<std::size_t>(-1)) << ch;
    EXPECT_EQ(plat::Cp437ToUtf8(static_cast<std::uint8_t>(ch)),
              std::string(out, static_cast<std::size_t>(outp - out)))
        << std::hex << ch;
  }
  iconv_close(cd);
}

TEST(RenderDiff, AFirstFrameIsDrawnWholeAndASecondIdenticalOneCostsNothing) {
  plat::Frame frame = BlankFrame();
  frame.cells[0][0] = {'K', 0x1E};
  frame.cells[24][79] = {'Z', 0x4F};
  frame.curX = 5;
  frame.curY = 3;
  plat::TermState term;
  MiniTerminal screen;
  // The screen starts with garbage in every cell. Most cells are blank in both frames, so if the
  // renderer skipped them as unchanged while the terminal's state is still unknown, the question
  // marks would remain and SameCells would fail.
  for (auto& row : screen.cells) std::fill(std::begin(row), std::end(row), plat::Cell{'?', 0x00});
  screen.Feed(plat::RenderDiff(BlankFrame(), frame, term));
  EXPECT_TRUE(SameCells(screen.cells, frame.cells));
  EXPECT_EQ(screen.x, 5);
  EXPECT_EQ(screen.y, 3);
  EXPECT_TRUE(term.known);
  EXPECT_EQ(plat::RenderDiff(frame, frame, term), "");
}

TEST(RenderDiff, SmallChangesGiveShortSequences) {
  plat::Frame base = BlankFrame();
  for (int x = 0; x < 80; ++x) base.cells[4][x] = {static_cast<std::uint8_t>('a' + x % 26), 0x07};
  base.curX = 1;
  base.curY = 1;
  struct Case {
    const char* name;
    void (*change)(plat::Frame&);
    const char* bytes;
  } cases[] = {
      {"one cell",
       [](plat::Frame& f) {
         // Indexes 9 and 19 are row 10, column 20. The colour is the one already in force, so no
         // colour sequence is expected, only the move, the glyph and the way home.
         f.cells[9][19] = {'X', 0x07};
       },
       "\x1b[10;20HX\x1b[H"},
      {"one cell in a new colour",
       [](plat::Frame& f) {
         f.cells[0][1] = {'X', 0x1E};
       },
       " \x1b[0;93;44mX\r"},  // rewriting the blank before it is shorter than a move
      {"two cells close together, same colour",
       [](plat::Frame& f) {
         // Columns 11 and 14 change. The two cells between them hold l and m, and writing those
         // again takes two bytes where a move right by two takes four.
         f.cells[4][10] = {'#', 0x07};
         f.cells[4][13] = {'#', 0x07};
       },
       "\x1b[5;11H#lm#\x1b[H"},
      {"a cursor move only", [](plat::Frame& f) { f.curX = 1, f.curY = 2; }, "\r\n"},
      {"the cursor hidden", [](plat::Frame& f) { f.cursorVisible = false; }, "\x1b[?25l"},
      {"a blinking cell",
       [](plat::Frame& f) {
         // 87h is light grey on black (07h) with the blinking bit, which comes out as the extra
         // parameter 5.
         f.cells[0][0] = {'!', 0x87};
       },
       "\x1b[0;37;40;5m!\r"},
      {"a row cleared in blue",
       [](plat::Frame& f) {
         // Eighty equal blanks become one erase of 80 cells. The colour has to be set first,
         // because the erased cells take the current background.
         for (auto& c : f.cells[4]) c = {' ', 0x17};
       },
       "\x1b[5H\x1b[0;37;44m\x1b[80X\x1b[H"},
  };
  for (const Case& c : cases) {
    plat::TermState term;
    // Brings term to the state after base was drawn: cursor at 1,1 and colour 07h. These bytes are
    // thrown away; the expected strings hold only from that starting point, so each case uses a
    // fresh term.
    plat::RenderDiff(BlankFrame(), base, term);
    plat::Frame next = base;
    c.change(next);
    EXPECT_EQ(plat::RenderDiff(base, next, term), c.bytes) << c.name;
  }
}

// The renderer's bytes, played on a terminal that shows the last frame, give the new frame:
// random frames of text, colours, blank runs and cursor moves.
TEST(RenderDiff, ReplayedOnTheLastFrameGivesTheNextFrame) {
  // The fixed seed makes each run draw the same frames, so a failing round number can be
  // reproduced.
  std::mt19937 rng(20261222);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  plat::Frame last = BlankFrame();
  plat::TermState term;
  MiniTerminal screen;
  for (int round = 0; round < 400; ++round) {
    plat::Frame next = last;
    // About one round in four changes up to 2000 cells, near a full redraw; the others change
    // fewer than 30 cells or runs and exercise the short moves.
    int changes = pick(4) == 0 ? 2000 : pick(30);
    for (int i = 0; i < changes; ++i) {
      int x = pick(80), y = pick(25);
      if (pick(3) == 0) {
        std::uint8_t attr = static_cast<std::uint8_t>(pick(256));
        for (int k = x; k < std::min(80, x + pick(40)); ++k) next.cells[y][k] = {' ', attr};
      } else {
        // Three times in four the cell keeps the colour it had in the last frame, so that
        // neighbours often share a colour and the renderer can join them.
        next.cells[y][x] = {static_cast<std::uint8_t>(pick(256)),
                            static_cast<std::uint8_t>(pick(4) ? last.cells[y][x].attr : pick(256))};
      }
    }
    next.curX = 1 + pick(81);  // 81: the cursor past the last column
    next.curY = 1 + pick(25);
    next.cursorVisible = pick(5) != 0;
    std::string bytes = plat::RenderDiff(last, next, term);
    screen.Feed(bytes);
    // A failed ASSERT inside Feed ends only Feed; without this check the loop would go on with a
    // screen that is out of step.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(SameCells(screen.cells, next.cells)) << "round " << round;
    ASSERT_EQ(screen.cursorVisible, next.cursorVisible) << "round " << round;
    // A hidden cursor's position is not compared. A visible one at column 81 has to show at column
    // 80, the last the terminal has.
    if (next.cursorVisible) {
      ASSERT_EQ(screen.x, std::min(next.curX, 80)) << "round " << round;
      ASSERT_EQ(screen.y, next.curY) << "round " << round;
    }
    ASSERT_EQ(plat::RenderDiff(next, next, term), "") << "round " << round;
    last = next;
  }
}

// --- the views, on a pipe -----------------------------------------------------------------

class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::UseManualClock(plat::Date{1999, 3, 21}, plat::TimeOfDay{14, 5, 0, 0});
    plat::ResetProgramEnd();
    plat::ConsoleReset();
    plat::KeyboardReset();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    readFd_ = fds[0];
    writeFd_ = fds[1];
    // The test holds the write end open itself, so a blocking read on the empty pipe would never
    // return. Nonblocking, it fails at once and ends the loop in Written.
    fcntl(readFd_, F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    // Takes the view off the pipe before its descriptors are closed, so no later output can go to
    // a closed or reused number.
    plat::ViewOpen(plat::ViewKind::kNone, -1, -1);
    plat::ConsoleReset();
    plat::ResetProgramEnd();
    close(readFd_);
    close(writeFd_);
  }
  // Empties the pipe, so each call returns just what was written since the call before; an empty
  // string means nothing was sent in between.
  std::string Written() {
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = read(readFd_, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
    return all;
  }
  int readFd_ = -1, writeFd_ = -1;
};

TEST_F(ViewTest, ScreenStartsInlineInItsColours) {
  plat::ViewOpen(plat::ViewKind::kScreen, writeFd_, -1);
  plat::ConsoleMessage("usage: korvane\r\n");
  plat::TextColor(12);
  plat::ConsoleMessage("Err");
  plat::TextColor(7);
  // The ESC inside the text must be drawn as its CP437 picture, a left arrow. Sent raw, it would
  // let a message clear the sysop's terminal.
  plat::ConsoleMessage("or \x1b[2J\r\n");
  EXPECT_EQ(Written(), "") << "nothing is written before a flush";
  plat::ViewFlush();
  EXPECT_EQ(Written(), "usage: korvane\r\n\x1b[0;91;40mErr\x1b[0mor \xe2\x86\x90[2J\r\n");
}

TEST_F(ViewTest, InlineTextWrapsWhereTheConsoleWraps) {
  plat::ViewOpen(plat::ViewKind::kScreen, writeFd_, -1);
  plat::TeletypeWrite(std::string(82, 'w'));
  // After 82 letters the cursor is at column 3 of the second row; the backspace takes it to column
  // 2 and the LF keeps that column. The expected CR and move right by one put x there whether or
  // not the terminal's own line feed returns to column 1.
  plat::TeletypeWrite("\b\nx");
  plat::ViewFlush();
  EXPECT_EQ(Written(), std::string(80, 'w') + "\r\n" + "ww\b\n\r\x1b[Cx");
}

TEST_F(ViewTest, ScreenDrawsTheFrameThenOnlyWhatChanged) {
  plat::ViewOpen(plat::ViewKind::kScreen, writeFd_, -1);
  plat::ConsoleMessage("before\r\n");
  plat::ClearWindow();
  plat::PutCell(10, 5, 'K', 0x1E);
  plat::ViewFlush();
  std::string first = Written();
  ASSERT_EQ(first.find("before\r\n\x1b[0m\x1b[H\x1b[2J"), 0u) << first;
  MiniTerminal screen;
  // The opening reset, home and clear are cut off first, because MiniTerminal fails on a sequence
  // ending in J.
  screen.Feed(first.substr(std::string("before\r\n\x1b[0m\x1b[H\x1b[2J").size()));
  EXPECT_TRUE(SameCells(screen.cells, plat::gConsole.cells));

  plat::ViewFlush();
  EXPECT_EQ(Written(), "") << "nothing changed, nothing written";
  plat::TextColor(7);  // a change that draws nothing
  plat::ViewFlush();
  EXPECT_EQ(Written(), "");

  plat::PutCell(11, 5, 'V', 0x1E);
  plat::ViewFlush();
  EXPECT_EQ(Written(), "\x1b[5;11H\x1b[0;93;44mV\x1b[H");
}

TEST_F(ViewTest, WaitsFlushTheViewAndBellsRingOncePerFlush) {
  plat::ViewOpen(plat::ViewKind::kScreen, writeFd_, -1);
  // Bells are gathered until the next flush: three before Delay give one BEL, and the IdleWait
  // after it finds none left. A Tone rings the same way.
  plat::TeletypeWrite("\a\a\a");
  plat::Delay(10);
  EXPECT_EQ(Written(), "\a");
  plat::IdleWait(10);
  EXPECT_EQ(Written(), "");
  plat::Tone(900, 100);
  plat::IdleWait(10);
  EXPECT_EQ(Written(), "\a");
}

TEST_F(ViewTest, ClosingRestoresTheTerminalAndLeavesTheFrame) {
  plat::ViewOpen(plat::ViewKind::kScreen, writeFd_, -1);
  plat::ClearWindow();
  plat::TeletypeWrite("last words");
  plat::SetCursorShape(0xFFFF);
  plat::ViewFlush();
  std::string drawn = Written();
  EXPECT_NE(drawn.find("\x1b[?25l"), std::string::npos);
  EXPECT_NE(drawn.find("last words"), std::string::npos);
  plat::ViewClose();
  // Closing resets the colours, shows the cursor that was hidden above, and goes to row 25 before
  // the line end, so that a shell prompt starts below the frame and not on it.
  EXPECT_EQ(Written(), "\x1b[0m\x1b[?25h\x1b[25;1H\r\n");
  plat::TeletypeWrite("after");
  plat::ViewFlush();
  plat::ViewClose();
  EXPECT_EQ(Written(), "") << "a closed view writes nothing";
}

TEST_F(ViewTest, TheProgramsEndClosesTheViewAfterARunTimeError) {
  // The program below is a lambda without captures, which can use a static local but not writeFd_.
  static int fd;
  fd = writeFd_;
  int code = plat::RunProgram(
      [](int, char**) -> int {
        plat::ViewOpen(plat::ViewKind::kScreen, fd, -1);
        plat::ClearWindow();
        plat::SetCursorShape(0xFFFF);
        plat::TeletypeWrite("working");
        plat::RunTimeError(5, "open");
      },
      0, nullptr);
  EXPECT_EQ(code, 5);
  std::string all = Written();
  EXPECT_NE(all.find("working"), std::string::npos);
  EXPECT_NE(all.find("Runtime error 5"), std::string::npos) << "the report is drawn";
  std::string tail = "\x1b[0m\x1b[?25h\x1b[25;1H\r\n";
  ASSERT_GE(all.size(), tail.size());
  // The closing bytes have to be the very last: had the view closed before the report was drawn,
  // the message would follow them or be lost.
  EXPECT_EQ(all.substr(all.size() - tail.size()), tail);
}

TEST_F(ViewTest, TranscriptIsPlainText) {
  plat::ViewOpen(plat::ViewKind::kTranscript, writeFd_, -1);
  plat::TextColor(14);
  plat::TeletypeWrite("Hello\r\n");
  plat::GotoXY(30, 10);  // moves are not part of a transcript
  // The backspace lets m replace the a, giving Nme. The bell leaves no trace, and the two CP437
  // bytes come out as UTF-8.
  plat::TeletypeWrite("Na\bme:\a \x01\xC4\r\n");
  plat::TeletypeWrite(std::string(85, 'x') + "\r\n");
  plat::TeletypeWrite("Prompt: ");
  plat::ViewFlush();
  EXPECT_EQ(Written(), "Hello\nNme: \xe2\x98\xba\xe2\x94\x80\n" + std::string(80, 'x') + "\n" +
                           std::string(5, 'x') + "\nPrompt: ");
  plat::TeletypeWrite("John");
  plat::ViewClose();
  EXPECT_EQ(Written(), "John\n") << "the last line is ended";
}

// Text placed row by row, as the user-information screen is drawn, reads as the screen did:
// a line for each row, also when part of a row went out at an earlier flush. Moves within a
// row, and moves that follow a line end, add no line.
TEST_F(ViewTest, TranscriptStartsANewLineWhenTheCursorGoesToAnotherRow) {
  plat::ViewOpen(plat::ViewKind::kTranscript, writeFd_, -1);
  plat::GotoXY(23, 7);
  plat::TeletypeWrite("Real Name............ ");
  // The label is 22 characters long and starts at column 23, so the cursor is at column 45
  // already; the name must follow on the same line.
  plat::GotoXY(45, 7);
  plat::TeletypeWrite("John Doe");
  plat::GotoXY(23, 8);
  plat::TeletypeWrite("Handle (Alias)....... ");
  plat::ViewFlush();
  EXPECT_EQ(Written(), "Real Name............ John Doe\nHandle (Alias)....... ");
  plat::TeletypeWrite("Johnny D");
  plat::GotoXY(23, 9);
  // The line end puts the cursor on row 10 with the line finished, so the move to row 12 must not
  // add empty lines. Clearing the window does end the line of Level, which is still open.
  plat::TeletypeWrite("Voice\r\n");
  plat::GotoXY(23, 12);
  plat::TeletypeWrite("Level");
  plat::ClearWindow();
  plat::TeletypeWrite("cleared");
  plat::ViewClose();
  EXPECT_EQ(Written(), "Johnny D\nVoice\nLevel\ncleared\n");
}

TEST_F(ViewTest, NoneShowsOnlyConsoleOnlyMessages) {
  plat::ViewOpen(plat::ViewKind::kNone, -1, writeFd_);
  plat::TeletypeWrite("for the caller\r\n");
  plat::ConsoleMessage("Carrier lost\r\n");
  plat::ClearWindow();
  plat::TeletypeWrite("more for the caller");
  plat::ViewFlush();
  EXPECT_EQ(Written(), "Carrier lost\n");
}

TEST_F(ViewTest, NoneSendsNothingToAStandardErrorThatIsTheCallersLine) {
  // The copy has another number but refers to the same pipe. Comparing descriptor numbers would
  // miss that standard error is the caller's line, and the message would reach the caller.
  int errCopy = dup(writeFd_);
  plat::ViewOpen(plat::ViewKind::kNone, writeFd_, errCopy);
  plat::ConsoleMessage("Carrier lost\r\n");
  plat::ViewFlush();
  plat::ViewClose();
  EXPECT_EQ(Written(), "");
  close(errCopy);
}

TEST_F(ViewTest, DisabledViewStopsWritingToItsDescriptor) {
  plat::ViewOpen(plat::ViewKind::kScreen, writeFd_, -1);
  plat::ConsoleMessage("waiting");
  plat::ViewDisable();
  EXPECT_EQ(plat::CurrentView(), plat::ViewKind::kNone);
  plat::ClearWindow();
  plat::ConsoleMessage("more");
  plat::ViewFlush();
  plat::ViewClose();
  // Even the text written before the view was disabled is dropped, since no flush had sent it.
  EXPECT_EQ(Written(), "");
}

TEST_F(ViewTest, DisablingNoViewKeepsStandardErrorForConsoleOnlyMessages) {
  // The serial driver disables the view when it opens the caller's port on standard I/O.
  plat::ViewOpen(plat::ViewKind::kNone, -1, writeFd_);
  plat::ConsoleMessage("Reading ");
  plat::ViewDisable();
  plat::ConsoleMessage("configuration failed\r\n");
  plat::TeletypeWrite("for the caller");
  plat::ViewFlush();
  EXPECT_EQ(Written(), "Reading configuration failed\n");
}

// Fills every cell with a pattern of this round, a colour to a row, so each flush draws the
// whole screen again.
void PaintRound(int round) {
  for (int y = 1; y <= plat::kScreenRows; ++y) {
    for (int x = 1; x <= plat::kScreenCols; ++x) {
      // Consecutive rounds shift every letter by one and change every row's colour, so no cell
      // stays equal. The attribute runs from 1 to 15, always on black.
      plat::PutCell(x, y, static_cast<std::uint8_t>('A' + (x + y + round) % 26),
                    static_cast<std::uint8_t>(1 + (y + round) % 15));
    }
  }
}

// A sysop terminal that nobody reads (a dead ssh session, a suspended tmux client) fills up
// after some kilobytes. The view then drops what the terminal does not take, never waiting
// for it, and once the terminal takes bytes again it draws the whole frame anew.
TEST_F(ViewTest, StalledTerminalIsNeverWaitedForAndGetsTheWholeFrameLater) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  fcntl(master, F_SETFL, O_NONBLOCK);
  // The flags belong to the open file, which a shell on the same terminal would share. They are
  // compared after the flushes to prove that the view did not make the descriptor nonblocking to
  // avoid waiting.
  const int slaveFlags = fcntl(slave, F_GETFL);
  // Reads until nothing has arrived for 50 ms.
  auto drain = [master] {
    std::string all;
    char buf[4096];
    for (;;) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        all.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) return all;
    }
  };
  // Should a flush wait for the terminal, the terminal is read after 2 s so the test ends.
  using SteadyClock = std::chrono::steady_clock;
  // The start of the flush in progress, or -1 between flushes. The watchdog reads it from its own
  // thread, hence the atomic.
  std::atomic<long long> flushStartedMs{-1};
  std::atomic<bool> finished{false}, rescued{false};
  const auto t0 = SteadyClock::now();
  auto nowMs = [t0] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t0).count();
  };
  // No ASSERT may stand between here and the join: it would return from the test, and destroying a
  // thread that is not joined ends the whole program.
  std::thread watchdog([&] {
    while (!finished) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const long long since = flushStartedMs;
      if (since >= 0 && nowMs() - since > 2000) {
        rescued = true;
        drain();
      }
    }
  });

  plat::ViewOpen(plat::ViewKind::kScreen, slave, -1);
  plat::ClearWindow();
  long long slowest = 0;
  for (int round = 0; round < 30; ++round) {  // some 150 KB of frames, nobody reading
    PaintRound(round);
    flushStartedMs = nowMs();
    plat::ViewFlush();
    slowest = std::max(slowest, nowMs() - flushStartedMs);
    flushStartedMs = -1;
  }
  finished = true;
  // Joined before the main thread drains the terminal, as two readers would split its output
  // between them.
  watchdog.join();
  EXPECT_FALSE(rescued) << "a flush waited for the terminal";
  EXPECT_LT(slowest, 100);
  EXPECT_EQ(fcntl(slave, F_GETFL), slaveFlags) << "the terminal's open file was changed";

  // The sysop comes back: what the terminal held is read, and the next flush draws it all.
  drain();
  PaintRound(99);
  plat::ViewFlush();
  const std::string redraw = drain();
  // CAN (18h) makes a terminal abandon a sequence that was cut off when bytes were dropped. What
  // precedes the last one may be incomplete, so the replay starts right after it; it must then
  // give the whole frame.
  const std::size_t start = redraw.rfind('\x18');
  ASSERT_NE(start, std::string::npos) << "no fresh start after the drop";
  MiniTerminal screen;
  screen.Feed(redraw.substr(start + 1));
  EXPECT_TRUE(SameCells(screen.cells, plat::gConsole.cells));
  plat::ViewClose();
  close(master);
  close(slave);
}

// The sysop comes back while the door sleeps at a prompt: the whole frame is drawn as soon as
// the terminal takes bytes again, not at the door's next wake-up.
TEST_F(ViewTest, AStalledTerminalIsRedrawnWhileTheDoorSleeps) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  fcntl(master, F_SETFL, O_NONBLOCK);
  // Clears the idle descriptors, so that none left from elsewhere can end the wait below early.
  for (int slot = 0; slot < plat::kIdleSlots; ++slot) plat::SetIdleFd(slot, -1);
  plat::ViewOpen(plat::ViewKind::kScreen, slave, -1);
  plat::ClearWindow();
  for (int round = 0; round < 30; ++round) {  // nobody reads: the view drops
    PaintRound(round);
    plat::ViewFlush();
  }

  // The terminal is read again 300 ms into a wait of 1.5 s, and until the wait has ended.
  std::atomic<bool> waitOver{false};
  // This string hides the system call of the same name inside the test, so the thread has to write
  // ::read. It belongs to the thread until the join.
  std::string read;
  std::thread sysop([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    char buf[4096];
    while (!waitOver) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) {
        read.append(buf, static_cast<std::size_t>(n));
      } else {
        pollfd p{master, POLLIN, 0};
        poll(&p, 1, 20);
      }
    }
  });
  // The wait must last in real time for the thread's start at 300 ms to fall within it. The
  // fixture's manual clock is put back after the join.
  plat::UseRealClock();
  plat::IdleWait(1500);
  waitOver = true;
  sysop.join();
  plat::UseManualClock(plat::Date{1999, 3, 21}, plat::TimeOfDay{14, 5, 0, 0});

  const std::size_t start = read.rfind('\x18');
  ASSERT_NE(start, std::string::npos) << "no fresh start during the wait";
  MiniTerminal screen;
  screen.Feed(read.substr(start + 1));
  EXPECT_TRUE(SameCells(screen.cells, plat::gConsole.cells));
  plat::ViewClose();
  close(master);
  close(slave);
}

TEST(ChooseView, TheCallerOnStandardInputOutputGetsNoView) {
  EXPECT_EQ(plat::ChooseView(true), plat::ViewKind::kNone);
  EXPECT_NE(plat::ChooseView(false), plat::ViewKind::kNone);
}

// --- the screen view in a real terminal emulator ------------------------------------------

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    // A server socket of its own, named after the process, keeps the test away from the user's
    // tmux sessions and from other runs.
    socket_ = "korvane-view-" + std::to_string(getpid());
    script_ =
        std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/" + socket_ + ".sh";
  }
  void TearDown() override {
    // TearDown also runs when SetUp skipped the test; the name is then still empty and there is no
    // server to stop.
    if (socket_.empty()) return;
    std::system(("tmux -L " + socket_ + " kill-server >/dev/null 2>&1").c_str());
    std::remove(script_.c_str());
  }
  std::string Tmux(const std::string& args) {
    return harness::RunCommand("tmux -L " + socket_ + " " + args + " 2>/dev/null");
  }
  // Starts the demo program in a pane of 80x30; after it ends, the shell reports its exit
  // code and the terminal's modes, then "DONE".
  void Start(const std::string& demoArgs) {
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before tmux starts it. Its final sleep keeps the pane alive while the test still
    // captures it.
    std::ofstream(script_) << KORVANE_PROGRAMS_DIR "/view_demo " << demoArgs << "\n"
                           << "echo \"EXIT=$?\"\n"
                           << "stty -a | tr ' ;' '\\n\\n' | grep -E '^-?(icanon|echo|isig)$' "
                              "| tr '\\n' ' '\n"
                           << "echo\necho DONE\nsleep 60\n";
    // Thirty rows leave five below the 25 of the frame, so the shell's lines can appear there
    // without scrolling the frame. The empty configuration keeps the user's settings out.
    ASSERT_EQ(std::system(("tmux -L " + socket_ +
                           " -f /dev/null new-session -d -s demo -x 80 "
                           "-y 30 'sh " +
                           script_ + "'")
                              .c_str()),
              0);
  }
  // Waits until the pane shows text, up to about ten seconds.
  std::string WaitFor(const std::string& text) {
    std::string screen;
    for (int i = 0; i < 200; ++i) {
      screen = Tmux("capture-pane -p -t demo");
      if (screen.find(text) != std::string::npos) return screen;
      // 200 tries of 50 ms make the ten seconds. On a timeout the last screen is returned all the
      // same, so callers check the number of rows before indexing.
      usleep(50000);
    }
    ADD_FAILURE() << "no \"" << text << "\" on the screen:\n" << screen;
    return screen;
  }
  std::string socket_, script_;
};

TEST_F(TmuxTest, TheFrameIsDrawnKeysArriveAndTheTerminalIsRestored) {
  Start("full");
  std::string screen = WaitFor("ready");
  EXPECT_EQ(Tmux("display-message -p -t demo '#{cursor_flag}'"), "0\n") << "cursor hidden";
  // Up, Alt-C and F5 must arrive as 00 followed by a scan code (48, 2E, 3F), the accented letter
  // as its single CP437 byte 82h although the terminal sends two UTF-8 bytes.
  Tmux("send-keys -t demo Up");
  Tmux("send-keys -t demo M-c");
  Tmux("send-keys -t demo F5");
  Tmux("send-keys -t demo -l 'x\xc3\xa9'");
  // Waits until the last of these keys is shown before q is sent and the demo ends.
  WaitFor("key 82");
  Tmux("send-keys -t demo q");
  screen = WaitFor("DONE");

  std::vector<std::string> rows = Lines(screen);
  ASSERT_GE(rows.size(), 27u) << screen;
  EXPECT_EQ(rows[0].find("inline"), std::string::npos) << "the clear removed the inline text";
  // Three box glyphs of three bytes each, so nine bytes are the first three columns.
  EXPECT_EQ(rows[0].substr(0, 9), "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97") << rows[0];
  EXPECT_EQ(rows[4], std::string(9, ' ') + "KORVANE \xe2\x98\xba\xe2\x86\x90[2J\xe2\x8c\x82");
  EXPECT_EQ(rows[6], "key 00 48 key 00 2E key 00 3F key 78 key 82 key 71");
  EXPECT_EQ(rows[24], std::string(79, ' ') + "Z") << "the last cell, and nothing scrolled";
  EXPECT_EQ(rows[25], "EXIT=0") << "the shell goes on under the frame";
  EXPECT_EQ(rows[26], "isig icanon echo") << "the terminal's modes are back";
  EXPECT_EQ(Tmux("display-message -p -t demo '#{cursor_flag}'"), "1\n") << "cursor shown";

  // With -e the capture includes colour sequences, but in tmux's own wording. The checks therefore
  // look for 93, 44 and 5 separately and not for the bytes the renderer sent.
  std::string coloured = Lines(Tmux("capture-pane -p -e -t demo"))[4];
  std::size_t word = coloured.find("KORVANE");
  ASSERT_NE(word, std::string::npos) << coloured;
  std::string before = coloured.substr(0, word);
  EXPECT_NE(before.find("93"), std::string::npos) << "yellow: " << before;
  EXPECT_NE(before.find("44"), std::string::npos) << "on blue: " << before;
  std::string after = coloured.substr(word);
  EXPECT_TRUE(after.find("[5m") != std::string::npos || after.find(";5m") != std::string::npos)
      << "the blinking cells: " << after;
}

TEST_F(TmuxTest, CtrlCEndsTheDoorAndRestoresTheTerminal) {
  Start("full");
  WaitFor("ready");
  Tmux("send-keys -t demo C-c");
  std::string screen = WaitFor("DONE");
  std::vector<std::string> rows = Lines(screen);
  ASSERT_GE(rows.size(), 27u) << screen;
  EXPECT_EQ(rows[25], "EXIT=255");
  EXPECT_EQ(rows[26], "isig icanon echo");
}

// The usage text has to be on the pane's first row with the shell's report right below it, which
// shows that no frame was drawn and no screen cleared.
TEST_F(TmuxTest, TextThatNeverLeavesTheInlineFlowReadsLikeCommandOutput) {
  Start("inline");
  std::string screen = WaitFor("DONE");
  std::vector<std::string> rows = Lines(screen);
  ASSERT_GE(rows.size(), 4u) << screen;
  EXPECT_EQ(rows[0], "usage: view_demo [full|inline]");
  EXPECT_EQ(rows[1], "  Error: bad switch");
  EXPECT_EQ(rows[2], "EXIT=1");
  std::string coloured = Lines(Tmux("capture-pane -p -e -t demo"))[1];
  EXPECT_NE(coloured.find("91"), std::string::npos) << "light red: " << coloured;
}

}  // namespace
