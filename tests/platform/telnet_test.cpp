#include "platform/fossil/telnet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"

namespace {

using plat::TelnetOption;
using plat::TelnetState;

// What the door and the line get from one read.
struct Result {
  std::string data;
  std::string replies;
};

// Feeds one read as a driver would: whatever the replies buffer cannot hold is sent and the
// rest of the read goes on.
Result Feed(TelnetState& t, std::string_view wire) {
  Result r;
  std::string out(wire.size(), '\0');
  plat::TelnetReplies replies;
  std::size_t used = 0;
  while (used < wire.size()) {
    std::size_t got = 0;
    used += plat::TelnetReceive(t, reinterpret_cast<const std::uint8_t*>(wire.data()) + used,
                                wire.size() - used, reinterpret_cast<std::uint8_t*>(out.data()),
                                got, replies);
    r.data.append(out.data(), got);
    r.replies.append(reinterpret_cast<const char*>(replies.bytes), replies.len);
    replies.len = 0;
  }
  return r;
}

constexpr int IAC = 0xFF, DONT = 0xFE, DO = 0xFD, WONT = 0xFC, WILL = 0xFB, SB = 0xFA, SE = 0xF0;
constexpr int ECHO = 1, SGA = 3, BINARY = 0, TTYPE = 24, NAWS = 31, LINEMODE = 34, TM = 6;

const std::string kSendTtype = Bytes({IAC, SB, TTYPE, 1, IAC, SE});

struct CommandCase {
  const char* name;
  std::string wire;
  std::string replies;  // from a line whose options a BBS may have set up before
};

class TelnetCommands : public ::testing::TestWithParam<CommandCase> {};

// Every command is taken out of the keys, wherever it stands, and answered as a server that
// echoes, suppresses go-ahead and sends 8 bits would answer it.
TEST_P(TelnetCommands, AreTakenOutAndAnswered) {
  const CommandCase& c = GetParam();
  TelnetState t;
  Result r = Feed(t, "a" + c.wire + "b");
  EXPECT_EQ(Hex(r.data), Hex("ab"));
  EXPECT_EQ(Hex(r.replies), Hex(c.replies));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, TelnetCommands,
    ::testing::Values(
        CommandCase{"DoEcho", Bytes({IAC, DO, ECHO}), Bytes({IAC, WILL, ECHO})},
        CommandCase{"DoSga", Bytes({IAC, DO, SGA}), Bytes({IAC, WILL, SGA})},
        CommandCase{"DoBinary", Bytes({IAC, DO, BINARY}), Bytes({IAC, WILL, BINARY})},
        CommandCase{"DoNaws", Bytes({IAC, DO, NAWS}), Bytes({IAC, WONT, NAWS})},
        CommandCase{"DoTimingMark", Bytes({IAC, DO, TM}), Bytes({IAC, WONT, TM})},
        CommandCase{"DoUnknown", Bytes({IAC, DO, 200}), Bytes({IAC, WONT, 200})},
        CommandCase{"DontEcho", Bytes({IAC, DONT, ECHO}), Bytes({IAC, WONT, ECHO})},
        CommandCase{"DontUnknown", Bytes({IAC, DONT, 200}), Bytes({IAC, WONT, 200})},
        CommandCase{"WillSga", Bytes({IAC, WILL, SGA}), Bytes({IAC, DO, SGA})},
        CommandCase{"WillBinary", Bytes({IAC, WILL, BINARY}), Bytes({IAC, DO, BINARY})},
        CommandCase{"WillNaws", Bytes({IAC, WILL, NAWS}), Bytes({IAC, DO, NAWS})},
        CommandCase{"WillTtype", Bytes({IAC, WILL, TTYPE}), Bytes({IAC, DO, TTYPE}) + kSendTtype},
        CommandCase{"WillEcho", Bytes({IAC, WILL, ECHO}), Bytes({IAC, DONT, ECHO})},
        CommandCase{"WillLinemode", Bytes({IAC, WILL, LINEMODE}), Bytes({IAC, DONT, LINEMODE})},
        CommandCase{"WontSga", Bytes({IAC, WONT, SGA}), Bytes({IAC, DONT, SGA})},
        CommandCase{"WontUnknown", Bytes({IAC, WONT, 200}), Bytes({IAC, DONT, 200})},
        // What Debian's telnet sent to a door behind a listener that negotiated nothing.
        CommandCase{"ClientInLineMode",
                    Bytes({IAC, DONT, SGA, IAC, WILL, LINEMODE, IAC, DONT, ECHO}),
                    Bytes({IAC, WONT, SGA, IAC, DONT, LINEMODE, IAC, WONT, ECHO})},
        CommandCase{"Nop", Bytes({IAC, 0xF1}), ""}, CommandCase{"DataMark", Bytes({IAC, 0xF2}), ""},
        CommandCase{"Break", Bytes({IAC, 0xF3}), ""},
        CommandCase{"InterruptProcess", Bytes({IAC, 0xF4}), ""},
        CommandCase{"AbortOutput", Bytes({IAC, 0xF5}), ""},
        CommandCase{"AreYouThere", Bytes({IAC, 0xF6}), ""},
        CommandCase{"EraseCharacter", Bytes({IAC, 0xF7}), ""},
        CommandCase{"EraseLine", Bytes({IAC, 0xF8}), ""},
        CommandCase{"GoAhead", Bytes({IAC, 0xF9}), ""},
        CommandCase{"StraySe", Bytes({IAC, SE}), ""},
        CommandCase{"EndOfRecord", Bytes({IAC, 0xEF}), ""},
        CommandCase{"NoCommandAtAll", Bytes({IAC, 'N'}), ""},
        CommandCase{"EmptySubnegotiation", Bytes({IAC, SB, IAC, SE}), ""},
        CommandCase{"WindowSize", Bytes({IAC, SB, NAWS, 0, 78, 0, 24, IAC, SE}), ""},
        CommandCase{"UnknownSubnegotiation", Bytes({IAC, SB, 200, 'x', 'y', IAC, SE}), ""},
        CommandCase{"LongSubnegotiation",
                    Bytes({IAC, SB, TTYPE, 0}) + std::string(100000, 'N') + Bytes({IAC, SE}), ""}),
    [](const auto& c) { return std::string(c.param.name); });

// A 78-column window's report holds 4Eh, an "N": it must never answer a question.
TEST(TelnetReports, WindowSizeAndTerminalTypeAreKept) {
  TelnetState t;
  Result r = Feed(t, Bytes({IAC, SB, NAWS, 0, 78, 0, 24, IAC, SE}) + "1" +
                         Bytes({IAC, SB, TTYPE, 0}) + "XTERM-256COLOR" + Bytes({IAC, SE}));
  EXPECT_EQ(r.data, "1");
  EXPECT_EQ(t.width, 78);
  EXPECT_EQ(t.height, 24);
  EXPECT_STREQ(t.terminalType, "XTERM-256COLOR");
  // 255 columns travel as IAC IAC inside the subnegotiation; 300 rows as two bytes.
  Feed(t, Bytes({IAC, SB, NAWS, 0, IAC, IAC, 1, 44, IAC, SE}));
  EXPECT_EQ(t.width, 255);
  EXPECT_EQ(t.height, 300);
}

TEST(TelnetReports, BadReportsChangeNothing) {
  const std::string kept[] = {
      Bytes({IAC, SB, NAWS, 0, 80, 0, IAC, SE}),                             // three bytes
      Bytes({IAC, SB, NAWS, 0, 80, 0, 25, 0, IAC, SE}),                      // five
      Bytes({IAC, SB, TTYPE, 1, IAC, SE}),                                   // SEND is no report
      Bytes({IAC, SB, TTYPE, 0, IAC, SE}),                                   // no name
      Bytes({IAC, SB, TTYPE, 0, 'V', 'T', 0x1B, IAC, SE}),                   // not printable
      Bytes({IAC, SB, TTYPE, 0, 'A', ' ', 'B', IAC, SE}),                    //
      Bytes({IAC, SB, TTYPE, 0}) + std::string(41, 'A') + Bytes({IAC, SE}),  // too long
      Bytes({IAC, SB, NAWS}) + std::string(68, '\x01') + Bytes({IAC, SE}),   // longer than kept
      Bytes({IAC, SB, NAWS, 0, 1, 0, 1, IAC, WILL, SGA}),                    // no SE: dropped
  };
  for (const std::string& wire : kept) {
    TelnetState t;
    Feed(t, Bytes({IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE, IAC, SB, TTYPE, 0, 'A', 'N', 'S', 'I', IAC,
                   SE}));
    Result r = Feed(t, wire + "k");
    EXPECT_EQ(r.data, "k") << Hex(wire);
    EXPECT_EQ(t.width, 80) << Hex(wire);
    EXPECT_EQ(t.height, 25) << Hex(wire);
    EXPECT_STREQ(t.terminalType, "ANSI") << Hex(wire);
    EXPECT_LE(t.sbLen, plat::kTelnetSbKeep);
  }
  TelnetState t;
  Feed(t, Bytes({IAC, SB, TTYPE, 0}) + std::string(40, 'A') + Bytes({IAC, SE}));
  EXPECT_EQ(std::string(t.terminalType), std::string(40, 'A')) << "forty characters are kept";
}

// A subnegotiation without its SE ends at the next command, which is acted on: the line
// cannot be made deaf to every key by one lost byte.
TEST(TelnetReports, ASubnegotiationWithoutItsEndGivesWayToTheNextCommand) {
  TelnetState t;
  Result r = Feed(t, Bytes({IAC, SB, NAWS, 0, 80, 0, 25, IAC, DO, ECHO}) + "y" +
                         Bytes({IAC, SB, 200, 'q', IAC, IAC, 'r', IAC, IAC}) + "z" +
                         Bytes({IAC, SE}) + "!");
  EXPECT_EQ(r.data, "y!") << "the IAC IAC, the z and the rest were part of the subnegotiation";
  EXPECT_EQ(Hex(r.replies), Hex(Bytes({IAC, WILL, ECHO})));
  EXPECT_EQ(t.width, 0);
}

// The reads of a line cut anywhere: in a command, a subnegotiation, between IAC and IAC.
TEST(TelnetSplits, EveryCutGivesTheSameKeysReportsAndReplies) {
  const std::string wire = "x" + Bytes({IAC, SB, NAWS, 0, IAC, IAC, 0, 50, IAC, SE}) + "y" +
                           Bytes({IAC, SB, TTYPE, 0, 'V', 'T', '1', '0', '0', IAC, SE}) + "z" +
                           Bytes({IAC, IAC, IAC, WILL, NAWS, IAC, 0xF1, '\r', 0, '\r', '\n'}) +
                           Bytes({'\r', IAC, DO, ECHO, '\n', IAC, SB, 7, IAC, IAC, IAC, SE}) + ".";
  TelnetState whole;
  const Result expected = Feed(whole, wire);
  ASSERT_EQ(Hex(expected.data), Hex("xyz\xFF\r\r\r."));
  ASSERT_EQ(Hex(expected.replies), Hex(Bytes({IAC, DO, NAWS, IAC, WILL, ECHO})));
  ASSERT_EQ(whole.width, 255);
  ASSERT_EQ(whole.height, 50);
  ASSERT_STREQ(whole.terminalType, "VT100");
  for (std::size_t cut1 = 0; cut1 <= wire.size(); ++cut1) {
    for (std::size_t cut2 = cut1; cut2 <= wire.size(); ++cut2) {
      TelnetState t;
      Result r = Feed(t, wire.substr(0, cut1));
      Result r2 = Feed(t, wire.substr(cut1, cut2 - cut1));
      Result r3 = Feed(t, wire.substr(cut2));
      const std::string where = "cut at " + std::to_string(cut1) + ", " + std::to_string(cut2);
      ASSERT_EQ(Hex(r.data + r2.data + r3.data), Hex(expected.data)) << where;
      ASSERT_EQ(Hex(r.replies + r2.replies + r3.replies), Hex(expected.replies)) << where;
      ASSERT_EQ(t.width, 255) << where;
      ASSERT_EQ(t.height, 50) << where;
      ASSERT_STREQ(t.terminalType, "VT100") << where;
    }
  }
}

TEST(TelnetData, CarriageReturnsAcrossReads) {
  struct Case {
    std::vector<std::string> reads;
    std::string data;
  } cases[] = {
      {{"a\r", std::string("\0b", 2)}, "a\rb"},                  // CR NUL is CR
      {{"a\r", "\nb"}, "a\rb"},                                  // CR LF is CR
      {{"a\r", "b"}, "a\rb"},                                    // a lone CR stays
      {{"\r"}, "\r"},                                            // and is a key at once
      {{"\r\r\n\r", std::string("\0", 1)}, "\r\r\r"},            //
      {{"\r", std::string("\0\0", 2)}, std::string("\r\0", 2)},  // one NUL belongs to CR
      {{"\r", "\n\n"}, "\r\n"},                                  // one LF belongs to CR
      {{"\n", std::string("\0", 1)}, std::string("\n\0", 2)},    // LF and NUL alone are keys
      {{"\r", Bytes({IAC, 0xF1}), "\n"}, "\r"},                  // commands between do not count
      {{"\r" + Bytes({IAC, SB, NAWS, 0, 80, 0, 25, IAC}), Bytes({SE, 0})}, "\r"},
      {{"\r", Bytes({IAC, IAC}), "\n"}, "\r\xFF\n"},  // FFh is data
  };
  for (const Case& c : cases) {
    TelnetState t;
    std::string data;
    for (const std::string& read : c.reads) data += Feed(t, read).data;
    EXPECT_EQ(Hex(data), Hex(c.data)) << Hex(c.reads[0]);
  }
}

TEST(TelnetData, IacIacIsOneFFh) {
  TelnetState t;
  EXPECT_EQ(Hex(Feed(t, Bytes({IAC, IAC, 'a', IAC, IAC, IAC, IAC})).data), Hex("\xFF"
                                                                               "a\xFF\xFF"));
  Result r = Feed(t, Bytes({IAC}));
  EXPECT_EQ(r.data, "");
  EXPECT_EQ(Hex(Feed(t, Bytes({IAC})).data), Hex("\xFF")) << "an IAC IAC split between reads";
}

TEST(TelnetOutput, FFhGoesDoubled) {
  struct Case {
    std::string data;
    std::string wire;
  } cases[] = {
      {"plain\r\x1b[1m", "plain\r\x1b[1m"},
      {"\xFF", Bytes({IAC, IAC})},
      {"a\xFF"
       "b\xFF\xFF",
       "a" + Bytes({IAC, IAC}) + "b" + Bytes({IAC, IAC, IAC, IAC})},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string out(2 * c.data.size(), '\0');
    const std::size_t n =
        plat::TelnetEscapeOutput(reinterpret_cast<const std::uint8_t*>(c.data.data()),
                                 c.data.size(), reinterpret_cast<std::uint8_t*>(out.data()));
    EXPECT_EQ(Hex(out.substr(0, n)), Hex(c.wire));
    // What goes out comes back as it was.
    TelnetState t;
    EXPECT_EQ(Hex(Feed(t, out.substr(0, n)).data), Hex(c.data));
  }
}

// A flood of requests is answered in full however little room the replies have.
TEST(TelnetReplies, AFloodIsAnsweredWholeAcrossFullBuffers) {
  std::string wire, answers, data;
  for (int i = 0; i < 500; ++i) {
    wire += Bytes({IAC, WILL, 100 + i % 100}) + static_cast<char>('a' + i % 26);
    answers += Bytes({IAC, DONT, 100 + i % 100});
    data += static_cast<char>('a' + i % 26);
  }
  TelnetState t;
  Result r = Feed(t, wire);
  EXPECT_EQ(r.data, data);
  EXPECT_EQ(Hex(r.replies), Hex(answers)) << "a refused option is refused every time";
  // With the replies full, nothing of the read is taken until they are sent.
  plat::TelnetReplies full;
  full.len = plat::kTelnetRepliesRoom;
  std::uint8_t out[8];
  std::size_t got = 99;
  const std::string next = Bytes({IAC, DO, ECHO});
  EXPECT_EQ(plat::TelnetReceive(t, reinterpret_cast<const std::uint8_t*>(next.data()), next.size(),
                                out, got, full),
            2u);
  EXPECT_EQ(got, 0u);
}

// --- a line that negotiates itself ---------------------------------------------------------

std::string Opening(TelnetState& t) {
  plat::TelnetReplies replies;
  plat::TelnetOpening(t, replies);
  return std::string(reinterpret_cast<const char*>(replies.bytes), replies.len);
}

TEST(TelnetNegotiation, TheOpeningAndAClientThatAgrees) {
  TelnetState t;
  EXPECT_EQ(Hex(Opening(t)),
            Hex(Bytes({IAC, WILL, ECHO, IAC,    WILL, SGA, IAC,  WILL, BINARY, IAC,  DO,
                       SGA, IAC,  DO,   BINARY, IAC,  DO,  NAWS, IAC,  DO,     TTYPE})));
  // The answers of a client that agrees to everything, as Debian's telnet gives them.
  Result r = Feed(t, Bytes({IAC,  DO,  ECHO, IAC,  DO,     SGA, IAC,  DO,   BINARY, IAC,
                            WILL, SGA, IAC,  WILL, BINARY, IAC, WILL, NAWS, IAC,    SB,
                            NAWS, 0,   80,   0,    24,     IAC, SE,   IAC,  WILL,   TTYPE}));
  EXPECT_EQ(Hex(r.replies), Hex(kSendTtype)) << "answers are not answered again";
  EXPECT_EQ(t.ours[ECHO], TelnetOption::kYes);
  EXPECT_EQ(t.ours[BINARY], TelnetOption::kYes);
  EXPECT_EQ(t.peers[SGA], TelnetOption::kYes);
  EXPECT_EQ(t.peers[NAWS], TelnetOption::kYes);
  EXPECT_EQ(t.width, 80);
  // Requests for what is already so change nothing and get no answer.
  r = Feed(t, Bytes({IAC, DO, ECHO, IAC, WILL, SGA, IAC, DO, BINARY}));
  EXPECT_EQ(r.replies, "");
  // Turning an option off is confirmed once.
  r = Feed(t, Bytes({IAC, DONT, ECHO, IAC, DONT, ECHO}));
  EXPECT_EQ(Hex(r.replies), Hex(Bytes({IAC, WONT, ECHO})));
  EXPECT_EQ(t.ours[ECHO], TelnetOption::kNo);
  r = Feed(t, Bytes({IAC, DO, ECHO}));
  EXPECT_EQ(Hex(r.replies), Hex(Bytes({IAC, WILL, ECHO}))) << "and on again";
}

TEST(TelnetNegotiation, AClientThatRefuses) {
  TelnetState t;
  Opening(t);
  // Refusals of what was asked need no answer; what the line does not do is refused.
  Result r =
      Feed(t, Bytes({IAC,   DONT, BINARY, IAC,  WONT, BINARY, IAC,  WONT, NAWS, IAC,     WONT,
                     TTYPE, IAC,  WILL,   ECHO, IAC,  DO,     NAWS, IAC,  WILL, LINEMODE}));
  EXPECT_EQ(Hex(r.replies), Hex(Bytes({IAC, DONT, ECHO, IAC, WONT, NAWS, IAC, DONT, LINEMODE})));
  EXPECT_EQ(t.ours[BINARY], TelnetOption::kNo);
  EXPECT_EQ(t.peers[NAWS], TelnetOption::kNo);
  // A refused request for an option off already is refused again, and nothing else.
  r = Feed(t, Bytes({IAC, WONT, NAWS, IAC, DONT, 200, IAC, WONT, 200}));
  EXPECT_EQ(r.replies, "");
}

// Two lines that both negotiate, wired to each other, settle after a few exchanges and agree
// on every option: no answer provokes another answer for ever.
TEST(TelnetNegotiation, TwoNegotiatingSidesSettleAndAgree) {
  for (bool secondOpens : {false, true}) {
    TelnetState a, b;
    std::string toB = Opening(a);
    std::string toA = secondOpens ? Opening(b) : "";
    int rounds = 0;
    while ((!toA.empty() || !toB.empty()) && rounds < 10) {
      Result atB = Feed(b, toB);
      Result atA = Feed(a, toA);
      EXPECT_EQ(atA.data + atB.data, "");
      toB = atA.replies;
      toA = atB.replies;
      ++rounds;
    }
    EXPECT_LT(rounds, 10) << "the exchange never settled";
    for (int option : {BINARY, ECHO, SGA, TTYPE, NAWS}) {
      auto on = [](TelnetOption s) { return s == TelnetOption::kYes; };
      EXPECT_EQ(on(a.ours[option]), on(b.peers[option])) << option << " " << secondOpens;
      EXPECT_EQ(on(a.peers[option]), on(b.ours[option])) << option << " " << secondOpens;
    }
  }
}

// --- a long random stream ------------------------------------------------------------------

// Builds what a telnet client would send for random keys with commands mixed in: the keys the
// door must read, and the bytes on the line.
struct Stream {
  std::string wire;
  std::string keys;
  int commands = 0;
  std::uint16_t width = 0, height = 0;  // the last window size reported
};

Stream RandomStream(std::size_t keys, unsigned seed) {
  std::mt19937 rng(seed);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  Stream s;
  s.wire.reserve(keys * 2);
  s.keys.reserve(keys);
  bool bareCr = false;  // a CR went out without its NUL or LF
  auto escaped = [&s](std::uint8_t b) {
    s.wire += static_cast<char>(b);
    if (b == IAC) s.wire += static_cast<char>(IAC);
  };
  while (s.keys.size() < keys) {
    const int what = pick(100);
    if (what < 80) {
      const auto key = static_cast<std::uint8_t>(pick(8) == 0 ? (pick(2) ? '\r' : IAC) : rng());
      // After a bare CR, a NUL or LF key needs the NUL that makes the CR whole.
      if (bareCr && (key == 0 || key == '\n')) s.wire += '\0';
      escaped(key);
      s.keys += static_cast<char>(key);
      bareCr = false;
      if (key == '\r') {
        const int end = pick(3);
        if (end == 0) s.wire += '\0';
        if (end == 1) s.wire += '\n';
        bareCr = end == 2;
      }
    } else if (what < 88) {
      s.wire += Bytes({IAC, WILL + pick(4), pick(256)});
      ++s.commands;
    } else if (what < 93) {
      s.wire += Bytes({IAC, pick(0xFA)});  // every two-byte command, and bytes that are none
    } else if (what < 97) {
      const std::uint16_t w = static_cast<std::uint16_t>(rng()),
                          h = static_cast<std::uint16_t>(rng());
      s.wire += Bytes({IAC, SB, NAWS});
      for (int b : {w >> 8, w & 0xFF, h >> 8, h & 0xFF}) escaped(static_cast<std::uint8_t>(b));
      s.wire += Bytes({IAC, SE});
      s.width = w;
      s.height = h;
    } else if (what < 99) {
      const int option = pick(0xFF);  // any option but IAC and window size, any length
      s.wire += Bytes({IAC, SB, option == NAWS ? NAWS + 1 : option});
      for (int n = pick(2) ? pick(8) : pick(300); n > 0; --n)
        escaped(static_cast<std::uint8_t>(rng()));
      s.wire += Bytes({IAC, SE});
    } else {
      // A subnegotiation that loses its SE to the next command.
      s.wire += Bytes({IAC, SB, pick(0xFF), 'k', 'e', 'y', IAC, WILL + pick(4), pick(256)});
      ++s.commands;
    }
  }
  return s;
}

// The answers must be commands and requests for the terminal type, nothing else, and at most
// one per request.
void ExpectWellFormedReplies(const std::string& replies, int requests) {
  int answers = 0;
  for (std::size_t i = 0; i < replies.size();) {
    if (replies.compare(i, kSendTtype.size(), kSendTtype) == 0) {
      i += kSendTtype.size();
      continue;
    }
    ASSERT_LE(i + 3, replies.size());
    ASSERT_EQ(static_cast<std::uint8_t>(replies[i]), IAC) << i;
    const auto verb = static_cast<std::uint8_t>(replies[i + 1]);
    ASSERT_TRUE(verb >= WILL && verb <= DONT) << i;
    i += 3;
    ++answers;
  }
  EXPECT_LE(answers, requests);
}

TEST(TelnetStream, TenMegabytesOfKeysWithCommandsMixedIn) {
  const Stream s = RandomStream(10u << 20, 1701);
  std::mt19937 rng(4711);
  TelnetState t;
  std::string keys, replies;
  keys.reserve(s.keys.size());
  for (std::size_t at = 0; at < s.wire.size();) {
    // Reads of every size, down to single bytes.
    const std::size_t n =
        std::min<std::size_t>(s.wire.size() - at, 1 + rng() % (rng() % 2 ? 16 : 8192));
    Result r = Feed(t, std::string_view(s.wire).substr(at, n));
    keys += r.data;
    replies += r.replies;
    at += n;
  }
  ASSERT_EQ(keys.size(), s.keys.size());
  EXPECT_TRUE(keys == s.keys) << "first difference at "
                              << std::mismatch(keys.begin(), keys.end(), s.keys.begin()).first -
                                     keys.begin();
  EXPECT_EQ(t.width, s.width);
  EXPECT_EQ(t.height, s.height);
  ExpectWellFormedReplies(replies, s.commands);
}

// A line that has not shown telnet yet: the protocol starts at the first IAC of a command, and
// data bytes, IAC IAC among them, are no start.
TEST(TelnetStart, TheFirstIacOfACommand) {
  const struct {
    const char* label;
    std::string bytes;
    std::size_t start;
    bool endsInIac;
  } cases[] = {
      {"plain keys", "YN\r", 3, false},
      {"a window-size report", "Y\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0", 1, false},
      {"DO ECHO first", "\xFF\xFD\x01Y", 0, false},
      {"IAC NOP", "a\xFF\xF1", 1, false},
      {"IAC IAC is two data bytes", "\xFF\xFFY", 3, false},
      {"IAC then a data byte", "\xFFY", 2, false},
      {"a lone IAC at the end waits", "Y\xFF", 2, true},
      {"IAC IAC then a lone IAC", "\xFF\xFF\xFF", 3, true},
      {"IAC IAC before a command", "\xFF\xFF\xFF\xFB\x18", 2, false},
      {"nothing", "", 0, false},
  };
  for (const auto& c : cases) {
    bool endsInIac = !c.endsInIac;
    const auto* in = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
    EXPECT_EQ(plat::TelnetStart(in, c.bytes.size(), endsInIac), c.start) << c.label;
    EXPECT_EQ(endsInIac, c.endsInIac) << c.label;
  }
}

}  // namespace
