// korvane-capture's reading of a modem's report lines on any bytes, cut into pieces that
// arrive at any times: every call ends in a capture the door reads as meant, and the same
// bytes fed one at a time at the same moments give the same calls.
#include <string>
#include <vector>

#include "capture_checks.h"
#include "tools/capture/modem_lines.h"

namespace {

struct Piece {
  std::uint64_t ms;
  std::string bytes;  // empty: only time passes
};

std::vector<capture::CallerIdCall> Feed(const std::vector<Piece>& pieces, bool oneByOne) {
  capture::ModemReader m;
  std::vector<capture::CallerIdCall> calls;
  for (const Piece& p : pieces) {
    if (p.bytes.empty()) {
      capture::ModemTick(m, p.ms, calls);
      continue;
    }
    Require(capture::ModemWaitMs(m, p.ms) >= -1, "a wait is a bound or none");
    if (oneByOne) {
      for (char c : p.bytes) capture::ModemFeed(m, std::string_view(&c, 1), p.ms, calls);
    } else {
      capture::ModemFeed(m, p.bytes, p.ms, calls);
    }
  }
  capture::ModemEnd(m, calls);
  return calls;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzReset();
  FuzzInput in(data, size);
  std::vector<Piece> pieces;
  std::uint64_t ms = 0;
  while (!in.Empty()) {
    // Each piece: a step of time (up to about 16 s) and up to 255 bytes.
    ms += static_cast<std::uint64_t>(in.Byte()) * 64;
    pieces.push_back(Piece{ms, in.Text(255)});
  }
  const std::vector<capture::CallerIdCall> calls = Feed(pieces, false);
  const std::vector<capture::CallerIdCall> single = Feed(pieces, true);
  Require(calls.size() == single.size(), "pieces or single bytes: as many calls");
  for (std::size_t i = 0; i < calls.size(); ++i) {
    RequireSame(calls[i].number, single[i].number, "pieces or single bytes: the same number");
    RequireSame(calls[i].name, single[i].name, "pieces or single bytes: the same name");
    CheckCall(calls[i]);
  }
  return 0;
}
