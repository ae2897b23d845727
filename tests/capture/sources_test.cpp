// The readers of the other sources: mgetty's arguments, the Network Caller ID server's lines,
// what a reported number means, and which node a line is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/capture/caller_id.h"
#include "tools/capture/mgetty_args.h"
#include "tools/capture/ncid_lines.h"
#include "tools/capture/node_map.h"

namespace {

using capture::CallerIdCall;
using capture::NumberKind;

// Puts the five fields of a call into one string, so that a single comparison covers them and a
// failure prints the whole call. An empty field leaves two bars side by side, as in
// "ttyS0|none|||".
std::string Describe(const CallerIdCall& c) {
  return c.line + "|" + c.number + "|" + c.name + "|" + c.date + "|" + c.time;
}

struct NumberCase {
  const char* reported;
  NumberKind kind;
  const char* value;  // after "NMBR = "
};

// A number is reduced to its digits: blanks, brackets, dashes, dots and one leading plus fall
// away, so "+44 20 7946 0958" gives 442079460958. Fifteen digits pass and sixteen do not. The
// words are matched whole and without regard to case, so "p" is private but "PRIVATE CALLER" is
// not.
TEST(CallerNumber, ReportedNumbersMeanWhatTheDoorIsToSee) {
  const NumberCase cases[] = {
      {"5551234", NumberKind::kNumber, "5551234"},
      {" 5551234\t", NumberKind::kNumber, "5551234"},
      {"+44 20 7946 0958", NumberKind::kNumber, "442079460958"},
      {"(555) 123-4567", NumberKind::kNumber, "5551234567"},
      {"555.123.4567", NumberKind::kNumber, "5551234567"},
      {"123456789012345", NumberKind::kNumber, "123456789012345"},
      {"1234567890123456", NumberKind::kNone, ""},
      {"++5551234", NumberKind::kNone, ""},
      {"555+1234", NumberKind::kNone, ""},
      {"+", NumberKind::kNone, ""},
      {"--", NumberKind::kNone, ""},
      {"P", NumberKind::kPrivate, "P"},
      {"p", NumberKind::kPrivate, "P"},
      {"PRIVATE", NumberKind::kPrivate, "P"},
      {"Anonymous", NumberKind::kPrivate, "P"},
      {"WITHHELD", NumberKind::kPrivate, "P"},
      {"O", NumberKind::kOutOfArea, "O"},
      {"OUT-OF-AREA", NumberKind::kOutOfArea, "O"},
      {"OUT_OF_AREA", NumberKind::kOutOfArea, "O"},
      {"Out of area", NumberKind::kOutOfArea, "O"},
      {"UNAVAILABLE", NumberKind::kOutOfArea, "O"},
      {"NO-NUMBER", NumberKind::kOutOfArea, "O"},
      {"none", NumberKind::kNone, ""},
      {"-", NumberKind::kNone, ""},
      {"", NumberKind::kNone, ""},
      {"PRIVATE CALLER", NumberKind::kNone, ""},
      {"555\x1b[2J", NumberKind::kNone, ""},
      {"555=1234", NumberKind::kNone, ""},
      // A report longer than any field is not read by its first part.
      {"5551234                                                          x", NumberKind::kNone, ""},
  };
  for (const NumberCase& c : cases) {
    const capture::CallerNumber n = capture::ReadCallerNumber(c.reported);
    EXPECT_EQ(n.kind, c.kind) << c.reported;
    EXPECT_EQ(capture::NumberValue(n), c.value) << c.reported;
    // A report that was there but is not understood is named as such.
    const bool unread = c.kind == NumberKind::kNone && std::string_view(c.reported) != "none" &&
                        std::string_view(c.reported) != "-" && *c.reported;
    // "none", "-" and an empty report give kNone too, but they say that there is no number and
    // must not raise a problem. "555=1234" gives the same kind and must raise one.
    EXPECT_EQ(!n.problem.empty(), unread) << c.reported;
  }
}

struct MgettyCase {
  // The views in the tables point at string literals, which outlive the test.
  std::vector<std::string_view> args;
  const char* call;  // line|number|name|date|time
};

// Five arguments occur in both forms, so the count alone cannot tell them apart: "JOHN DOE", "0",
// "" gives the name JOHN DOE, while "JOHN", "Q", "DOE" gives JOHN Q DOE. In the fifth row the
// called number 56789 must not replace the caller's 12345. Date and time stay empty because the
// arguments carry neither.
TEST(MgettyArgs, WhatMgettyPassesIsRead) {
  const MgettyCase cases[] = {
      // mgetty 1.2.1: tty, number, name, distinctive-ring number, called number.
      {{"ttyS0", "5551234", "JOHN DOE", "0", ""}, "ttyS0|5551234|JOHN DOE||"},
      {{"ttyS0", "none", "", "0", ""}, "ttyS0|none|||"},
      {{"ttyS1", "P", "", "0", ""}, "ttyS1|P|||"},
      {{"ttyS0", "O", "", "0", ""}, "ttyS0|O|||"},
      {{"ttyS3", "12345", "", "0", "56789"}, "ttyS3|12345|||"},
      // The way mgetty's manual writes it, and a script's own calls.
      {{"/dev/ttyS0", "5551234"}, "ttyS0|5551234|||"},
      {{"ttyS0", "5551234", "JOHN", "Q", "DOE"}, "ttyS0|5551234|JOHN Q DOE||"},
      {{"ttyS0", "5551234", "JOHN", "DOE"}, "ttyS0|5551234|JOHN DOE||"},
  };
  for (const MgettyCase& c : cases) {
    CallerIdCall call;
    std::string error;
    ASSERT_TRUE(capture::ReadMgettyArgs(c.args, call, error)) << c.call;
    EXPECT_EQ(Describe(call), c.call);
  }
  CallerIdCall call;
  std::string error;
  EXPECT_FALSE(capture::ReadMgettyArgs({"ttyS0"}, call, error));
  EXPECT_EQ(error, "mgetty passes the tty and the number (and the name); got 1 argument");
  const std::string longName(500, 'N');
  ASSERT_TRUE(
      capture::ReadMgettyArgs({"ttyS0", std::string(500, '5'), longName, "0", ""}, call, error));
  // The number may keep one character more than the name. That extra character shows that the
  // report was too long, so its first part is not taken for the whole number.
  EXPECT_EQ(call.number.size(), capture::kMaxField + 1);
  EXPECT_EQ(call.name.size(), capture::kMaxField);
}

struct NcidCase {
  const char* line;
  capture::NcidLineKind kind;
  // In the order of Describe, and compared for kCall rows only; the "-||||" of the other rows is
  // not looked at.
  const char* call;
};

// A call has "CID:" in capitals at the very start; a leading blank, small letters or another label
// in front makes the line kOther. The values are found by their tags and not by position. A
// missing or empty LINE gives "-", and the date loses its year: 12212026 becomes 1221. A bad date
// does not spoil the rest, so the last row keeps its time.
TEST(NcidLines, OnlyCidLinesAreCalls) {
  using K = capture::NcidLineKind;
  const NcidCase cases[] = {
      {"200 NCID Server:  ncidd (NCID) 1.11", K::kGreeting, "-||||"},
      {"300 End of connection startup", K::kStartupDone, "-||||"},
      {"CID: *DATE*12212026*TIME*2346*LINE*1*NMBR*5551234*MESG*NONE*NAME*JOHN DOE*", K::kCall,
       "1|5551234|JOHN DOE|1221|2346"},
      {"CID: *DATE*01022026*TIME*0304*LINE*POTS*NMBR*PRIVATE*MESG*NONE*NAME*NO NAME*", K::kCall,
       "POTS|PRIVATE|NO NAME|0102|0304"},
      {"CID: *DATE*01022026*TIME*0304*LINE*2*NMBR*OUT-OF-AREA*MESG*NONE*NAME*-*", K::kCall,
       "2|OUT-OF-AREA|-|0102|0304"},
      // Fields in another order, without a line label, the last "*" missing.
      {"CID: *NMBR*5551234*NAME*X*DATE*12212026*TIME*2346", K::kCall, "-|5551234|X|1221|2346"},
      {"CID:*LINE**NMBR*5551234*", K::kCall, "-|5551234|||"},
      // The call log replayed at connect and the other lines are no calls.
      {"CIDLOG: *DATE*12202026*TIME*1000*LINE*1*NMBR*5550000*MESG*NONE*NAME*OLD*", K::kOther,
       "-||||"},
      {"CIDINFO: *LINE*1*RING*2*TIME*23:46:10*", K::kOther, "-||||"},
      {"HUP: *DATE*12212026*TIME*2346*LINE*1*NMBR*5551234*MESG*NONE*NAME*X*", K::kOther, "-||||"},
      {"MSG: CID: *NMBR*5551234*", K::kOther, "-||||"},
      {" CID: *NMBR*5551234*", K::kOther, "-||||"},
      {"cid: *NMBR*5551234*", K::kOther, "-||||"},
      // A date that is not MMDDYYYY is dropped (the clock stands in for it).
      {"CID: *DATE*1221*TIME*2346*LINE*1*NMBR*5551234*", K::kCall, "1|5551234|||2346"},
  };
  for (const NcidCase& c : cases) {
    const capture::NcidLine l = capture::ReadNcidLine(c.line);
    EXPECT_EQ(l.kind, c.kind) << c.line;
    if (c.kind == K::kCall) {
      EXPECT_EQ(Describe(l.call), c.call) << c.line;
    }
  }
  // Values of 300 characters are cut to the same limits as mgetty's: the line at kMaxField, the
  // number one character later.
  const capture::NcidLine big = capture::ReadNcidLine("CID: *LINE*" + std::string(300, 'L') +
                                                      "*NMBR*" + std::string(300, '5') + "*");
  EXPECT_EQ(big.call.line.size(), capture::kMaxField);
  EXPECT_EQ(big.call.number.size(), capture::kMaxField + 1);
}

// An address without a port gets 3333. An IPv6 host loses its brackets, and "::1" without them is
// a host as a whole, not split at its last colon. A port must be a plain number from 1 to 65535,
// and an empty host is refused.
TEST(NcidLines, ServerAddresses) {
  struct Case {
    const char* address;
    bool ok;
    const char* host;
    const char* port;
  };
  const Case cases[] = {
      {"localhost", true, "localhost", "3333"},
      {"127.0.0.1:3334", true, "127.0.0.1", "3334"},
      {"[::1]:3335", true, "::1", "3335"},
      {"[::1]", true, "::1", "3333"},
      {"::1", true, "::1", "3333"},
      {"ncid.lan:65535", true, "ncid.lan", "65535"},
      {"host:", false, "", ""},
      {"host:0", false, "", ""},
      {"host:65536", false, "", ""},
      {"host:33x", false, "", ""},
      {":3333", false, "", ""},
      {"[::1", false, "", ""},
      {"[::1]x", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string host, port, error;
    EXPECT_EQ(capture::SplitHostPort(c.address, host, port, error), c.ok) << c.address;
    // After a refusal the test asks nothing of host and port.
    if (!c.ok) continue;
    EXPECT_EQ(host, c.host) << c.address;
    EXPECT_EQ(port, c.port) << c.address;
  }
}

TEST(NodeMap, LinesMapToNodes) {
  capture::NodeMap map;
  std::string error;
  // The map grows from call to call and the lookups below depend on that order: ttyS0 is given 1
  // here and 4 by the lines further down.
  ASSERT_TRUE(capture::AddMapping(map, "ttyS0=1", error));
  ASSERT_TRUE(capture::AddMapping(map, "/dev/ttyS1=2", error));
  ASSERT_TRUE(capture::AddMapping(map, "a=b=255", error));  // the line is all before the last =
  // Remarks and empty lines are passed over, and the blanks around the name and the node as well
  // as the carriage returns are dropped.
  ASSERT_TRUE(capture::AddMappingLines(map,
                                       "# the BBS's lines\r\n"
                                       "\n"
                                       "  POTS = 3  \r\n"
                                       "ttyS0=4\n",
                                       error))
      << error;
  EXPECT_EQ(capture::NodeFor(map, "ttyS0"), 4);  // the later entry wins
  EXPECT_EQ(capture::NodeFor(map, "ttyS1"), 2);
  // The /dev/ prefix makes no difference, neither in the entry nor in the lookup.
  EXPECT_EQ(capture::NodeFor(map, "/dev/ttyS1"), 2);
  EXPECT_EQ(capture::NodeFor(map, "POTS"), 3);
  EXPECT_EQ(capture::NodeFor(map, "a=b"), 255);
  // Names are compared with their case. 0 means that the line has no entry, which cannot be
  // mistaken for a node because nodes start at 1.
  EXPECT_EQ(capture::NodeFor(map, "pots"), 0);
  EXPECT_EQ(capture::NodeFor(map, "ttyS2"), 0);
  EXPECT_EQ(capture::NodeFor(map, ""), 0);

  // "ttyS0=0001" is refused even though its digits amount to 1, a node in range.
  for (const char* bad :
       {"ttyS0", "ttyS0=", "=1", "ttyS0=0", "ttyS0=256", "ttyS0=1x", "ttyS0=-1", "ttyS0=0001"}) {
    EXPECT_FALSE(capture::AddMapping(map, bad, error)) << bad;
  }
  EXPECT_FALSE(capture::AddMappingLines(map, "ttyS0=1\n\nttyS1=x\n", error));
  EXPECT_EQ(error, "line 3: not LINE=NODE with a node from 1 to 255: ttyS1=x");
}

}  // namespace
