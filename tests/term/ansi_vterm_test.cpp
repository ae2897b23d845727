// The local ANSI interpreter against a real terminal emulator (libvterm, 80x25): ordinary door
// output must leave the console and the emulator's screen alike, cell by cell, in character
// and colour.
//
// Where this interpreter is meant to differ from a VT-style terminal (the streams below avoid
// these; the interpreter's own tests pin them down):
//  - ESC[nC past column 80 goes to column 1; a VT stops at column 80.
//  - ESC[J, ESC[0J and ESC[1J clear the whole window, and every ESC[J homes the cursor, as
//    ANSI.SYS does; a VT clears part of the screen and leaves the cursor where it is.
//  - ESC[1K and ESC[2K clear from the cursor to the right edge only.
//  - SGR knows 0, 1, 5, 7, 30-37 and 40-47 and ignores the rest (22, 39, 49, 90-97, ...), so
//    ESC[38;5;200m turns blink on; SGR 7 turns intensity off and swaps the colour bits
//    instead of setting a reverse attribute.
//  - Unknown finals (ESC[L, ESC[P, ESC[X, ESC[@ ...) and every escape other than ESC[ (ESC 7,
//    ESC 8, ESC M, ESC c ...) are dropped.
//  - A sequence ends at the first byte that is not a digit or ';': ESC[?25l writes "25l".
//  - TAB goes to column 8, 16, ... 80 (one before a VT's tab stops 9, 17, ...); FF clears the
//    window where a VT moves down a line.
//  - NUL and the other control bytes besides BEL, BS, TAB, LF, FF, CR and ESC are written as
//    CP437 glyphs; a VT ignores them.
//  - No deferred wrap: after a character in column 80 the cursor is already on the next row,
//    so exactly 80 characters followed by CR LF leave an empty row. Only the screen's last
//    cell keeps the cursor (in column 81), and a character written there is lost.
//  - ESC[u restores the position only; a VT's DECRC restores the pen as well. (libvterm 0.1
//    lacks the SCO ESC[s / ESC[u, so the harness hands it ESC 7 / ESC 8.)
// And in the output channel, which sets the console's colours directly:
//  - the "0;" of a bright-to-dark foreground resets the caller's background and blink, while
//    the console keeps its background; a background of 8 or more sends ESC[m, a full reset
//    at the caller, while the console takes its low three bits;
//  - under the status bar the console's window has 24 rows and ignores row 25.
#if __has_include(<vterm.h>)

#include <gtest/gtest.h>
#include <vterm.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "channel_fixture.h"
#include "door/door.h"
#include "fixtures/recording_driver.h"
#include "platform/console.h"
#include "serial/fossil.h"
#include "term/ansi.h"
#include "term/output.h"
#include "term/pipe.h"

namespace {

// The CP437 characters the door's screens draw with, and their Unicode code points.
struct Glyph {
  std::uint8_t cp437;
  std::uint32_t unicode;
};
constexpr Glyph kGlyphs[] = {
    {0xB0, 0x2591}, {0xB1, 0x2592}, {0xB2, 0x2593}, {0xB3, 0x2502}, {0xBA, 0x2551}, {0xBB, 0x2557},
    {0xBC, 0x255D}, {0xBF, 0x2510}, {0xC0, 0x2514}, {0xC4, 0x2500}, {0xC8, 0x255A}, {0xC9, 0x2554},
    {0xCD, 0x2550}, {0xD9, 0x2518}, {0xDA, 0x250C}, {0xDB, 0x2588}, {0xF9, 0x2219}, {0xFE, 0x25A0},
};

std::uint32_t ToUnicode(std::uint8_t b) {
  if (b < 0x80) return b;
  for (const Glyph& g : kGlyphs) {
    if (g.cp437 == b) return g.unicode;
  }
  ADD_FAILURE() << "no code point for CP437 byte " << int(b);
  return '?';
}

char ToCp437(std::uint32_t u) {
  if (u == 0) return ' ';  // a cell never written
  if (u >= 0x20 && u < 0x7F) return static_cast<char>(u);
  for (const Glyph& g : kGlyphs) {
    if (g.unicode == u) return static_cast<char>(g.cp437);
  }
  return '?';
}

void AppendUtf8(std::string& out, std::uint32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

// The bytes as the emulator gets them: CP437 as UTF-8, and the SCO cursor save and restore,
// which libvterm does not know, as DECSC and DECRC.
std::string ForEmulator(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::string_view rest = bytes.substr(i);
    if (rest.substr(0, 3) == "\x1B[s" || rest.substr(0, 3) == "\x1B[u") {
      out += '\x1B';
      out += rest[2] == 's' ? '7' : '8';
      i += 2;
      continue;
    }
    AppendUtf8(out, ToUnicode(static_cast<std::uint8_t>(bytes[i])));
  }
  return out;
}

// ANSI colour index to PC colour bits.
constexpr std::uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The PC attribute of an emulator cell: the default colours are light grey on black, bold is
// intensity. A colour the door never sends gives FFh, which no console attribute matches.
std::uint8_t PcAttribute(const VTermScreenCell& cell) {
  std::uint8_t fore = 7;
  if (!VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) {
    if (!VTERM_COLOR_IS_INDEXED(&cell.fg) || cell.fg.indexed.idx > 15) return 0xFF;
    fore =
        static_cast<std::uint8_t>(kAnsiToPc[cell.fg.indexed.idx & 7] | (cell.fg.indexed.idx & 8));
  }
  if (cell.attrs.bold) fore |= 0x08;
  std::uint8_t back = 0;
  if (!VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) {
    if (!VTERM_COLOR_IS_INDEXED(&cell.bg) || cell.bg.indexed.idx > 7) return 0xFF;
    back = kAnsiToPc[cell.bg.indexed.idx];
  }
  if (cell.attrs.reverse) return 0xFF;
  return static_cast<std::uint8_t>((cell.attrs.blink ? 0x80 : 0) | (back << 4) | fore);
}

class VtermDifferentialTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    vt_ = vterm_new(plat::kScreenRows, plat::kScreenCols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  void TearDown() override { vterm_free(vt_); }

  void FeedEmulator(std::string_view bytes) {
    const std::string converted = ForEmulator(bytes);
    vterm_input_write(vt_, converted.data(), converted.size());
  }

  static void FeedConsole(std::string_view bytes) {
    for (char c : bytes) LocalAnsiWrite(static_cast<std::uint8_t>(c));
  }

  VTermScreenCell EmulatorCell(int x, int y) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{y - 1, x - 1}, &cell);
    return cell;
  }

  std::string EmulatorRowText(int y) const {
    std::string row;
    for (int x = 1; x <= plat::kScreenCols; ++x) row += ToCp437(EmulatorCell(x, y).chars[0]);
    return row;
  }

  std::string EmulatorRowAttrs(int y) const {
    std::string row;
    for (int x = 1; x <= plat::kScreenCols; ++x) {
      row += static_cast<char>(PcAttribute(EmulatorCell(x, y)));
    }
    return row;
  }

  // Every cell's character and colour, and the cursor.
  void ExpectSameScreen(const char* name) const {
    for (int y = 1; y <= plat::kScreenRows; ++y) {
      EXPECT_EQ(plat::RowText(y), EmulatorRowText(y)) << name << ", row " << y;
      EXPECT_EQ(plat::RowAttrs(y), EmulatorRowAttrs(y)) << name << ", attributes of row " << y;
    }
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cursor);
    EXPECT_EQ(plat::gConsole.curX, cursor.col + 1) << name << ", cursor column";
    EXPECT_EQ(plat::gConsole.curY, cursor.row + 1) << name << ", cursor row";
  }

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
};

// --- byte streams fed to both ----------------------------------------------------------------

struct StreamCase {
  const char* name;
  std::string bytes;
};

std::string Lines(int count) {
  std::string s;
  for (int i = 1; i <= count; ++i) s += "Line " + std::to_string(i) + "\r\n";
  return s;
}

class VtermStreamTest : public VtermDifferentialTest,
                        public ::testing::WithParamInterface<StreamCase> {};

TEST_P(VtermStreamTest, ConsoleShowsWhatTheTerminalShows) {
  FeedConsole(GetParam().bytes);
  FeedEmulator(GetParam().bytes);
  ExpectSameScreen(GetParam().name);
}

const StreamCase kStreams[] = {
    {"PlainLines", "Hello, caller.\r\nSecond line\r\n\r\nThird"},
    {"CarriageReturnOverwrites", "hello\rJ\r\nx"},
    {"BackspaceAndBell", "abcd\b\bX\a\r\n\bY"},
    {"ForegroundsAsSent",
     "\x1B[1;37mWhite \x1B[0;36mcyan \x1B[31mred \x1B[1;33myellow \x1B[34mlight blue "
     "\x1B[0;30mblack \x1B[37mgrey \x1B[1;30mdark grey \x1B[0;35mmagenta \x1B[32mgreen "
     "\x1B[33mbrown\x1B[1;36m cyan"},
    {"BackgroundsAsSent",
     "\x1B[44m blue \x1B[41m red \x1B[42m green \x1B[43m brown \x1B[45m magenta \x1B[46m cyan "
     "\x1B[47m\x1B[30m grey \x1B[40m\x1B[37m black"},
    {"BlinkAndReset", "\x1B[5;31mblink\x1B[0m plain \x1B[1;5;44;33mall\x1B[m end"},
    {"AttributeRuns", "\x1B[0;1;37;44mWhite on blue\x1B[1;0m grey\x1B[;1m bold"},
    {"CursorPositions", "\x1B[5;10HAt 5,10\x1B[H@\x1B[25;1HBottom\x1B[12;40f*\x1B[;7H!\x1B[3H#"},
    {"PositionsClamped", "\x1B[99;99H\x1B[40DX\x1B[30;5HY"},
    {"RelativeMoves", "\x1B[10;10HX\x1B[5CY\x1B[3DZ\x1B[2AU\x1B[4BV\x1B[CW\x1B[0AT"},
    {"RelativeMovesStopAtEdges", "\x1B[3;3H\x1B[99D<\x1B[99A^\x1B[99Bv\x1B[75C>"},
    {"ClearScreenThenHome", "junk on the screen\x1B[2J\x1B[HClean"},
    {"ClearScreenInColour", "junk\x1B[1;33;44m\x1B[2J\x1B[HYellow on blue"},
    {"ClearToEndOfLine", "0123456789\x1B[5D\x1B[K!\r\n0123456789\x1B[3D\x1B[42m\x1B[K"},
    {"SaveAndRestore", "\x1B[3;3H\x1B[sfar away\x1B[20;60Hthere\x1B[uback\x1B[s\x1B[9Bdown\x1B[u!"},
    {"WrapAtTheRightEdge", std::string(100, 'w') + "\r\nnext"},
    {"WrapWithColours", "\x1B[1;32m" + std::string(79, 'g') + "\x1B[41mXY\x1B[0mz"},
    {"ScrollAtTheBottom", Lines(30) + "last"},
    {"ScrollInColour", "\x1B[25;1H\x1B[44mblue\r\n\r\n\x1B[0m" + Lines(3)},
    {"LastCellStaysPut", "top\x1B[25;76Hend.\x1B[1;31mZ\x1B[1;1H"},
    {"FullScreenPicture", std::string(25 * 80, '\xB0') + "\x1B[12;30H\x1B[1;33mCentre\x1B[H"},
    {"BoxDrawing",
     "\x1B[1;36m\xDA\xC4\xC4\xC4\xBF\r\n\xB3\x1B[0;37m abc\x1B[1;36m\xB3\r\n\xC0\xC4\xC4\xC4\xD9"
     "\r\n\xC9\xCD\xBB\xBA\xDB\xBA\xC8\xCD\xBC \xFE\xF9\xB1\xB2"},
    {"DoorSplash", "\x1B[2J\x1B[H\x1B[1;37m\x1B[44m\x1B[4;20H\xDA" + std::string(38, '\xC4') +
                       "\xBF\x1B[5;20H\xB3" + "\x1B[33m  Caller ID: 555-1234" +
                       std::string(16, ' ') + "\x1B[37m\xB3\x1B[6;20H\xC0" +
                       std::string(38, '\xC4') +
                       "\xD9\x1B[0;37m\x1B[8;1HPress any key\x1B[s ...\x1B[u\x1B[K"},
};

INSTANTIATE_TEST_SUITE_P(Streams, VtermStreamTest, ::testing::ValuesIn(kStreams),
                         [](const auto& param) { return std::string(param.param.name); });

// --- the output channel: the caller's bytes replayed on the emulator -----------------------

struct ScriptCase {
  const char* name;
  void (*script)();
};

class VtermChannelTest : public VtermDifferentialTest,
                         public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(VtermChannelTest, CallerSeesWhatTheConsoleShows) {
  GetParam().script();
  ASSERT_FALSE(gRecorder.sent.empty());
  FeedEmulator(gRecorder.sent);
  ExpectSameScreen(GetParam().name);
}

const ScriptCase kScripts[] = {
    {"PipeText",
     [] {
       OutPipeLn("|15Welcome|07, caller.");
       OutPipeLn("|B1|14 Yellow on blue |B0|07 and back");
       OutPipe("|12Red |10green |09blue |13magenta |11cyan |08grey|07.");
     }},
    {"SplashBox",
     [] {
       ClearScreen();
       MoveTo(1, 1);
       SetColors(15, 1);
       MoveTo(20, 4);
       OutText("\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF");
       MoveTo(20, 5);
       OutPipe("\xB3|14 555-1234 |15\xB3");
       MoveTo(20, 6);
       OutText("\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9");
       SetColors(7, 0);
       MoveTo(1, 10);
       OutPipe("|07Your number is |15correct|07.");
     }},
    {"ColumnsAndClears",
     [] {
       OutText("Name");
       CursorToColumn(20);
       OutText("John Smith");
       CursorToColumn(10);
       ClearToEol();
       OutNewLine();
       OutText("Phone");
       SaveCursor();
       CursorToColumn(60);
       OutText("|");
       RestoreCursor();
       OutText(": 555");
       Beep();
     }},
    {"ClearsWithoutPositioning",
     [] {
       OutText("junk on the caller's screen");
       OutNewLine();
       OutText("more junk");
       ClearScreen();
       OutPipeLn("|14First screen");
       OutText("below it");
       ClearScreen();
       OutText("Second screen");
     }},
};

INSTANTIATE_TEST_SUITE_P(Scripts, VtermChannelTest, ::testing::ValuesIn(kScripts),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace

#endif  // __has_include(<vterm.h>)
