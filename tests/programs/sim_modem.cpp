// A Hayes-compatible modem simulated on a pseudo-terminal, for tests that run mgetty and the
// door behind it. mgetty opens the pseudo-terminal's slave as its modem line; this program holds
// the master. It answers every AT command with OK, plays the calls the test asks for (RING, the
// caller-ID report between the first and the second RING, more RINGs), answers ATA with
// CONNECT 33600 and then passes the bytes between the line and the test until nothing holds
// the line any more: the door has ended and mgetty with it.
//
//   descriptor 3, control lines from the test:  CALL <report as hex, empty for none>
//   descriptor 3, events to the test:           PTY <slave path>, AT <command>, CONNECTED,
//                                               HUNGUP, UNANSWERED
//   descriptor 4: the caller's bytes, both ways, while connected
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr int kControl = 3;
constexpr int kCallerData = 4;
// Rings a second apart (a real line rings every six seconds); the report comes after the first.
constexpr std::uint64_t kReportAfterMs = 300;
constexpr std::uint64_t kRingEveryMs = 1000;
constexpr int kRingsBeforeGivingUp = 10;

std::uint64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      if (errno == EAGAIN) usleep(1000);
      continue;
    }
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Event(std::string_view text) {
  WriteAll(kControl, std::string(text) + "\n");
}

std::string FromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::strtol(std::string(hex.substr(i, 2)).c_str(), nullptr, 16));
  return out;
}

std::string Printable(std::string_view s) {
  std::string out;
  for (char c : s) out += c >= 0x20 && c < 0x7F ? c : '.';
  return out;
}

struct Modem {
  int master = -1;
  bool connected = false;
  std::string command;  // bytes of the AT command being typed
  // The call being played: the time of the first RING, its report, rings sent so far.
  bool ringing = false;
  std::uint64_t callStart = 0;
  std::string report;
  bool reportSent = false;
  int rings = 0;
};

void OnCommand(Modem& m, std::string line) {
  const std::size_t at = line.find_first_of("Aa");
  if (at == std::string::npos || at + 1 >= line.size() ||
      (line[at + 1] != 'T' && line[at + 1] != 't'))
    return;
  std::string cmd = line.substr(at);
  for (char& c : cmd)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  Event("AT " + Printable(cmd));
  if (cmd == "ATA") {
    WriteAll(m.master, "\r\nCONNECT 33600\r\n");
    m.connected = true;
    m.ringing = false;
    Event("CONNECTED");
    return;
  }
  WriteAll(m.master, "\r\nOK\r\n");
}

void PlayCall(Modem& m) {
  if (!m.ringing || m.connected) return;
  const std::uint64_t elapsed = NowMs() - m.callStart;
  if (!m.reportSent && m.rings >= 1 && elapsed >= kReportAfterMs) {
    if (!m.report.empty()) WriteAll(m.master, m.report);
    m.reportSent = true;
  }
  if (elapsed >=
      static_cast<std::uint64_t>(m.rings) * kRingEveryMs + (m.rings ? kReportAfterMs : 0)) {
    if (m.rings == kRingsBeforeGivingUp) {
      m.ringing = false;
      Event("UNANSWERED");
      return;
    }
    WriteAll(m.master, "\r\nRING\r\n");
    ++m.rings;
  }
}

}  // namespace

int main() {
  Modem m;
  m.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (m.master < 0 || grantpt(m.master) != 0 || unlockpt(m.master) != 0) {
    std::perror("sim_modem: pseudo-terminal");
    return 1;
  }
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  ioctl(m.master, TIOCSWINSZ, &ws);
  Event(std::string("PTY ") + ptsname(m.master));
  fcntl(kControl, F_SETFL, fcntl(kControl, F_GETFL) | O_NONBLOCK);
  fcntl(kCallerData, F_SETFL, fcntl(kCallerData, F_GETFL) | O_NONBLOCK);

  std::string control;
  char buf[4096];
  for (;;) {
    pollfd fds[3] = {{kControl, POLLIN, 0}, {m.master, POLLIN, 0}, {kCallerData, POLLIN, 0}};
    poll(fds, m.connected ? 3 : 2, 20);
    ssize_t n = read(kControl, buf, sizeof buf);
    if (n == 0) return 0;  // the test has gone
    if (n > 0) control.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = control.find('\n')) != std::string::npos;) {
      const std::string line = control.substr(0, nl);
      control.erase(0, nl + 1);
      if (line.rfind("CALL", 0) == 0) {
        m.ringing = true;
        m.callStart = NowMs();
        m.report = FromHex(line.size() > 5 ? std::string_view(line).substr(5) : "");
        m.reportSent = false;
        m.rings = 0;
      }
    }

    n = read(m.master, buf, sizeof buf);
    if (n > 0) {
      if (m.connected) {
        WriteAll(kCallerData, std::string_view(buf, static_cast<std::size_t>(n)));
      } else {
        for (ssize_t i = 0; i < n; ++i) {
          if (buf[i] == '\r' || buf[i] == '\n') {
            OnCommand(m, m.command);
            m.command.clear();
          } else if (m.command.size() < 256) {
            m.command += buf[i];
          }
        }
      }
    } else if (n < 0 && errno == EIO) {
      // Nothing holds the line's other side: before mgetty opened it, or after the call.
      if (m.connected) {
        m.connected = false;
        m.command.clear();
        Event("HUNGUP");
      }
      usleep(20000);
    }

    if (m.connected) {
      n = read(kCallerData, buf, sizeof buf);
      if (n > 0) WriteAll(m.master, std::string_view(buf, static_cast<std::size_t>(n)));
    }
    PlayCall(m);
  }
}
