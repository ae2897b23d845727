// A stand-in door for trying the end-to-end harness: it opens the caller's line the way the
// door's driver does (FOSSIL_COM1: a device, "stdio" or "fd:N"), draws one CP437 screen on the
// line and, as UTF-8, on its own terminal, and reports every byte it gets from either side.
// The sysop's H hangs up (the line closes, exit 0 a second later), the line going away ends
// it with exit code 10 (also as SIGHUP), SIGTERM with 255.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t gTerm = 0;
volatile sig_atomic_t gHup = 0;

void Raw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return;
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
}

void Put(int fd, const std::string& s) {
  if (fd < 0) return;
  ssize_t n = write(fd, s.data(), s.size());
  (void)n;
}

// The same picture in both encodings: ┌─┐ in yellow on blue, then a plain line.
const char kLineScreen[] = "\x1b[2J\x1b[1;1H\x1b[1;33;44m\xDA\xC4\xBF\x1b[0m probe ready\r\n";
const char kSysopScreen[] =
    "\x1b[2J\x1b[1;1H\x1b[1;33;44m\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90\x1b[0m probe ready\r\n";

}  // namespace

int main() {
  signal(SIGTERM, [](int) { gTerm = 1; });
  // The controlling terminal hung up: the caller's line is gone.
  signal(SIGHUP, [](int) { gHup = 1; });
  signal(SIGPIPE, SIG_IGN);
  const char* port = std::getenv("FOSSIL_COM1");
  if (!port) return 5;
  int line = -1;
  bool socket = false, onStdio = false;
  if (std::strcmp(port, "stdio") == 0) {
    line = 0;
    onStdio = true;
  } else if (std::strncmp(port, "fd:", 3) == 0) {
    line = std::atoi(port + 3);
    socket = true;
  } else {
    line = open(port, O_RDWR | O_NOCTTY);
  }
  if (line < 0) return 5;
  if (isatty(line)) Raw(line);
  int sysop = onStdio ? -1 : 1;
  if (!onStdio && isatty(0)) Raw(0);
  Put(onStdio ? 1 : line, kLineScreen);
  Put(sysop, kSysopScreen);
  for (;;) {
    pollfd p[2] = {{line, POLLIN, 0}, {onStdio ? -1 : 0, POLLIN, 0}};
    int r = poll(p, 2, 50);
    if (gTerm) return 255;
    if (gHup) return 10;
    if (r <= 0) continue;
    if (p[0].revents) {
      unsigned char buf[64];
      ssize_t n = read(line, buf, sizeof buf);
      if (n <= 0) {
        Put(sysop, "carrier lost\r\n");
        return 10;
      }
      std::string report = "caller:";
      for (ssize_t i = 0; i < n; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, " %02x", buf[i]);
        report += hex;
      }
      report += "\r\n";
      Put(onStdio ? 1 : line, report);
      Put(sysop, report);
    }
    if (p[1].revents) {
      unsigned char buf[64];
      ssize_t n = read(0, buf, sizeof buf);
      if (n <= 0) continue;
      if (n == 1 && buf[0] == 'H') {
        if (socket) {
          shutdown(line, SHUT_RDWR);
        } else {
          close(line);
        }
        sleep(1);
        return 0;
      }
      std::string report = "sysop:";
      for (ssize_t i = 0; i < n; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, " %02x", buf[i]);
        report += hex;
      }
      report += "\r\n";
      Put(line, report);
      Put(sysop, report);
    }
  }
}
