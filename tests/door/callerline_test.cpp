// Which line a call gets from what each BBS of today hands over: its DOOR32.SYS or BBSDEV.DRP
// and what the descriptors really are.
#include "door/callerline.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using plat::FdWhat;
using Outcome = CallerLine::Outcome;

constexpr FdWhat kTty = FdWhat::kTerminal;
constexpr FdWhat kTcp = FdWhat::kTcpSocket;
constexpr FdWhat kPair = FdWhat::kLocalSocket;
constexpr FdWhat kPipe = FdWhat::kPipe;
// Standard input and output of kind kNull are open but carry no caller, while kTty, kPair and
// kPipe there can each be the line. The expectations below turn on that difference.
constexpr FdWhat kNull = FdWhat::kCharDevice;
constexpr FdWhat kClosed = FdWhat::kClosed;

// Standard input and output get the same kind of descriptor, so every case has a matching pair.
// The fields not set here keep what LineFacts gives them until Door32 or Bbsdev fills in its own.
LineFacts Facts(std::uint8_t dropKind, int handle, const char* software, FdWhat handleIs,
                FdWhat stdio) {
  LineFacts f;
  f.dropKind = dropKind;
  f.comPort = 1;
  f.handle = handle;
  f.software = software;
  f.handleIs = handleIs;
  f.stdinIs = f.stdoutIs = stdio;
  return f;
}

// Drop file kind 4 is DOOR32.SYS. The kind argument stands for the file's first line, where 0 is
// local, 1 serial and 2 telnet, and is narrowed to the 8 bits in which the door keeps it.
LineFacts Door32(int kind, int handle, const char* software, FdWhat handleIs, FdWhat stdio) {
  LineFacts f = Facts(4, handle, software, handleIs, stdio);
  f.door32Kind = static_cast<std::uint8_t>(kind);
  return f;
}

// One row per BBS of the table, and its ways of starting a door: the line, and whether telnet
// starts on, is told from the bytes, or is off.
TEST(CallerLine, EachBbsOfTodayGetsItsCallerOnTheRightLine) {
  // A handle of -1 goes with kClosed, as there is no descriptor to look at. The software name
  // matters as much as the descriptors: kind 0 with handle 0 and terminals everywhere gives
  // "stdio,relay" for ENiGMA and plain "stdio" for Mystic. Kind 0 by itself does not make a call
  // local, since a terminal, an open socket or a pty relay behind it still yields a line.
  const struct {
    const char* label;
    LineFacts facts;
    Outcome outcome;
    const char* line;  // LineSettingText of the line, "" when none
  } cases[] = {
      {"Synchronet, stdio door", Door32(0, -1, "Synchronet 3.20", kClosed, kTty), Outcome::kLine,
       "stdio,relay"},
      {"Synchronet, socket door", Door32(2, 7, "Synchronet 3.20", kTcp, kNull), Outcome::kLine,
       "fd:7,relay"},
      {"ENiGMA, stdio", Door32(2, -1, "ENiGMA 1/2 0.0.13", kClosed, kTty), Outcome::kLine,
       "stdio,relay"},
      {"ENiGMA newer, stdio", Door32(0, 0, "ENiGMA 1/2 0.5.0", kTty, kTty), Outcome::kLine,
       "stdio,relay"},
      {"WWIV, raw socket in the child", Door32(0, 9, "WWIV 5.9", kTcp, kNull), Outcome::kLine,
       "fd:9"},
      {"WWIV, pty relay (socket closed)", Door32(0, 9, "WWIV 5.9", kClosed, kTty), Outcome::kLine,
       "stdio"},
      {"Talisman, pty relay, socket still open", Door32(0, 8, "Talisman v0.50", kTcp, kTty),
       Outcome::kLine, "stdio"},
      {"Mystic on Unix", Door32(2, 0, "Mystic 1.12 A48", kTty, kTty), Outcome::kLine, "stdio"},
      {"Mystic, local", Door32(0, 0, "Mystic 1.12 A48", kTty, kTty), Outcome::kLine, "stdio"},
      {"MBSE, COM port number on line 2", Door32(1, 1, "MBSE BBS v1.1.0", kTty, kTty),
       Outcome::kLine, "stdio"},
      {"MBSE, COM port 3 not open", Door32(1, 3, "MBSE BBS v1.1.0", kClosed, kTty), Outcome::kLine,
       "stdio"},
      {"a relay's socket pair on stdio", Door32(2, -1, "Test BBS", kClosed, kPair), Outcome::kLine,
       "stdio"},
      {"a relay's pipes on stdio", Door32(2, -1, "Test BBS", kClosed, kPipe), Outcome::kLine,
       "stdio"},
      {"a serial port the BBS holds", Door32(1, 6, "Test BBS", kTty, kNull), Outcome::kLine,
       "fd:6"},
      // Local only where nobody could be on a line: standard input/output is no line.
      {"kind 0, nothing on stdio", Door32(0, -1, "Test BBS", kClosed, kNull), Outcome::kLocal, ""},
      {"kind 0, closed descriptor, nothing on stdio", Door32(0, 9, "Test BBS", kClosed, kNull),
       Outcome::kLocal, ""},
      // Refused: what the BBS names is no line.
      {"kind 2, descriptor not open", Door32(2, 9, "Test BBS", kClosed, kTty), Outcome::kRefused,
       ""},
      {"kind 2, a regular file", Door32(2, 9, "Test BBS", FdWhat::kRegularFile, kTty),
       Outcome::kRefused, ""},
      {"kind 0, a regular file", Door32(0, 9, "Test BBS", FdWhat::kRegularFile, kTty),
       Outcome::kRefused, ""},
      {"kind 2, a listening socket", Door32(2, 9, "Test BBS", FdWhat::kListeningSocket, kTty),
       Outcome::kRefused, ""},
      {"kind 2, stdio only /dev/null", Door32(2, -1, "Test BBS", kClosed, kNull), Outcome::kRefused,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const CallerLine got = DecideCallerLine(c.facts);
    // EXPECT lets the row go on after a mismatch, and got.why then shows the reason the decision
    // gave.
    EXPECT_EQ(got.outcome, c.outcome) << got.why;
    // Only a kLine outcome has a line to compare, so the "" in the other rows is never looked at.
    if (c.outcome == Outcome::kLine) {
      EXPECT_EQ(plat::LineSettingText(got.line), c.line) << got.why;
    }
    // A reason is due for every outcome, a successful one included.
    EXPECT_FALSE(got.why.empty());
    // A refusal has to name the descriptor and what it turned out to be. Handles up to 2 are
    // exempt: the row with -1 and /dev/null is refused for its stdio, so there is no number to
    // name, while the rows with 9 must say "descriptor 9".
    if (c.outcome == Outcome::kRefused && c.facts.handle > 2) {
      EXPECT_NE(got.why.find("descriptor " + std::to_string(c.facts.handle)), std::string::npos)
          << got.why;
      EXPECT_NE(got.why.find(plat::FdWhatText(c.facts.handleIs)), std::string::npos) << got.why;
    }
  }
}

// Kind 5 is BBSDEV.DRP. The software is ENiGMA in every row, which is why each expected line
// carries "relay" whatever the channel.
LineFacts Bbsdev(const char* channel, int handle, const char* charset, FdWhat handleIs,
                 FdWhat stdio) {
  LineFacts f = Facts(5, handle, "ENiGMA 1/2 0.6.0", handleIs, stdio);
  f.channel = channel;
  f.charset = charset;
  return f;
}

// The channel names the line and the character set picks CP437 or UTF-8 for the call.
TEST(CallerLine, BbsdevChannelAndCharacterSet) {
  // STDIO takes the line from standard input and output even though the handle is 0 and closed.
  // LOCAL stays local with a terminal there, unlike kind 0 of DOOR32.SYS. A character set that is
  // not known does not refuse the call; it only falls back to CP437.
  const struct {
    const char* label;
    LineFacts facts;
    Outcome outcome;
    const char* line;
    const char* unknown;
  } cases[] = {
      {"socket, UTF-8", Bbsdev("SOCKET", 5, "UTF-8", kTcp, kNull), Outcome::kLine,
       "fd:5,relay,utf8", ""},
      {"socket, utf8 in lower case", Bbsdev("SOCKET", 5, "utf-8", kTcp, kNull), Outcome::kLine,
       "fd:5,relay,utf8", ""},
      {"stdio, IBM437", Bbsdev("STDIO", 0, "IBM437", kClosed, kTty), Outcome::kLine,
       "stdio,relay,cp437", ""},
      {"serial, CP437", Bbsdev("SERIAL", 6, "CP437", kTty, kNull), Outcome::kLine,
       "fd:6,relay,cp437", ""},
      {"an unknown set: CP437 and a warning", Bbsdev("STDIO", 0, "windows-1252", kClosed, kTty),
       Outcome::kLine, "stdio,relay,cp437", "windows-1252"},
      {"local", Bbsdev("LOCAL", 0, "UTF-8", kClosed, kTty), Outcome::kLocal, "", ""},
      {"fossil: the driver's own COM port", Bbsdev("FOSSIL", 1, "IBM437", kClosed, kTty),
       Outcome::kPort, "", ""},
      {"uart is not on this machine", Bbsdev("UART", 0, "IBM437", kClosed, kTty), Outcome::kRefused,
       "", ""},
      {"socket that is a pipe", Bbsdev("SOCKET", 5, "IBM437", kPipe, kTty), Outcome::kRefused, "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const CallerLine got = DecideCallerLine(c.facts);
    EXPECT_EQ(got.outcome, c.outcome) << got.why;
    if (c.outcome == Outcome::kLine) {
      EXPECT_EQ(plat::LineSettingText(got.line), c.line) << got.why;
    }
    // Checked for every outcome: the name comes back as the file spelled it when it is not known,
    // and empty otherwise, so "utf-8" in lower case must not be reported.
    EXPECT_EQ(got.unknownCharset, c.unknown);
  }
}

}  // namespace
