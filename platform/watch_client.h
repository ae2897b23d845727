// The watcher's side of the console socket.
#pragma once

namespace plat {

// Attaches this terminal to the console of the door on node: draws it live and sends the keys
// typed here to the door's keyboard until Ctrl-] (or Ctrl-C), a signal, or the door's end.
// Returns the exit code for korvane-watch.
int WatchAttach(int node);

}  // namespace plat
