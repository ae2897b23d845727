// The serial driver's input path on a telnet line, the real driver on a socket: any stream
// from the caller's client, written in pieces cut anywhere, read by the door through the FOSSIL
// calls, on a line set to telnet or on one that tells telnet from the bytes. The door reads the
// data and nothing of the protocol, the answers are whole commands the line may give, the reports
// are the last good ones; and what the door sends back reaches the client whole.
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "fuzz_support.h"
#include "platform/cp437.h"
#include "platform/fossil/driver.h"
#include "platform/waits.h"
#include "reset.h"
#include "serial/fossil.h"
#include "telnet_model.h"

namespace {

int Unread(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

std::string TakeAll(int fd) {
  std::string got;
  char buf[65536];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, std::size_t(n));
  return got;
}

// The door reads until its end of the socket is empty and the driver holds nothing more.
void DoorReads(int doorFd, int farFd, std::string& door, std::string& answers) {
  for (int rounds = 0; rounds < 64; ++rounds) {
    while (FossilInputReady()) door.push_back(static_cast<char>(FossilReceive()));
    plat::FlushAll();
    answers += TakeAll(farFd);
    if (Unread(doorFd) == 0 && !FossilInputReady()) return;
  }
  Require(false, "the door stopped reading its line");
}

// Where a line that tells telnet from the bytes meets it: the first IAC followed by a command
// byte; IAC IAC before it is two data bytes. size when it never does; lone says the stream
// ends in an IAC still waiting for its next byte.
std::size_t TelnetShows(const std::string& s, bool& lone) {
  lone = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\xFF') continue;
    if (i + 1 == s.size()) {
      lone = true;
      break;
    }
    const auto next = static_cast<unsigned char>(s[i + 1]);
    if (next >= 0xF0 && next <= 0xFE) return i;
    if (next == 0xFF) ++i;
  }
  return s.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint8_t mode = in.Byte();
  const std::uint8_t cutByte = in.Byte();
  std::uint32_t cuts = cutByte * 2654435761u + 1;
  const std::string stream = in.Rest();
  const bool negotiate = mode & 1, utf8 = mode & 2;
  const bool fromBytes = !negotiate && (cutByte & 0x80) != 0;
  const std::size_t maxWrite = 1 + (mode >> 2) * 97u;  // 1 to 6112 bytes a write

  ResetAll();
  int pair[2];
  Require(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0, "a socket pair");
  const int far = pair[0], door = pair[1];
  std::string setting = "fd:" + std::to_string(door) + (fromBytes ? "" : ",telnet");
  if (negotiate) setting += ",negotiate";
  if (utf8) setting += ",utf8";
  setenv("FOSSIL_COM1", setting.c_str(), 1);
  Require(FossilInit(1), "the line opens");
  FossilPurgeInput();
  FossilPurgeOutput();
  std::string answers = TakeAll(far);
  int requests = 0;
  if (negotiate) {
    Require(answers.size() == 21, "the opening sent at once");
    requests = 7;  // the opening's own
  }

  std::string doorBytes;
  for (std::size_t at = 0; at < stream.size();) {
    cuts = cuts * 1103515245u + 12345u;
    const std::size_t n = std::min<std::size_t>(stream.size() - at, 1 + (cuts >> 8) % maxWrite);
    Require(write(far, stream.data() + at, n) == static_cast<ssize_t>(n), "the client writes");
    DoorReads(door, far, doorBytes, answers);
    at += n;
  }

  // Told from the bytes: plain data up to the first command, the protocol from there on.
  bool lone = false;
  const std::size_t shows = fromBytes ? TelnetShows(stream, lone) : 0;
  const bool telnetOn = !fromBytes || shows < stream.size();
  const TelnetModel m = ModelTelnet(telnetOn ? stream.substr(shows) : std::string());
  const std::string plain = stream.substr(0, fromBytes ? shows - (lone ? 1 : 0) : 0) + m.data;
  RequireSame(doorBytes, utf8 ? ModelUtf8(plain) : plain, "the door's bytes");
  std::uint16_t width = 0, height = 0;
  plat::FossilDriverWindowSize(width, height);
  Require(width == m.width && height == m.height, "the last window size reported");
  RequireSame(plat::FossilDriverTerminalType(), m.terminalType, "the last terminal type reported");
  CheckReplies(answers, requests + m.requests);

  // Back out: the line carries the door's bytes with every FFh doubled once telnet is on (as
  // they are before); a UTF-8 caller gets one whole character for each of them, and UTF-8 has
  // no FFh to double.
  for (char ch : stream) FossilTransmit(static_cast<std::uint8_t>(ch));
  plat::FlushAll();
  const std::string out = TakeAll(far);
  if (utf8) {
    plat::Utf8Decoder d;
    std::size_t chars = 0;
    for (char b : out) {
      char32_t cp = 0;
      const plat::Utf8Step step = plat::Utf8Feed(d, static_cast<std::uint8_t>(b), cp);
      Require(step == plat::Utf8Step::kChar || step == plat::Utf8Step::kMore, "whole UTF-8");
      if (step == plat::Utf8Step::kChar) ++chars;
    }
    Require(chars == stream.size() && d.need == 0, "one character for each byte of the door");
  } else {
    std::string doubled;
    for (char ch : stream) {
      doubled += ch;
      if (ch == '\xFF' && telnetOn) doubled += ch;
    }
    RequireSame(out, doubled, "the door's bytes on the line");
  }

  plat::FossilDriverReset();
  unsetenv("FOSSIL_COM1");
  close(far);
  close(door);
  return 0;
}
