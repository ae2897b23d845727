// The console published for watchers: a door with no screen of its own (stdio or socket doors)
// offers its console on a Unix-domain socket, so a sysop can attach with korvane-watch, see the
// 80x25 screen live and type on the door's local keyboard.
#pragma once

#include <string>

#include "platform/watch_frame.h"

namespace plat {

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
