// The watcher's side of the console socket.
#pragma once

#include <string>
#include <vector>

namespace plat {

// A socket a watcher may attach to, and what it found out about it before connecting.
struct WatchCandidate {
  std::string path;       // the socket
  unsigned owner = 0;     // the user whose doors publish in its directory
  std::string fault;      // why its directory or the socket is not to be trusted; empty if none
  int dirError = 0;       // errno when the directory could not be looked at
  bool missing = false;   // no socket there: no door publishes this node there
  unsigned doorUser = 0;  // after connecting: the user the door runs as
};

// The sockets of node a watcher considers: the one in WatchDirectory() and, for root without
// a named directory, those under /run/user/*/korvane and /tmp/korvane-*, each checked as its
// own user's directory.
std::vector<WatchCandidate> FindWatchCandidates(int node);

// Attaches this terminal to the console of the door on node: draws it live and sends the keys
// typed here to the door's keyboard until Ctrl-] (or Ctrl-C), a signal, or the door's end.
// Only a door in a trusted directory that runs as that directory's user (or as root) is
// attached to; with several, user (a name or a number; empty: any) chooses. Returns the exit
// code for korvane-watch.
int WatchAttach(int node, const std::string& user = std::string());

}  // namespace plat
