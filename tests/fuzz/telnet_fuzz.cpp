// A caller's line on any stream: the telnet filter and the UTF-8 translation of what it lets
// through, fed in reads cut anywhere, against models that read the whole stream at once. No
// protocol byte reaches the door, no data byte is lost, the reports are the last good ones, and
// the answers agree to nothing the line does not do.
#include <algorithm>
#include <string>

#include "fuzz_support.h"
#include "platform/cp437.h"
#include "platform/fossil/line_utf8.h"
#include "platform/fossil/telnet.h"
#include "telnet_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint8_t mode = in.Byte();
  std::uint32_t cuts = in.Byte() * 2654435761u + 1;
  const std::string stream = in.Rest();
  const bool negotiate = mode & 1, utf8 = mode & 2, inPlace = mode & 4;
  const std::size_t maxRead = 1 + (mode >> 3) * 61u;  // 1 to 1892 bytes a read

  plat::TelnetState t;
  plat::TelnetReplies replies;
  std::string sent;
  int requests = 0;
  if (negotiate) {
    plat::TelnetOpening(t, replies);
    sent.append(reinterpret_cast<const char*>(replies.bytes), replies.len);
    replies.len = 0;
    requests = 7;  // the opening's own
  }
  plat::Utf8Decoder d;
  std::string door;
  std::string buf(stream.size(), '\0');
  for (std::size_t at = 0; at < stream.size();) {
    cuts = cuts * 1103515245u + 12345u;
    const std::size_t n = std::min<std::size_t>(stream.size() - at, 1 + (cuts >> 8) % maxRead);
    std::copy(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + n),
              buf.begin());
    auto* raw = reinterpret_cast<std::uint8_t*>(buf.data());
    // In place, as the driver filters its receive buffer, or into a buffer of its own.
    std::string other(n, '\0');
    auto* out = inPlace ? raw : reinterpret_cast<std::uint8_t*>(other.data());
    std::size_t used = 0, len = 0;
    while (used < n) {
      std::size_t got = 0;
      const std::size_t took =
          plat::TelnetReceive(t, raw + used, n - used, out + len, got, replies);
      Require(took > 0, "empty replies have room for the next answer");
      Require(got <= took, "no more data than bytes");
      used += took;
      len += got;
      sent.append(reinterpret_cast<const char*>(replies.bytes), replies.len);
      replies.len = 0;
    }
    Require(t.sbLen <= plat::kTelnetSbKeep, "a subnegotiation kept within its bound");
    if (utf8) len = plat::LineUtf8Decode(d, out, len, out);
    Require(d.need <= 3, "a UTF-8 character within its bound");
    door.append(reinterpret_cast<const char*>(out), len);
    at += n;
  }

  const TelnetModel m = ModelTelnet(stream);
  RequireSame(door, utf8 ? ModelUtf8(m.data) : m.data, "the door's bytes");
  Require(t.width == m.width && t.height == m.height, "the last window size reported");
  RequireSame(t.terminalType, m.terminalType, "the last terminal type reported");
  CheckReplies(sent, requests + m.requests);

  // Data sent out comes back whole: every FFh doubled, nothing read as a command.
  std::string escaped(2 * stream.size(), '\0');
  escaped.resize(plat::TelnetEscapeOutput(reinterpret_cast<const std::uint8_t*>(stream.data()),
                                          stream.size(),
                                          reinterpret_cast<std::uint8_t*>(escaped.data())));
  const TelnetModel back = ModelTelnet(escaped);
  Require(back.requests == 0, "no command in escaped data");
  plat::TelnetState fresh;
  std::string got(escaped.size(), '\0');
  std::size_t gotLen = 0;
  plat::TelnetReplies none;
  Require(plat::TelnetReceive(fresh, reinterpret_cast<const std::uint8_t*>(escaped.data()),
                              escaped.size(), reinterpret_cast<std::uint8_t*>(got.data()), gotLen,
                              none) == escaped.size() &&
              none.len == 0,
          "escaped data needs no answer");
  got.resize(gotLen);
  RequireSame(got, back.data, "escaped data back");
  Require(std::count(got.begin(), got.end(), '\xFF') ==
              std::count(stream.begin(), stream.end(), '\xFF'),
          "every FFh back");
  return 0;
}
