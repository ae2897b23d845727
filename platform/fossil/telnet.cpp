#include "platform/fossil/telnet.h"

#include <cstring>
#include <initializer_list>

namespace plat {

namespace {

using Parse = TelnetState::Parse;

// What this side does for the peer: echo its keys, no go-ahead, 8-bit data.
bool WeDo(std::uint8_t option) {
  return option == kTelnetEcho || option == kTelnetSga || option == kTelnetBinary;
}

// What the peer may do for us: no go-ahead, 8-bit data, report its window and terminal.
bool PeerMayDo(std::uint8_t option) {
  return option == kTelnetSga || option == kTelnetBinary || option == kTelnetNaws ||
         option == kTelnetTtype;
}

void Append(TelnetReplies& r, std::initializer_list<std::uint8_t> bytes) {
  if (r.len + bytes.size() > kTelnetRepliesRoom) return;  // callers keep room; never overrun
  for (std::uint8_t b : bytes) r.bytes[r.len++] = b;
}

void AskTerminalType(TelnetReplies& r) {
  Append(r, {kTelnetIac, kTelnetSb, kTelnetTtype, kTelnetTtypeSend, kTelnetIac, kTelnetSe});
}

// Moves one side of an option as the peer asks (on: WILL or DO; off: WONT or DONT) and
// answers with agree or refuse where an answer is due: never to an answer of our own request,
// never for an option already as asked, which would loop. True when the option just came on.
bool Settle(TelnetOption& s, bool allowed, bool on, std::uint8_t option, std::uint8_t agree,
            std::uint8_t refuse, TelnetReplies& r) {
  const bool answer = s != TelnetOption::kAsked;
  if (on) {
    if (s == TelnetOption::kYes) return false;
    if (!allowed) {
      s = TelnetOption::kNo;
      Append(r, {kTelnetIac, refuse, option});  // refused every time it is offered
      return false;
    }
    s = TelnetOption::kYes;
    if (answer) Append(r, {kTelnetIac, agree, option});
    return true;
  }
  if (s == TelnetOption::kNo) return false;
  s = TelnetOption::kNo;
  if (answer) Append(r, {kTelnetIac, refuse, option});
  return false;
}

// Keeps what a finished subnegotiation reports.
void EndSubnegotiation(TelnetState& t) {
  if (t.sbTooLong) return;
  if (t.sbOption == kTelnetNaws && t.sbLen == 4) {
    t.width = static_cast<std::uint16_t>(t.sb[0] << 8 | t.sb[1]);
    t.height = static_cast<std::uint16_t>(t.sb[2] << 8 | t.sb[3]);
  } else if (t.sbOption == kTelnetTtype && t.sbLen >= 2 && t.sbLen - 1 <= kTelnetTypeMax &&
             t.sb[0] == kTelnetTtypeIs) {
    // The name may reach the sysop's screen: printable ASCII only.
    for (std::size_t i = 1; i < t.sbLen; ++i) {
      if (t.sb[i] <= 0x20 || t.sb[i] >= 0x7F) return;
    }
    std::memcpy(t.terminalType, t.sb + 1, t.sbLen - 1);
    t.terminalType[t.sbLen - 1] = '\0';
  }
}

void KeepSubnegotiationByte(TelnetState& t, std::uint8_t b) {
  if (t.sbLen < kTelnetSbKeep) {
    t.sb[t.sbLen++] = b;
  } else {
    t.sbTooLong = true;
  }
}

void BeginSubnegotiation(TelnetState& t) {
  t.sbLen = 0;
  t.sbTooLong = false;
  t.parse = Parse::kSbOption;
}

// The byte after an IAC outside a subnegotiation.
void AfterIac(TelnetState& t, std::uint8_t b, std::uint8_t* out, std::size_t& len) {
  switch (b) {
    case kTelnetIac:
      out[len++] = kTelnetIac;
      t.afterCr = false;
      t.parse = Parse::kData;
      return;
    case kTelnetSb:
      BeginSubnegotiation(t);
      return;
    case kTelnetWill:
    case kTelnetWont:
    case kTelnetDo:
    case kTelnetDont:
      t.verb = b;
      t.parse = Parse::kOption;
      return;
    default:
      // NOP, DM, BRK, IP, AO, AYT, EC, EL, GA, a stray SE, or a byte that is no command.
      t.parse = Parse::kData;
      return;
  }
}

}  // namespace

std::size_t TelnetReceive(TelnetState& t, const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                          std::size_t& outLen, TelnetReplies& replies) {
  std::size_t len = 0;
  std::size_t i = 0;
  for (; i < n; ++i) {
    const std::uint8_t b = in[i];
    switch (t.parse) {
      case Parse::kData:
        if (b == kTelnetIac) {
          t.parse = Parse::kIac;
        } else if (t.afterCr && (b == 0x00 || b == 0x0A)) {
          t.afterCr = false;  // CR NUL and CR LF are the caller's CR
        } else {
          out[len++] = b;
          t.afterCr = b == 0x0D;
        }
        break;
      case Parse::kIac:
        AfterIac(t, b, out, len);
        break;
      case Parse::kOption:
        if (kTelnetRepliesRoom - replies.len < kTelnetReplyMax) {
          outLen = len;  // the caller sends the replies first
          return i;
        }
        if (t.verb == kTelnetWill || t.verb == kTelnetWont) {
          const bool on = Settle(t.peers[b], PeerMayDo(b), t.verb == kTelnetWill, b, kTelnetDo,
                                 kTelnetDont, replies);
          if (on && b == kTelnetTtype) AskTerminalType(replies);
        } else {
          Settle(t.ours[b], WeDo(b), t.verb == kTelnetDo, b, kTelnetWill, kTelnetWont, replies);
        }
        t.parse = Parse::kData;
        break;
      case Parse::kSbOption:
        t.sbOption = b;
        t.parse = b == kTelnetIac ? Parse::kSbIac : Parse::kSbData;
        break;
      case Parse::kSbData:
        if (b == kTelnetIac) {
          t.parse = Parse::kSbIac;
        } else {
          KeepSubnegotiationByte(t, b);
        }
        break;
      case Parse::kSbIac:
        if (b == kTelnetSe) {
          EndSubnegotiation(t);
          t.parse = Parse::kData;
        } else if (b == kTelnetIac) {
          KeepSubnegotiationByte(t, kTelnetIac);
          t.parse = Parse::kSbData;
        } else {
          // A peer that forgot the SE: the subnegotiation is dropped and the command after
          // the IAC counts, so that the line cannot stay deaf to every key.
          AfterIac(t, b, out, len);
        }
        break;
    }
  }
  outLen = len;
  return i;
}

std::size_t TelnetEscapeOutput(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  std::size_t len = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (in[i] == kTelnetIac) out[len++] = kTelnetIac;
    out[len++] = in[i];
  }
  return len;
}

void TelnetOpening(TelnetState& t, TelnetReplies& replies) {
  for (TelnetOption& s : t.ours) s = TelnetOption::kNo;
  for (TelnetOption& s : t.peers) s = TelnetOption::kNo;
  for (std::uint8_t option : {kTelnetEcho, kTelnetSga, kTelnetBinary}) {
    t.ours[option] = TelnetOption::kAsked;
    Append(replies, {kTelnetIac, kTelnetWill, option});
  }
  for (std::uint8_t option : {kTelnetSga, kTelnetBinary, kTelnetNaws, kTelnetTtype}) {
    t.peers[option] = TelnetOption::kAsked;
    Append(replies, {kTelnetIac, kTelnetDo, option});
  }
}

std::size_t TelnetStart(const std::uint8_t* in, std::size_t n, bool& endsInIac) {
  endsInIac = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (in[i] != kTelnetIac) continue;
    if (i + 1 == n) {
      endsInIac = true;
      return n;
    }
    if (in[i + 1] >= kTelnetSe && in[i + 1] < kTelnetIac) return i;
    if (in[i + 1] == kTelnetIac) ++i;
  }
  return n;
}

}  // namespace plat
