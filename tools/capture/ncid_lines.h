// The lines a Network Caller ID server (ncidd and the servers that speak its protocol) sends
// its clients. On connecting, a client gets a greeting ("200 ..."), then the server's call log
// replayed as CIDLOG: lines (and other *LOG: lines), then "300 End of connection startup".
// Live calls come as
//   CID: *DATE*12212026*TIME*2346*LINE*1*NMBR*5551234*MESG*NONE*NAME*JOHN DOE*
// with the fields read by name. Every other line (CIDINFO:, HUP:, MSG:, OUT:, the log lines)
// is skipped: only a CID: line is a call that is ringing now.
#pragma once

#include <string_view>

#include "tools/capture/caller_id.h"

namespace capture {

enum class NcidLineKind { kGreeting, kStartupDone, kCall, kOther };

struct NcidLine {
  NcidLineKind kind = NcidLineKind::kOther;
  CallerIdCall call;  // kCall: DATE gives MMDD, TIME HHMM, LINE the line ("-" when not given)
};

NcidLine ReadNcidLine(std::string_view line);

}  // namespace capture

namespace capture {

// The port a Network Caller ID server listens on unless told otherwise.
inline constexpr const char kNcidPort[] = "3333";

// "HOST", "HOST:PORT", "[IPv6]:PORT" or a bare IPv6 address; false with error.
bool SplitHostPort(std::string_view address, std::string& host, std::string& port,
                   std::string& error);

}  // namespace capture
