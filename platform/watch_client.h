// The watcher's side of the console socket.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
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

// Finds the door on node and connects to it: only a door in a trusted directory that runs as
// that directory's user (or as root); with several, user (a name or a number; empty: this
// user's own) chooses. The socket, with the door in chosen; -1 after saying why, with the exit
// code for korvane-watch in code.
int ConnectToDoor(int node, const std::string& user, WatchCandidate& chosen, int& code);

// A line for the sysop on standard error: "korvane-watch: " and the line.
void WatchSay(const std::string& line);

// SIGTERM, SIGHUP and SIGINT ask the watcher to quit (WatchQuitRequested); SIGPIPE is ignored.
void CatchQuitSignals();
bool WatchQuitRequested();

// The rows of terminal fd; 0 when it is no terminal.
int TerminalRows(int fd);

// What WaitWatch saw, as bits.
enum WatchEvent : unsigned {
  kWatchDoorReady = 1,    // the door sent a message or hung up
  kWatchKeysReady = 2,    // keys to read
  kWatchKeysGone = 4,     // the keys' descriptor hung up or failed
  kWatchInterrupted = 8,  // a signal came first
  kWatchWaitFailed = 16,  // the wait itself failed
};
// Waits up to ms for the door's socket and the keys' descriptor; 0 when the time ran out.
unsigned WaitWatch(int doorFd, int keysFd, int ms);
// One message from the door into msg (its length); 0 at the door's end, -1 on an error.
long ReceiveFromDoor(int fd, std::string& msg);
// Up to n bytes of keys into buf; 0 at their end, -1 on an error.
long ReadKeys(int fd, char* buf, std::size_t n);
// Sends keys to the door's keyboard as one message.
void SendKeys(int fd, std::string_view keys);
void CloseWatch(int fd);

}  // namespace plat
