// korvane-capture's reading of a Network Caller ID server's lines on any bytes: only CID: lines
// are calls, each ends in a capture the door reads as meant; and any address given for the
// server is read as a host and a port or refused.
#include <string>
#include <vector>

#include "capture_checks.h"
#include "tools/capture/line_reader.h"
#include "tools/capture/ncid_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzReset();
  const std::string_view bytes = AsText(data, size);
  capture::LineReader reader;
  std::vector<capture::InputLine> lines;
  capture::FeedLines(reader, bytes, lines);
  capture::EndLines(reader, lines);
  for (const capture::InputLine& line : lines) {
    Require(line.text.size() <= capture::kMaxLine, "a line is bounded");
    Require(line.text.find_first_of("\r\n") == std::string::npos, "a line holds no line end");
    const capture::NcidLine ncid = capture::ReadNcidLine(line.text);
    Require((ncid.kind == capture::NcidLineKind::kCall) == (line.text.compare(0, 4, "CID:") == 0),
            "a call is a CID: line and nothing else");
    if (ncid.kind != capture::NcidLineKind::kCall) continue;
    Require(!ncid.call.line.empty(), "a call has a line label");
    CheckCall(ncid.call);
  }

  const std::string_view address = bytes.substr(0, bytes.find('\n'));
  std::string host, port, error;
  if (capture::SplitHostPort(address, host, port, error)) {
    Require(!host.empty(), "a host");
    Require(!port.empty() && port.size() <= 5 &&
                port.find_first_not_of("0123456789") == std::string::npos,
            "a port of digits");
    const long n = std::stol(port);
    Require(n >= 1 && n <= 65535, "a port from 1 to 65535");
  } else {
    Require(!error.empty(), "a refused address says why");
  }
  return 0;
}
