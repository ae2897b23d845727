// The watcher's side: finds a running door's console socket and connects to it, and the calls
// korvane-watch's loop makes on it and on the sysop's terminal.
#include "platform/watch_client.h"

#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/watch.h"
#include "platform/watch_dir.h"
#include "platform/watch_frame.h"

namespace plat {
namespace {

volatile sig_atomic_t gWatchQuit = 0;
void OnQuitSignal(int) {
  gWatchQuit = 1;
}

// The user a directory of sockets belongs to, by its name where the name says it: the
// fallback /tmp/korvane-<uid> itself, a runtime directory /run/user/<uid>/korvane, root's
// /run/korvane. Anything else, a runtime directory under /tmp/korvane-x/ too, belongs to its
// owner as it stands. False for a name of that kind with a number no user can have.
bool OwnerByName(const std::string& dir, unsigned& owner) {
  auto number = [&](std::string_view digits) {
    if (digits.empty() || digits.size() > 10) return false;
    unsigned long n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > 0xFFFFFFFEul) return false;
    owner = static_cast<unsigned>(n);
    return true;
  };
  std::string_view d(dir);
  if (d == "/run/korvane") {
    owner = 0;
    return true;
  }
  constexpr std::string_view kFallback = "/tmp/korvane-";
  if (d.starts_with(kFallback) &&
      d.find_first_not_of("0123456789", kFallback.size()) == std::string_view::npos)
    return number(d.substr(kFallback.size()));
  if (d.rfind("/run/user/", 0) == 0 && d.size() > 18 && d.substr(d.size() - 8) == "/korvane") {
    return number(d.substr(10, d.size() - 18));
  }
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return false;
  owner = st.st_uid;
  return true;
}

std::string DirectoryOf(const std::string& socket) {
  return socket.substr(0, socket.rfind('/'));
}

// A candidate of dir: its verdict on the directory, the socket and the user it belongs to.
WatchCandidate Candidate(const std::string& socket, bool ownPlace) {
  WatchCandidate c;
  c.path = socket;
  const std::string dir = DirectoryOf(socket);
  // A watcher that is not root can only ever watch his own doors, wherever they are.
  if (ownPlace && ThisUser() != 0) {
    c.owner = ThisUser();
  } else if (!OwnerByName(dir, c.owner)) {
    c.fault = dir + " is no user's directory";
    return c;
  }
  c.fault = WatchDirectoryFault(dir, c.owner, &c.dirError);
  if (!c.fault.empty()) return c;
  struct stat st {};
  if (lstat(socket.c_str(), &st) != 0) {
    c.missing = true;
  } else if (!S_ISSOCK(st.st_mode)) {
    c.fault = socket + " is not a socket";
  }
  return c;
}

// Connects to a trusted candidate and checks who answers; -1 when it cannot be used, with
// the reason in c.fault (empty for a socket nobody answers on).
int ConnectTo(WatchCandidate& c, int& err) {
  err = 0;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (c.path.size() >= sizeof addr.sun_path) {
    c.fault = c.path + " is too long for a socket's name";
    return -1;
  }
  std::memcpy(addr.sun_path, c.path.c_str(), c.path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    err = errno;
    if (fd >= 0) close(fd);
    return -1;
  }
  unsigned peer = 0;
  if (!PeerUser(fd, peer)) {
    c.fault = "cannot tell who runs the door on " + c.path;
  } else if (peer != c.owner && peer != 0) {
    // The directory is the owner's, the socket's listener somebody else's: not his door.
    c.fault = "the door on " + c.path + " runs as " + UserLabel(peer) + ", not as " +
              UserLabel(c.owner) + " whose directory it is in";
  } else {
    c.doorUser = peer;
    return fd;
  }
  close(fd);
  return -1;
}

}  // namespace

void WatchSay(const std::string& line) {
  std::fprintf(stderr, "korvane-watch: %s\n", line.c_str());
}

// Without a user named, the door in this user's own place; with one, that user's.
int ConnectToDoor(int node, const std::string& user, WatchCandidate& chosen, int& code) {
  unsigned wanted = 0;
  if (!user.empty() && !FindUser(user, wanted)) {
    WatchSay("no such user: " + user);
    code = 2;
    return -1;
  }
  std::vector<WatchCandidate> found = FindWatchCandidates(node);
  std::vector<std::pair<WatchCandidate, int>> live;
  std::vector<std::string> refusals;
  int ownErr = 0;
  const std::string ownPath = WatchSocketPath(node);
  const std::string at = "node " + std::to_string(node);
  for (WatchCandidate& c : found) {
    if ((!user.empty() && c.owner != wanted) || c.missing) continue;
    int err = 0;
    int fd = c.fault.empty() ? ConnectTo(c, err) : -1;
    if (fd >= 0) {
      live.emplace_back(c, fd);
      continue;
    }
    if (c.path == ownPath && c.fault.empty()) ownErr = err;
    if (!c.fault.empty() && c.dirError == EACCES && c.path == ownPath) {
      refusals.push_back("not allowed to watch " + at + " (" + c.fault + ")");
    } else if (!c.fault.empty()) {
      refusals.push_back("not attaching to " + c.path + ": " + c.fault);
    } else if (err == EACCES || err == EPERM) {
      refusals.push_back("not allowed to watch " + at + " (" + c.path + ": " + std::strerror(err) +
                         ")");
    } else if (err != ENOENT && err != ECONNREFUSED) {
      refusals.push_back("cannot attach to " + at + " (" + c.path + ": " + std::strerror(err) +
                         ")");
    }
  }
  auto list = [&](const std::string& why) {
    WatchSay(why);
    for (auto& [c, fd] : live) {
      std::fprintf(stderr, "  %s: %s\n", UserLabel(c.doorUser).c_str(), c.path.c_str());
      close(fd);
    }
    code = 2;
    return -1;
  };
  if (user.empty()) {
    // Without a user named, keys go only to a door in this user's own place: a door found in
    // another user's place may be anything that user runs.
    for (std::size_t i = 0; i < live.size(); ++i) {
      if (live[i].first.path != ownPath) continue;
      chosen = live[i].first;
      const int fd = live[i].second;
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
      for (auto& other : live) close(other.second);
      return fd;
    }
    if (!live.empty()) {
      return list("no door of " + UserLabel(ThisUser()) + " runs " + at +
                  ", only doors of other users; to attach to one, name its user with -u USER:");
    }
  } else if (live.size() == 1) {
    chosen = live.front().first;
    return live.front().second;
  } else if (live.size() > 1) {
    return list("several doors of " + UserLabel(wanted) + " run " + at + ":");
  }
  code = 1;
  for (const std::string& r : refusals) WatchSay(r);
  if (!refusals.empty()) return -1;
  const std::string whose = user.empty() ? "" : " for " + UserLabel(wanted);
  WatchSay("no door is running on " + at + whose + " (" + ownPath + ": " +
           std::strerror(ownErr ? ownErr : ENOENT) + ")");
  return -1;
}

std::vector<WatchCandidate> FindWatchCandidates(int node) {
  std::vector<WatchCandidate> found;
  const std::string own = WatchSocketPath(node);
  found.push_back(Candidate(own, true));
  const char* named = std::getenv("KORVANE_WATCH_DIR");
  if (ThisUser() != 0 || (named && *named)) return found;
  // Root watches every user's doors: the places their doors publish in without a named
  // directory, each trusted only as its own user's.
  const std::string name = "node" + std::to_string(node) + ".sock";
  for (const char* pattern : {"/run/user/*/korvane/", "/tmp/korvane-*/"}) {
    glob_t g{};
    if (glob((std::string(pattern) + name).c_str(), 0, nullptr, &g) == 0) {
      for (std::size_t i = 0; i < g.gl_pathc; ++i) {
        if (g.gl_pathv[i] != own) found.push_back(Candidate(g.gl_pathv[i], false));
      }
    }
    globfree(&g);
  }
  return found;
}

void CatchQuitSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnQuitSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool WatchQuitRequested() {
  return gWatchQuit != 0;
}

int TerminalRows(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_row;
}

unsigned WaitWatch(int doorFd, int keysFd, int ms) {
  pollfd p[2] = {{doorFd, POLLIN, 0}, {keysFd, POLLIN, 0}};
  if (poll(p, 2, ms) < 0) return errno == EINTR ? kWatchInterrupted : kWatchWaitFailed;
  unsigned seen = 0;
  if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) seen |= kWatchDoorReady;
  if (p[1].revents & (POLLHUP | POLLERR)) seen |= kWatchKeysGone;
  if (p[1].revents & POLLIN) seen |= kWatchKeysReady;
  return seen;
}

long ReceiveFromDoor(int fd, std::string& msg) {
  // Room for more than a frame, so that a longer message shows by its size.
  msg.resize(kWatchFrameSize + 16);
  const ssize_t got = recv(fd, msg.data(), msg.size(), 0);
  msg.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return got;
}

long ReadKeys(int fd, char* buf, std::size_t n) {
  return read(fd, buf, n);
}

void SendKeys(int fd, std::string_view keys) {
  const std::string msg = EncodeWatchKeys(keys);
  send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
}

void CloseWatch(int fd) {
  close(fd);
}

}  // namespace plat
