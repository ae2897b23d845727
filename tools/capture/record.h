// Where a call's capture goes and what is kept of it: the node of its line, the capture file
// named on line 5 of that node's KORVA<node>.CFG (read as the door reads it, DOS paths and
// all, relative to the current directory, which is the door's), the capture line written
// atomically, and a line in the program's own log.
#pragma once

#include <string>
#include <string_view>

#include "tools/capture/caller_id.h"
#include "tools/capture/node_map.h"

namespace capture {

// How long a file held by another program is waited for before giving up on it.
constexpr unsigned kLockWaitMs = 300;

struct Recorder {
  NodeMap map;
  std::string logName = "CAPTURE.LOG";  // a DOS name; empty: no log
  std::string source;                   // "mgetty", "modem", "ncid" or "env", for the log
};

// Writes a fresh capture for call on its line's node and logs it. What goes wrong is said on
// standard error and in the log; false then, nothing written for the call, and the node's old
// capture, which belongs to another call, removed (or said loudly that it stays). A doubtful
// call (a line of its report cut) only has the old capture removed.
//
// Run as root, the node is worked on as the owner of its KORVA<node>.CFG (unless root owns
// it): the configuration is read, and the capture it names written or removed, with that
// user's rights alone, so that a BBS user's line 5 never has root write where he points.
bool RecordCall(const Recorder& r, const CallerIdCall& call);

// The source can no longer vouch for the captures of line's node (every mapped line's when
// line is empty): they are removed, and why is logged with how it went.
void RemoveCaptures(const Recorder& r, const std::string& line, const std::string& why);

// Appends a line (date and time in front, CR LF after) to the log; false with error when the
// log stayed held or cannot be written.
bool AppendLog(const std::string& logName, std::string_view text, std::string& error);

// What is said on standard error: "korvane-capture: " + text and a line end.
void Complain(std::string_view text);

}  // namespace capture
