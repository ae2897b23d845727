#include "platform/watch.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/console.h"
#include "platform/halt.h"
#include "platform/keyboard.h"
#include "platform/reset.h"
#include "platform/view.h"
#include "platform/waits.h"
#include "platform/watch_dir.h"
#include "platform/watch_frame.h"

namespace plat {
namespace {

struct Watcher {
  int fd = -1;
  std::uint64_t sentGeneration = 0;
  bool sentAny = false;
  bool hadKeyboard = false;
};

struct WatchState {
  int listenFd = -1;
  std::string path;
  std::vector<Watcher> watchers;  // the first one has the keyboard
  bool hooksAdded = false;
};

WatchState gWatch;

constexpr std::size_t kMaxWatchers = 8;
// Messages read from one watcher in one service: a watcher that floods keys cannot hold the
// door in reading; what it sent beyond waits in the socket for the next service.
constexpr int kMaxMessagesPerService = 8;

bool PeerAllowed(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  // Attaching lets a person hang up callers: only the door's own user, or root.
  return cred.uid == geteuid() || cred.uid == 0;
}

void UpdateIdleSlot() {
  SetIdleFd(kIdleWatch, gWatch.listenFd);
  SetIdleFd(kIdleWatcherKeys, gWatch.watchers.empty() ? -1 : gWatch.watchers.front().fd);
}

void DropWatcher(std::size_t i) {
  close(gWatch.watchers[i].fd);
  gWatch.watchers.erase(gWatch.watchers.begin() + static_cast<std::ptrdiff_t>(i));
  UpdateIdleSlot();
}

void AcceptWatchers() {
  for (;;) {
    int fd = accept4(gWatch.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    bool allowed = PeerAllowed(fd);
    if (!allowed || gWatch.watchers.size() >= kMaxWatchers) {
      // Told why, so the peer does not take the closing for the door's end.
      const std::string refusal = EncodeWatchRefusal(allowed ? kRefusedFull : kRefusedUser);
      send(fd, refusal.data(), refusal.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      close(fd);
      continue;
    }
    gWatch.watchers.push_back(Watcher{fd});
    UpdateIdleSlot();
  }
}

// Reads what every watcher sent: keys count only from the one with the keyboard; a closed
// connection is dropped.
void ReadWatchers() {
  for (std::size_t i = 0; i < gWatch.watchers.size();) {
    bool dropped = false;
    for (int m = 0; m < kMaxMessagesPerService; ++m) {
      char buf[512];
      ssize_t n = recv(gWatch.watchers[i].fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        DropWatcher(i);
        dropped = true;
        break;
      }
      if (n < 0) break;  // nothing more for now
      // Keys count only from the watcher with the keyboard; the keyboard's queue drops what
      // it has no room for.
      std::string_view keys;
      if (i == 0 && DecodeWatchKeys(std::string_view(buf, static_cast<std::size_t>(n)), keys)) {
        FeedTerminalBytes(keys);
        WakeIdle();
      }
    }
    if (!dropped) ++i;
  }
}

// The watcher has not been sent the console as it is now.
bool Behind(const Watcher& w, bool hasKeyboard) {
  return !w.sentAny || w.sentGeneration != gConsole.generation || w.hadKeyboard != hasKeyboard;
}

void SendFrames() {
  for (std::size_t i = 0; i < gWatch.watchers.size();) {
    Watcher& w = gWatch.watchers[i];
    bool hasKeyboard = i == 0;
    if (!Behind(w, hasKeyboard)) {
      ++i;
      continue;
    }
    // The frame the sysop's own screen view would draw now, so both show the same cursor.
    const std::string msg = EncodeWatchFrame(CaptureFrame(), hasKeyboard, gConsole.bells);
    ssize_t n = send(w.fd, msg.data(), msg.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      DropWatcher(i);
      continue;
    }
    if (n > 0) {
      // A watcher that is slow to read skips frames; the next flush sends the newest.
      w.sentAny = true;
      w.sentGeneration = gConsole.generation;
      w.hadKeyboard = hasKeyboard;
    }
    ++i;
  }
}

// A watcher whose last frame found its socket full gets the newest as soon as it has room,
// also while the door sleeps.
int BehindWatcherFd() {
  for (std::size_t i = 0; i < gWatch.watchers.size(); ++i) {
    if (Behind(gWatch.watchers[i], i == 0)) return gWatch.watchers[i].fd;
  }
  return -1;
}
int BehindWatcherRoom(short&) {
  return BehindWatcherFd();
}
bool SendBehindFrames() {
  const int before = BehindWatcherFd();
  SendFrames();
  return BehindWatcherFd() != before;
}

void WatchEnd() {
  WatchStop();
}

}  // namespace

std::string WatchDirectory() {
  // A directory named for the purpose wins, so a BBS service and a sysop's login agree on it.
  const char* named = std::getenv("KORVANE_WATCH_DIR");
  if (named && *named) return named;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::string(runtime) + "/korvane";
  if (geteuid() == 0) return "/run/korvane";
  return "/tmp/korvane-" + std::to_string(geteuid());
}

std::string WatchSocketPath(int node) {
  return WatchDirectory() + "/node" + std::to_string(node) + ".sock";
}

bool WatchPublish(int node, std::string* whyNot) {
  WatchStop();
  std::string path = WatchSocketPath(node);
  int fd = -1;
  std::string why = PrepareWatchDirectory(WatchDirectory());
  if (why.empty()) why = ListenOnWatchSocket(path, fd);
  if (!why.empty()) {
    if (whyNot) *whyNot = why;
    return false;
  }
  gWatch.listenFd = fd;
  gWatch.path = path;
  UpdateIdleSlot();
  if (!gWatch.hooksAdded) {
    gWatch.hooksAdded = true;
    AddFlushHook(WatchService);
    AddOutputPump(BehindWatcherRoom, SendBehindFrames);
    AddEndHook(WatchEnd);
  }
  return true;
}

void WatchStop() {
  while (!gWatch.watchers.empty()) DropWatcher(gWatch.watchers.size() - 1);
  if (gWatch.listenFd >= 0) {
    close(gWatch.listenFd);
    gWatch.listenFd = -1;
    unlink(gWatch.path.c_str());
    gWatch.path.clear();
  }
  UpdateIdleSlot();
}

namespace {
// Between tests: no socket published, no watcher attached.
[[maybe_unused]] const bool kResetRegistered = RegisterReset(kResetDevices, WatchStop);
}  // namespace

int WatchCount() {
  return static_cast<int>(gWatch.watchers.size());
}

void WatchService() {
  if (gWatch.listenFd < 0) return;
  pollfd p{gWatch.listenFd, POLLIN, 0};
  if (poll(&p, 1, 0) > 0) AcceptWatchers();
  if (gWatch.watchers.empty()) return;
  ReadWatchers();
  SendFrames();
}

}  // namespace plat
