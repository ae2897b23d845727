// The watcher's side: attaches to a running door's console socket, draws its frames on this
// terminal and sends the sysop's keys to the door's local keyboard.
#include "platform/watch_client.h"

#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/view.h"
#include "platform/watch.h"

namespace plat {
namespace {

volatile sig_atomic_t gWatchQuit = 0;
void OnQuitSignal(int) {
  gWatchQuit = 1;
}

struct RawTerminal {
  int fd = -1;
  termios saved{};
  bool active = false;
};

RawTerminal gRaw;

void EnterRaw(int fd) {
  if (!isatty(fd) || tcgetattr(fd, &gRaw.saved) != 0) return;
  termios raw = gRaw.saved;
  raw.c_iflag &= ~(BRKINT | ICRNL | INPCK | ISTRIP | IXON);  // bytes as typed, no flow control
  raw.c_oflag &= ~OPOST;                                     // frames carry their own CR LF
  raw.c_cflag |= CS8;
  raw.c_lflag &= ~(ECHO | ICANON | IEXTEN | ISIG);  // no echo, no line editing, Ctrl-C as a byte
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSAFLUSH, &raw) == 0) {
    gRaw.fd = fd;
    gRaw.active = true;
  }
}

void LeaveRaw() {
  if (gRaw.active) tcsetattr(gRaw.fd, TCSAFLUSH, &gRaw.saved);
  gRaw.active = false;
}

void WriteAll(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = write(fd, s.data() + off, s.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

int TerminalRows(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_row;
}

Frame FrameFromMessage(const unsigned char* m, bool& hasKeyboard, unsigned& bells) {
  Frame f;
  std::size_t p = 1;
  for (int y = 0; y < kScreenRows; ++y) {
    for (int x = 0; x < kScreenCols; ++x) {
      f.cells[y][x].ch = m[p++];
      f.cells[y][x].attr = m[p++];
    }
  }
  f.curX = m[p++];
  f.curY = m[p++];
  f.cursorVisible = m[p++] != 0;
  hasKeyboard = m[p++] != 0;
  bells = m[p++];
  return f;
}

}  // namespace

std::string FindWatchSocket(int node) {
  std::string path = WatchSocketPath(node);
  if (geteuid() != 0 || access(path.c_str(), F_OK) == 0) return path;
  // Root looks in the places of the users' doors too, and takes the socket when only one
  // door publishes this node.
  std::string found;
  const std::string name = "node" + std::to_string(node) + ".sock";
  for (const char* pattern : {"/run/user/*/korvane/", "/tmp/korvane-*/"}) {
    glob_t g{};
    if (glob((std::string(pattern) + name).c_str(), 0, nullptr, &g) == 0) {
      for (std::size_t i = 0; i < g.gl_pathc; ++i) {
        if (!found.empty()) {
          globfree(&g);
          return path;  // several: the sysop names the directory
        }
        found = g.gl_pathv[i];
      }
    }
    globfree(&g);
  }
  return found.empty() ? path : found;
}

int WatchAttach(int node) {
  std::string path = FindWatchSocket(node);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    std::fprintf(stderr, "korvane-watch: socket path too long: %s\n", path.c_str());
    return 2;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    // Only a missing socket, or one nobody answers on, means that no door runs there.
    const char* what = err == ENOENT || err == ECONNREFUSED ? "no door is running on"
                       : err == EACCES || err == EPERM      ? "not allowed to watch"
                                                            : "cannot attach to";
    std::fprintf(stderr, "korvane-watch: %s node %d (%s: %s)\n", what, node, path.c_str(),
                 std::strerror(err));
    if (fd >= 0) close(fd);
    return 1;
  }

  struct sigaction sa {};
  sa.sa_handler = OnQuitSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  EnterRaw(0);
  Frame last{};
  TermState term;
  bool drawn = false;
  bool lastKeyboard = false;
  unsigned lastBells = 0;
  bool showNote = TerminalRows(1) > kScreenRows;
  std::string reason = "detached";
  int code = 0;
  std::string msg(kWatchFrameSize + 16, '\0');

  while (!gWatchQuit) {
    pollfd p[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
    int n = poll(p, 2, 1000);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t got = recv(fd, msg.data(), msg.size(), 0);
      if (got <= 0) {
        reason = "the door on node " + std::to_string(node) + " has ended";
        break;
      }
      if (got == 2 && msg[0] == static_cast<char>(kWatchRefused)) {
        reason =
            "the door on node " + std::to_string(node) + " refused to be watched: " +
            (msg[1] == static_cast<char>(kRefusedFull) ? "it has as many watchers as it takes"
                                                       : "only its own user and root may watch it");
        code = 1;
        break;
      }
      if (static_cast<std::size_t>(got) == kWatchFrameSize && msg[0] == kWatchFrame) {
        bool hasKeyboard = false;
        unsigned bells = 0;
        Frame next = FrameFromMessage(reinterpret_cast<const unsigned char*>(msg.data()),
                                      hasKeyboard, bells);
        std::string out;
        if (!drawn) out = "\x1b[H\x1b[2J";
        if (showNote && (!drawn || hasKeyboard != lastKeyboard)) {
          // One line under the 80x25 screen says whether the keys reach the door.
          out += "\x1b[26;1H\x1b[0m\x1b[K";
          out += hasKeyboard ? "korvane-watch: node " + std::to_string(node) +
                                   ", keyboard attached; Ctrl-] detaches"
                             : "korvane-watch: node " + std::to_string(node) +
                                   ", watching only (another watcher has the keyboard)";
          // Cursor and rendition are the note's now; the frame below sets its own again
          // (not every terminal knows how to save and restore a cursor with CSI s and u).
          term.curX = term.curY = 0;
          term.attr = -1;
        }
        out += RenderDiff(drawn ? last : Frame{}, next, term);
        if (drawn && bells != lastBells) out += "\a";
        WriteAll(1, out);
        last = next;
        drawn = true;
        lastKeyboard = hasKeyboard;
        lastBells = bells;
      }
    }
    if (p[1].revents & (POLLHUP | POLLERR)) break;
    if (p[1].revents & POLLIN) {
      char buf[256];
      ssize_t got = read(0, buf + 1, sizeof buf - 1);
      if (got <= 0) break;
      std::string keys;
      bool quit = false;
      for (ssize_t i = 1; i <= got; ++i) {
        // Ctrl-] and Ctrl-C leave the watcher; Ctrl-C would otherwise be Ctrl-Break and end
        // the door under the caller.
        if (buf[i] == 0x1D || buf[i] == 0x03) {
          quit = true;
          break;
        }
        keys += buf[i];
      }
      if (!keys.empty()) {
        keys.insert(keys.begin(), static_cast<char>(kWatchKeys));
        send(fd, keys.data(), keys.size(), MSG_NOSIGNAL);
      }
      if (quit) break;
    }
  }
  close(fd);
  LeaveRaw();
  if (drawn) {
    // The last frame stays; the farewell goes under it (and under the note).
    WriteAll(1, "\x1b[0m\x1b[?25h\x1b[" + std::to_string(kScreenRows + (showNote ? 2 : 1)) +
                    ";1H\r\nkorvane-watch: " + reason + "\r\n");
  } else {
    // Nothing was drawn: the terminal is as it was, the message is one line of it.
    WriteAll(code ? 2 : 1, "korvane-watch: " + reason + "\n");
  }
  return code;
}

}  // namespace plat
