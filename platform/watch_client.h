// The watcher's side of the console socket.
#pragma once

#include <string>

namespace plat {

// Attaches this terminal to the console of the door on node: draws it live and sends the keys
// typed here to the door's keyboard until Ctrl-] (or Ctrl-C), a signal, or the door's end.
// Returns the exit code for korvane-watch.
int WatchAttach(int node);

// The socket of the door on node: in WatchDirectory(); for root, when it is not there, the one
// door of that node found under /run/user/*/korvane or /tmp/korvane-*.
std::string FindWatchSocket(int node);

}  // namespace plat
