/*
 * Drives the sysop's chat, hang-up and return-to-BBS hot keys through GetKey, as a door waiting at
 * a prompt meets them. The tests queue timed keys, call GetKey and compare the bytes sent, the
 * driver calls, the exit code or the door's state with what is expected. A whole chat runs inside
 * one GetKey call, which returns the first key after the chat; hanging up and returning to the BBS
 * end the door from within that call.
 */
#include "term/chat.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "door/door.h"
#include "interact_fixture.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/time_source.h"
#include "term/input.h"

namespace {

using namespace std::string_literals;

class ChatTest : public InteractTest {};

// The opening lines from light grey on black, as the caller receives them.
const std::string kChatOpen =
    "\r\n"
    "\x1B[1;30m[\x1B[0;36mc\x1B[1;36mhat \x1B[0;36mm\x1B[1;36mode \x1B[0;36mi\x1B[1;36mnitiated"
    "\x1B[30m]\r\n"
    "\r\n";
// The closing lines after the sysop's Alt-C has been echoed in a bright colour.
const std::string kChatClose =
    "\x1B[30m[\x1B[0;36mc\x1B[1;36mhat \x1B[0;36mm\x1B[1;36mode \x1B[0;36mt\x1B[1;36merminated"
    "\x1B[30m]\r\n"
    "\r\n";

struct Typed {
  // GetKey takes a waiting local key before the caller's bytes, so a sysop key meant to follow
  // them needs a later time. With the closing Alt-C also at 0, the chat would end before the
  // caller's text was echoed.
  std::uint64_t ms;
  bool local;
  bool extended;
  std::string bytes;  // for an extended key its one scan code
};

struct ChatCase {
  const char* name;
  std::vector<Typed> keys;  // after the Alt-C that opens the chat, which is queued first
  std::string body;         // what the caller receives between the opening and closing lines
  bool hotKeyBar;
};

// Failures name the case.
void PrintTo(const ChatCase& c, std::ostream* os) {
  *os << c.name;
}

class ChatScriptTest : public ChatTest, public ::testing::WithParamInterface<ChatCase> {};

TEST_P(ChatScriptTest, EchoesBothSidesInTheirColours) {
  const ChatCase& c = GetParam();
  LocalExt(0, plat::kScanAltC);
  for (const Typed& k : c.keys) {
    if (!k.local) {
      // Queued whole, so that an escape sequence such as ESC [ A reaches GetKey as one cursor key.
      Caller(k.ms, k.bytes);
      continue;
    }
    for (char ch : k.bytes) {
      if (k.extended) {
        LocalExt(k.ms, static_cast<std::uint8_t>(ch));
      } else {
        Local(k.ms, static_cast<std::uint8_t>(ch));
      }
    }
  }
  // What the door was waiting for before the chat still gets its key afterwards.
  Caller(10000, "w");

  EXPECT_EQ(GetKey(), 'w');
  EXPECT_FALSE(LastKeyLocal);
  EXPECT_FALSE(InChat);
  EXPECT_EQ(gRecorder.sent, kChatOpen + c.body + kChatClose);
  EXPECT_EQ(DoorState.HotKeyBarShown, c.hotKeyBar);
  // The closing line selects black while bold is still on from the bright cyan, which makes colour
  // 8.
  EXPECT_EQ(CurrentForeground(), 8) << "the closing line's colour stays in force";
}

const std::string kEnd = "\x2E";  // the second Alt-C

// "a\rb\b" comes back as a, CR LF, b, then backspace, space, backspace. Cursor and hot keys have
// no character and are echoed as NUL, the closing Alt-C included, so the s suffix is needed to
// keep the strings from ending there. The sysop's white is "1;37" after the caller's dark grey,
// but plain "37" straight after the opening line, which leaves bold on.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ChatScriptTest,
    ::testing::Values(
        ChatCase{"CallerLineEndAndBackspace",
                 {{0, false, false, "a\rb\b"}, {1000, true, true, kEnd}},
                 "\x1B[0;37m"
                 "a\r\nb\b \b"
                 "\x1B[1;37m\0"s,
                 false},
        ChatCase{"OneColourSequencePerChangeOfTypist",
                 {{0, false, false, "ab"},
                  {1000, true, false, "XY"},
                  {2000, false, false, "c"},
                  {3000, true, true, kEnd}},
                 "\x1B[0;37mab\x1B[1;37mXY\x1B[0;37mc\x1B[1;37m\0"s,
                 false},
        ChatCase{"SysopLineEnd",
                 {{0, true, false, "h\r"}, {0, true, true, kEnd}},
                 "\x1B[37mh\r\n\0"s,
                 false},
        ChatCase{"CursorKeyAndTabAreEchoedAsTheyCome",
                 {{0, false, false, "\x1B[A\t"}, {1000, true, true, kEnd}},
                 "\x1B[0;37m\0\t\x1B[1;37m\0"s,
                 false},
        ChatCase{"AltZTogglesTheBarEchoesANulAndChatGoesOn",
                 {{0, true, true, "\x2C"}, {1000, false, false, "q"}, {2000, true, true, kEnd}},
                 "\x1B[37m\0\x1B[0;37mq\x1B[1;37m\0"s,
                 true}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ChatTest, UsesTheConfiguredChatColours) {
  // These are PC colour numbers, where red and blue are swapped against ANSI: background 1 is sent
  // as 44 and 4 as 41. Foreground 10 is bright green, "1;32".
  DoorSettings.SysopChatFore = 10;
  DoorSettings.SysopChatBack = 1;
  DoorSettings.UserChatFore = 6;
  DoorSettings.UserChatBack = 4;
  LocalExt(0, plat::kScanAltC);
  Caller(0, "u");
  Local(1000, 's');
  LocalExt(2000, plat::kScanAltC);
  Caller(3000, "w");

  EXPECT_EQ(GetKey(), 'w');
  // The closing line's resets keep the sysop's blue background on the caller's side too.
  std::string close = kChatClose;
  // Each "0;" reset would also clear the blue, so it has to carry 44 again. The replaced text no
  // longer matches, so searching on from the next character ends.
  for (std::size_t at = close.find("\x1B[0;36m"); at != std::string::npos;
       at = close.find("\x1B[0;36m", at + 1)) {
    close.replace(at, 7, "\x1B[0;36;44m");
  }
  EXPECT_EQ(gRecorder.sent, kChatOpen + "\x1B[0;33m\x1B[41mu\x1B[1;32m\x1B[44ms\0"s + close);
  EXPECT_EQ(CurrentBackground(), 1) << "chat colours are not undone";
}

struct HangUpCase {
  const char* name;
  bool modemDropsOnDtr;
  std::string sent;
  std::uint64_t pausesMs;
};

// Failures name the case.
void PrintTo(const HangUpCase& c, std::ostream* os) {
  *os << c.name;
}

class HangUpTest : public ChatTest, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(HangUpTest, DropsTheLine) {
  const HangUpCase& c = GetParam();
  if (c.modemDropsOnDtr) {
    // Runs before the driver handles the call, so the carrier is already gone once DTR has been
    // lowered.
    gKeyScript.beforeCall = [](std::uint8_t function) {
      if (function == 0x06) gRecorder.carrier = false;
    };
  }
  LocalExt(0, plat::kScanAltH);
  const std::uint64_t pausedBefore = plat::ManualDelayTotalMs();

  EXPECT_EQ(ExitCode([] { GetKey(); }), 0);
  EXPECT_EQ(gRecorder.sent, c.sent);
  EXPECT_EQ(plat::ManualDelayTotalMs() - pausedBefore, c.pausesMs);

  std::vector<std::size_t> dtr;
  std::vector<std::size_t> transmits;
  for (std::size_t i = 0; i < gRecorder.calls.size(); ++i) {
    if (gRecorder.calls[i].ah == 0x06) {
      dtr.push_back(i);
      EXPECT_EQ(gRecorder.calls[i].al, 0) << "DTR is only ever lowered";
    }
    if (gRecorder.calls[i].ah == 0x01 || gRecorder.calls[i].ah == 0x19) transmits.push_back(i);
  }
  // Must stop the test on failure, since dtr[0] and dtr[1] are read below. The modem command
  // belongs between the two DTR drops; with nothing sent, the loop has nothing to check.
  ASSERT_EQ(dtr.size(), 2u);
  for (std::size_t t : transmits) {
    EXPECT_GT(t, dtr[0]);
    EXPECT_LT(t, dtr[1]);
  }
}

// A carrier that survives the first DTR drop costs the modem command and 2000 ms more of pauses.
INSTANTIATE_TEST_SUITE_P(Modems, HangUpTest,
                         ::testing::Values(HangUpCase{"CarrierStays", false, "+++ATH0\r", 4000},
                                           HangUpCase{"CarrierGoesWithDtr", true, "", 2000}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ChatTest, HangUpInLocalModeEndsAtOnce) {
  DoorState.LocalMode = true;
  LocalExt(0, plat::kScanAltH);
  const std::uint64_t pausedBefore = plat::ManualDelayTotalMs();
  EXPECT_EQ(ExitCode([] { GetKey(); }), 0);
  EXPECT_EQ(plat::ManualDelayTotalMs(), pausedBefore);
  EXPECT_TRUE(gRecorder.calls.empty());
}

TEST_F(ChatTest, AltKShowsTheReturningTextAndEndsWith69) {
  LocalExt(0, plat::kScanAltK);
  EXPECT_EQ(ExitCode([] { GetKey(); }), 69);
  EXPECT_EQ(gRecorder.sent, "\x1B[1;30m% \x1B[0;37mreturning to bbs \x1B[1;30m%\r\n");
  EXPECT_EQ(gRecorder.Count(0x06), 0) << "the line is not dropped";
}

TEST_F(ChatTest, AltKInsideChatStillReturnsToTheBbs) {
  LocalExt(0, plat::kScanAltC);
  // Read by the chat's own key loop, as Alt-C has already opened the chat.
  LocalExt(0, plat::kScanAltK);
  EXPECT_EQ(ExitCode([] { GetKey(); }), 69);
  EXPECT_NE(gRecorder.sent.find("returning to bbs"), std::string::npos);
}

}  // namespace
