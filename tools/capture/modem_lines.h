// The caller-ID report of a Hayes-compatible modem (AT+VCID=1, AT#CID=1), read from its result
// lines one call at a time:
//   RING
//   DATE = 1221
//   TIME = 2346
//   NMBR = 5551234
//   NAME = JOHN DOE
//   RING
// A call begins with a RING or with a report. A report ends at the next RING, CONNECT or
// NO CARRIER, at the end of the input, or after a short quiet; a RING followed by another RING
// without a report between them is a call without caller ID. Further RINGs belong to the same
// call until CONNECT, NO CARRIER or a pause in the ringing longer than the gap between two
// rings. Lines that are none of these are skipped.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tools/capture/caller_id.h"
#include "tools/capture/line_reader.h"

namespace capture {

// A report is complete once no line has come for this long.
constexpr std::uint64_t kReportQuietMs = 250;
// No RING for this long: the ringing has stopped and the next RING is a new call.
constexpr std::uint64_t kRingGapMs = 8000;

struct ModemReader {
  enum class State { kIdle, kRinging, kReport, kInCall };
  LineReader lines;
  State state = State::kIdle;
  std::uint64_t lastMs = 0;  // the last RING, or the last line of the report
  CallerIdCall report;
  bool reportHasNumber = false;
  // The report came after the call's capture was written: only a number changes that.
  bool reportNeedsNumber = false;
  // The lines refused as cut since the owner last emptied this, for its log.
  std::vector<InputLine> cutLines;
};

// Feeds bytes that arrived at nowMs (a clock that never goes back); the calls they complete
// are appended to calls, with their line left empty.
void ModemFeed(ModemReader& m, std::string_view bytes, std::uint64_t nowMs,
               std::vector<CallerIdCall>& calls);
// Time has passed without input.
void ModemTick(ModemReader& m, std::uint64_t nowMs, std::vector<CallerIdCall>& calls);
// The end of the input.
void ModemEnd(ModemReader& m, std::vector<CallerIdCall>& calls);
// How long the reader may wait for input before ModemTick has something to do; -1: no bound.
int ModemWaitMs(const ModemReader& m, std::uint64_t nowMs);

}  // namespace capture
