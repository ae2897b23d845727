// The telnet protocol on a caller's line, as the FOSSIL drivers that served telnet lines
// handled it for DOS doors: the door reads and writes plain data, the line carries commands.
// Pure code: the caller owns the state, feeds what the line delivered, and sends the replies.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// Command bytes (RFC 854).
inline constexpr std::uint8_t kTelnetSe = 0xF0;
inline constexpr std::uint8_t kTelnetSb = 0xFA;
inline constexpr std::uint8_t kTelnetWill = 0xFB;
inline constexpr std::uint8_t kTelnetWont = 0xFC;
inline constexpr std::uint8_t kTelnetDo = 0xFD;
inline constexpr std::uint8_t kTelnetDont = 0xFE;
inline constexpr std::uint8_t kTelnetIac = 0xFF;

// The options the line takes part in.
inline constexpr std::uint8_t kTelnetBinary = 0;   // RFC 856
inline constexpr std::uint8_t kTelnetEcho = 1;     // RFC 857
inline constexpr std::uint8_t kTelnetSga = 3;      // suppress go-ahead, RFC 858
inline constexpr std::uint8_t kTelnetTtype = 24;   // terminal type, RFC 1091
inline constexpr std::uint8_t kTelnetNaws = 31;    // window size, RFC 1073
inline constexpr std::uint8_t kTelnetTtypeIs = 0;  // TTYPE subnegotiation verbs
inline constexpr std::uint8_t kTelnetTtypeSend = 1;

// How much of a subnegotiation is kept; a longer one is skipped whole and not used.
inline constexpr std::size_t kTelnetSbKeep = 64;
// The longest terminal-type name kept (RFC 1091 allows 40 characters).
inline constexpr std::size_t kTelnetTypeMax = 40;

// Where an option stands on one side of the line.
enum class TelnetOption : std::uint8_t {
  kUnknown,  // set up before the door started, if at all: the first request is answered
  kNo,
  kYes,
  kAsked,  // this side asked for it and waits for the answer
};

struct TelnetState {
  // The receive parser, resumable at every byte.
  enum class Parse : std::uint8_t { kData, kIac, kOption, kSbOption, kSbData, kSbIac };
  Parse parse = Parse::kData;
  std::uint8_t verb = 0;  // WILL, WONT, DO or DONT waiting for its option
  bool afterCr = false;   // the last data byte was CR: a NUL or LF after it is part of it
  // The subnegotiation being read.
  std::uint8_t sbOption = 0;
  std::uint8_t sb[kTelnetSbKeep] = {};
  std::size_t sbLen = 0;
  bool sbTooLong = false;
  // Options: ours (the peer's DO and DONT answer them) and the peer's (its WILL and WONT).
  TelnetOption ours[256] = {};
  TelnetOption peers[256] = {};
  // What the caller's terminal reported; kept, and used by nothing the door does.
  std::uint16_t width = 0, height = 0;         // 0 until a window size is reported
  char terminalType[kTelnetTypeMax + 1] = {};  // empty until a terminal type is reported
};

// The most that one command of the peer is answered with: DO TTYPE and the request for it.
inline constexpr std::size_t kTelnetReplyMax = 9;
inline constexpr std::size_t kTelnetRepliesRoom = 64;

// Bytes the line must send to the peer, in order, before anything queued after them.
struct TelnetReplies {
  std::uint8_t bytes[kTelnetRepliesRoom] = {};
  std::size_t len = 0;
};

// Takes the protocol out of n bytes received: the data bytes go to out (room for n bytes;
// out may be in itself, or before it in the same buffer) and outLen says how many; answers to
// the peer's requests are appended to replies. Commands, options and subnegotiations are
// removed, IAC IAC is FFh, CR NUL and CR LF are CR. Returns the bytes of in used: all of them,
// or fewer when replies has no room left for another answer; the caller then sends the
// replies, empties them and goes on with the rest.
std::size_t TelnetReceive(TelnetState& t, const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                          std::size_t& outLen, TelnetReplies& replies);

// On a line that has not shown the telnet protocol yet: where in n bytes it starts, at an IAC
// followed by a command byte (F0h to FEh), or n when it does not. An IAC IAC before that is
// two data bytes. endsInIac says the bytes end in an IAC whose next byte is still to come.
std::size_t TelnetStart(const std::uint8_t* in, std::size_t n, bool& endsInIac);

// Doubles every FFh of n bytes of data for the line, into out (room for 2n bytes); the bytes
// written.
std::size_t TelnetEscapeOutput(const std::uint8_t* in, std::size_t n, std::uint8_t* out);

// A line that negotiates itself (no BBS did it before the door): appends to empty replies the
// offers that put a telnet client in character mode with the server echoing (WILL ECHO, WILL
// and DO SGA, WILL and DO BINARY) and the requests for window size and terminal type, and
// marks them asked. Every option not offered is then off until the peer asks for it.
void TelnetOpening(TelnetState& t, TelnetReplies& replies);

}  // namespace plat
