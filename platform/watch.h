// The console published for watchers: a door with no screen of its own (stdio or socket doors)
// offers its console on a Unix-domain socket, so a sysop can attach with korvane-watch, see the
// 80x25 screen live and type on the door's local keyboard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// Wire format, one datagram per message (SOCK_SEQPACKET).
// Door to watcher: a frame.
constexpr std::uint8_t kWatchFrame = 'F';
// Watcher to door: keys as terminal bytes, decoded by the door's keyboard.
constexpr std::uint8_t kWatchKeys = 'K';
// Frame: type, 80x25 cells as character and attribute, cursor column, row (1-based), cursor
// visible, whether this watcher has the keyboard, bells rung so far (low byte).
constexpr std::size_t kWatchFrameSize = 1 + 80 * 25 * 2 + 5;
// Door to a peer it turns away, just before it closes the connection: type and the reason.
constexpr std::uint8_t kWatchRefused = 'R';
enum WatchRefusal : std::uint8_t {
  kRefusedUser = 1,  // the peer runs as another user than the door's, and is not root
  kRefusedFull = 2,  // the door has as many watchers as it takes
};

// The directory of the sockets: $KORVANE_WATCH_DIR when set, else $XDG_RUNTIME_DIR/korvane,
// or /run/korvane for root, or /tmp/korvane-<uid> when neither is set. Another user can make
// the last one first; the door and the watcher then refuse it and say why.
std::string WatchDirectory();
std::string WatchSocketPath(int node);

// Starts publishing the console of this node: creates the directory (0700) and the socket
// (0600), replacing a stale socket left by a killed door. Registers the flush and end hooks.
// Returns false (and publishes nothing) when the directory is not this user's own or the
// socket cannot be made; whyNot then gets the reason.
bool WatchPublish(int node, std::string* whyNot = nullptr);
// Stops publishing: closes every connection and removes the socket.
void WatchStop();
int WatchCount();  // watchers connected now

// The door's side of one poll: accepts watchers, reads the keyboard owner's keys into the
// local keyboard and sends a frame to each watcher when the console changed. Flush hook.
void WatchService();

}  // namespace plat
