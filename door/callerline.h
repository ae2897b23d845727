// Which line a call gets, decided once at start-up from what the BBS handed over: the drop
// file's kind of line and descriptor (DOOR32.SYS) or channel (BBSDEV.DRP), what that descriptor
// and standard input/output really are, and the sysop's own setting. The driver, the start-up
// and korvane --check share the one decision.
#pragma once

#include <cstdint>
#include <string>

#include "platform/fossil/line_setting.h"

// What the decision is made from; the door's records and the descriptors fill it.
struct LineFacts {
  std::uint8_t dropKind = 0;  // configuration line 1
  std::uint8_t comPort = 0;   // the port the drop file gives
  std::uint8_t door32Kind = 0;
  std::int32_t handle = 0;  // DOOR32.SYS line 2, BBSDEV.DRP line 3
  std::string channel;      // BBSDEV.DRP line 2, upper case
  std::string software;     // DOOR32.SYS line 4, BBSDEV.DRP line 14
  std::string charset;      // BBSDEV.DRP line 12
  plat::FdWhat handleIs = plat::FdWhat::kClosed;
  plat::FdWhat stdinIs = plat::FdWhat::kClosed;
  plat::FdWhat stdoutIs = plat::FdWhat::kClosed;
};

struct CallerLine {
  enum class Outcome : std::uint8_t {
    kPort,     // the kind names a COM port: its FOSSIL_COM<n> is the line (kinds 1 to 3)
    kLine,     // line: the line the BBS handed over
    kLocal,    // no caller on any line: the call is a local one, on the console alone
    kRefused,  // what the BBS handed over is no line: the door ends with exit code 5
  };
  Outcome outcome = Outcome::kPort;
  plat::LineSetting line;
  // For the sysop: what the decision was made from and why it came out so.
  std::string why;
  // A character set the door does not know: it sends CP437 (BBSDEV.DRP line 12).
  std::string unknownCharset;
};

// The decision for facts; pure.
CallerLine DecideCallerLine(const LineFacts& facts);
// The facts of this call: the drop file as read into CallerInfo, the descriptors as they are.
LineFacts CallFacts();
// Hands the decision for this call to the driver as the drop file's line of the call's port,
// and sets LocalMode for a call with no caller on any line, unless the sysop's own setting
// names the line. Kinds that name a COM port leave everything as it is.
CallerLine NameCallerLine();
