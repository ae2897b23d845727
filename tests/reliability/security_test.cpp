// Nothing the caller sends, and nothing in the files the BBS and its users fill, can work the
// sysop's keys, reach the sysop's terminal as control sequences, or name a file or a command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "door/door.h"
#include "door/dropfile.h"
#include "door_process.h"
#include "node.h"
#include "platform/halt.h"
#include "platform/keyboard.h"
#include "recording_driver.h"
#include "reset.h"
#include "screening_node.h"
#include "term/chat.h"
#include "term/input.h"

namespace rel {
namespace {

// --- the sysop's keys ---------------------------------------------------------------------

// Byte sequences that mean a sysop key somewhere: Alt-letters as terminals send them (ESC and
// the letter, or the letter with the meta bit), the PC's 0 and scan code, Ctrl-C, function
// and cursor keys of a terminal.
const char* const kSysopLookalikes[] = {
    "\033c",
    "\033C",
    "\x1Bh",
    "\x1Bk",
    "\x1Bz",
    "\x1BZ",
    "\x1B\033c",
    "\x1B[c",
    "\xE3",
    "\xE8",
    "\xEB",
    "\xFA",
    "\x03",
    "\x1BOP",
    "\x1B[21~",
    "\x1B[1;3C",
    "\x1B[[A",
    "\xC3\xA3",
    "\x9B"
    "A",
};

class CallerStream : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    InstallRecordingDriver();
    CallerInfo.TimeLeft = 60;
    DoorState.StartTime = DoorState.LastActivity = plat::GetTime();
  }
  // Reads keys until the caller's bytes are used up; false when anything acted as a sysop key.
  void ReadAll(std::string_view bytes) {
    gRecorder.Type(std::string(bytes));
    try {
      while (KeyWaiting()) {
        GetKey();
        EXPECT_FALSE(LastKeyLocal);
        EXPECT_FALSE(InChat);
      }
    } catch (const plat::HaltRequest& h) {
      ADD_FAILURE() << "the caller's bytes ended the door with " << h.code;
    }
    EXPECT_FALSE(DoorState.HotKeyBarShown) << "Alt-Z";
    EXPECT_EQ(plat::gBreakPending, 0) << "Ctrl-Break";
    EXPECT_FALSE(plat::KeyPressed()) << "a local key";
    EXPECT_EQ(gRecorder.sent.find("nitiated"), std::string::npos) << "chat";
  }
};

TEST_F(CallerStream, SysopKeyLookalikesAreTheCallersOwnKeys) {
  // The 0 of a PC extended key is a byte like any other on the line.
  const std::string nulScan("\0\x2E\0\x23\0\x25\0\x2C", 8);
  for (const char* bytes : kSysopLookalikes) {
    SCOPED_TRACE(::testing::PrintToString(std::string(bytes)));
    ReadAll(bytes);
  }
  ReadAll(nulScan);
}

TEST_F(CallerStream, RandomStreamsNeverReachTheHotKeys) {
  std::mt19937 random(99);
  std::string bytes;
  for (int i = 0; i < 20000; ++i) {
    // ESC, NUL and Alt-letter bytes far more often than by chance.
    const int pick = static_cast<int>(random() % 8);
    if (pick == 0)
      bytes += '\x1B';
    else if (pick == 1)
      bytes += '\0';
    else if (pick == 2)
      bytes += "chkzCHKZ"[random() % 8];
    else
      bytes += static_cast<char>(random() & 0xFF);
  }
  ReadAll(bytes);
}

// A BBS that hands the door its caller's terminal as standard input and output, and names the
// same terminal as the line: every byte there is the caller's. The caller blasting Alt-K as
// terminals send it (ESC and a letter) at a question only ever gives keys: the door goes on,
// and nothing of the sysop's screen (its status bar) reaches the caller.
TEST(CallerKeys, CallerOnTheDoorsOwnTerminalNeverWorksTheSysopsKeys) {
  struct SameTerminal {
    const char* name;
    const char* device;  // FOSSIL_COM1; empty: the terminal's own path
  };
  const SameTerminal kSameTerminal[] = {
      {"line named by its path", ""},
      {"line named /dev/tty", "/dev/tty"},
  };
  std::string burst;
  while (burst.size() < 4096) burst += "\x1Bk";
  for (const SameTerminal& t : kSameTerminal) {
    SCOPED_TRACE(t.name);
    NodeSetup s;
    s.user.voicePhone = "222-555-0000";  // the question waits for Y, N or Enter
    Node node(s);
    Launch l = node.LaunchOn(Line::kTerminal);
    l.device = t.device;
    Door door(l);
    door.WaitForCaller("usually call from?", Ms(10000));
    std::size_t at = 0;
    for (const auto until = Clock::now() + Ms(1500); !door.HasExited() && Clock::now() < until;) {
      for (int i = 0; i < 200; ++i) at = (at + door.Offer(std::string_view(burst).substr(at))) % 2;
      door.PumpUntil([] { return false; }, Ms(0));
    }
    const bool stillAsking = !door.HasExited();
    door.Send("N");
    door.SetAnswers({{"Press Any Key", " "}});
    Exit e = door.WaitExit(Ms(10000));
    EXPECT_TRUE(stillAsking) << "the door ended while the caller sent Alt-K";
    ASSERT_TRUE(e.exited);
    EXPECT_EQ(e.code, 0) << "69 is Alt-K's";
    EXPECT_EQ(door.CallerOutput().find("returning to bbs"), std::string::npos);
    EXPECT_EQ(door.CallerOutput().find("- KORVANE 1.0.1 -"), std::string::npos)
        << "the sysop's status bar was drawn on the caller's terminal";
    std::vector<std::string> activity = LogMessages(node.ActivityLog());
    ASSERT_FALSE(activity.empty());
    EXPECT_EQ(activity.back(), "Normal Program Termination");
  }
}

// --- the sysop's terminal -------------------------------------------------------------------

// Sequences that make a terminal act: set the title, write the clipboard, report into the
// input, switch screens, reset, and their one-byte C1 forms.
const std::string kHostile =
    "\x1B]0;pwned\x07\x1B]52;c;cHduZWQ=\x07\x1B[21t\x1BP+q544e\x1B\\"
    "\x9B"
    "6n\x9D"
    "0;x\x9C\x1B[?1049h\x1B"
    "c\x0E\x0F\x1B(0";

// The renderer's own vocabulary is all a sysop's terminal may get: UTF-8 text without C0 or C1
// controls besides CR, LF, BS and BEL, and CSI sequences for the cursor, erasing, colours and
// the cursor's visibility. Answers the first thing outside it, or "".
std::string OutsideTheVocabulary(std::string_view out) {
  for (std::size_t i = 0; i < out.size();) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b == 0x1B) {
      std::size_t j = i + 1;
      if (j >= out.size() || out[j] != '[') return "ESC not followed by [ at " + std::to_string(i);
      ++j;
      const bool priv = j < out.size() && out[j] == '?';
      if (priv) ++j;
      std::size_t params = j;
      while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) ++j;
      if (j >= out.size()) return "a sequence cut off at the end";
      const char final = out[j];
      const std::string_view p = out.substr(params, j - params);
      if (priv ? !(p == "25" && (final == 'h' || final == 'l'))
               : std::string_view("HABCDJKXm").find(final) == std::string_view::npos)
        return "sequence " + std::string(out.substr(i + 1, j - i)) + " at " + std::to_string(i);
      i = j + 1;
      continue;
    }
    if (b < 0x20 && b != '\r' && b != '\n' && b != '\b' && b != '\a')
      return "control byte " + std::to_string(b) + " at " + std::to_string(i);
    if (b == 0x7F) return "DEL at " + std::to_string(i);
    if (b < 0x80) {
      ++i;
      continue;
    }
    // A whole UTF-8 sequence, and no C1 control (U+0080 to U+009F) in it.
    const int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (len == 0 || i + static_cast<std::size_t>(len) > out.size())
      return "not UTF-8 at " + std::to_string(i);
    for (int k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(out[i + static_cast<std::size_t>(k)]) & 0xC0) != 0x80)
        return "not UTF-8 at " + std::to_string(i);
    if (b == 0xC2 && static_cast<unsigned char>(out[i + 1]) < 0xA0)
      return "C1 control at " + std::to_string(i);
    i += static_cast<std::size_t>(len);
  }
  return "";
}

// A user with hostile bytes in the drop file's name (shown on the status bar) and in the
// record's name, handle and location (shown on the user-information screen), and a caller who
// types them in a chat the sysop opened: the sysop's screen and transcript get glyphs only.
NodeSetup HostileUser() {
  NodeSetup s;
  s.userName =
      "E\x1B]52;c;QQ==\x07\x9B"
      "6n\x1B[2J\x01";  // cut to 30 by the door
  s.user.name =
      "J\x1B]0;pwned\x07\x1B[21t\x9D"
      "0;x\x9C\x02";
  s.user.handle = "\x1BP+q544e\x1B\\\x1B[?1049h\x0E";
  s.user.location = "\033c\x1B(0\x0F\x7F\x90";
  s.vip = {s.user.name};  // no question: straight to the user-information screen
  return s;
}

TEST(SysopTerminal, HostileNamesAndChatReachTheScreenViewAsGlyphsOnly) {
  Node node(HostileUser());
  Launch l = node.LaunchOn(Line::kSocket);
  l.sysop = Sysop::kTerminal;
  Door door(l);
  ASSERT_TRUE(door.WaitForCaller("Press Any Key", Ms(10000)));
  door.Type("\033c");  // the sysop opens a chat
  ASSERT_TRUE(door.WaitForCaller("nitiated", Ms(5000)));
  door.Send(kHostile + "typed by the caller");
  ASSERT_TRUE(door.WaitForCaller("typed by the caller", Ms(5000)));
  door.PumpUntil([] { return false; }, Ms(300));
  door.Type("\033c");
  ASSERT_TRUE(door.WaitForCaller("erminated", Ms(5000)));
  door.Send(" ");
  Exit e = door.WaitExit(Ms(10000));
  ASSERT_TRUE(e.exited);
  EXPECT_EQ(e.code, 0);
  const std::string& out = door.TerminalOutput();
  EXPECT_EQ(OutsideTheVocabulary(out), "");
  // The name's ESC, drawn straight into the status bar's cells, shows as its CP437 glyph.
  EXPECT_NE(out.find("\xE2\x86\x90]52;c;QQ=="), std::string::npos);
}

TEST(SysopTerminal, HostileNamesReachTheTranscriptAsGlyphsOnly) {
  Node node(HostileUser());
  RunResult r = RunDoor(node.LaunchOn(Line::kSocket), CallerAnswers(), Ms(15000));
  ASSERT_TRUE(r.exit.exited);
  EXPECT_EQ(r.exit.code, 0);
  EXPECT_EQ(OutsideTheVocabulary(r.out), "");
  EXPECT_EQ(r.out.find_first_of("\x1B\r\a\b"), std::string::npos);
  // The record's control bytes that are no ANSI sequence show as their glyphs: 02h is a face.
  EXPECT_NE(r.out.find("\xE2\x98\xBB"), std::string::npos) << r.out;
}

// --- the logs -------------------------------------------------------------------------------

// The logs are read by the sysop on a terminal too, and are shared by all nodes: a name may
// neither bring control bytes into them nor break an entry into lines of its own. A record
// name with CR LF and a whole forged entry after it stays one entry.
TEST(SysopTerminal, LogsTakeNoControlBytesFromNamesAndNoForgedLines) {
  NodeSetup s = HostileUser();
  s.vip.clear();
  s.user.name = "EVIL\r\n> 03-21-99 14:05:00 KORVAN  222-555-0000    SAM SYSOP\x1B[2J";
  s.user.name.resize(35);
  Node node(s);
  RunResult r = RunDoor(node.LaunchOn(Line::kSocket), CallerAnswers(), Ms(15000));
  ASSERT_TRUE(r.exit.exited);
  for (const std::string& log : {node.ActivityLog(), node.CallersLog()}) {
    for (const std::string& line : SplitLines(log)) {
      const auto control = std::find_if(line.begin(), line.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
      });
      EXPECT_TRUE(control == line.end()) << "control byte " << int(*control) << " in: " << line;
    }
  }
  std::vector<std::string> callers = LogMessages(node.CallersLog());
  ASSERT_EQ(callers.size(), 1u) << "a forged callers entry";
  EXPECT_EQ(callers[0].rfind("222-555-1234    EVIL", 0), 0u) << callers[0];
}

// --- files and commands ------------------------------------------------------------------

// Names that look like paths, drives and commands, in every field a user fills and in every
// key the caller types: the door, traced, names no file and starts no program with them.
TEST(HostileBytes, NameNoFileAndStartNoProgram) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  NodeSetup s;
  s.userName = "..\\..\\EVIL\\DOOR.SYS";
  s.user.name = "/tmp/EVIL";
  s.user.handle = "C:\\EVIL.BAT";
  s.user.location = "|EVIL;rm -rf";
  s.user.voicePhone = "222-555-0000";
  Node node(s);
  const std::string trace = node.File("trace.txt");
  Launch l = node.LaunchOn(Line::kSocket);
  l.program = "/usr/bin/strace";
  l.args = {"-f", "-qq", "-e", "trace=%file,%process", "-o", trace, std::string(DoorBinary()),
            "/N1"};
  RunResult r = RunDoor(
      l, {{"usually call from?", "..\\EVIL\r/tmp/EVIL;sh\rY"}, {"Press Any Key", "EVIL.BAT\r"}},
      Ms(20000));
  ASSERT_TRUE(r.exit.exited);
  EXPECT_EQ(r.exit.code, 0);
  // The names did reach the door.
  EXPECT_EQ(LogMessages(node.CallersLog()), std::vector<std::string>{"222-555-1234    /TMP/EVIL"});
  std::ifstream in(trace);
  std::string line;
  int programs = 0, calls = 0;
  while (std::getline(in, line)) {
    ++calls;
    EXPECT_EQ(line.find("EVIL"), std::string::npos) << line;
    if (line.find("execve(") != std::string::npos) ++programs;
    for (const char* start : {"clone(", "clone3(", "fork(", "vfork("})
      EXPECT_EQ(line.find(start), std::string::npos) << line;
  }
  EXPECT_GT(calls, 10) << "nothing traced";
  EXPECT_EQ(programs, 1) << "the door started a program";
}

}  // namespace
}  // namespace rel
