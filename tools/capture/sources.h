// The loops of the two sources that go on for a while: the modem's report lines on standard
// input, and a Network Caller ID server. (mgetty runs the program once a call.)
#pragma once

#include <string>

#include "tools/capture/record.h"

namespace capture {

// Reads the report lines of the modem on line from standard input until its end and records
// each call. Answers the exit code: 0 at the end of the input, 1 when reading failed.
int RunModemLines(const Recorder& r, const std::string& line);

// Stays connected to the server at host and port, reconnecting after a lost or failed
// connection (1 s, then twice as long each time up to a minute), and records each CID: line.
// Returns only when stopped by a signal's default action, so never.
[[noreturn]] void RunNcidClient(const Recorder& r, const std::string& host,
                                const std::string& port);

}  // namespace capture
