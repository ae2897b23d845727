/*
 * Splits a byte stream that arrives in arbitrary pieces into lines, with the unfinished line held
 * in the LineReader between calls. FeedLines is called for each piece, then EndLines once to flush
 * the rest.
 */
#include "tools/capture/line_reader.h"

namespace capture {

namespace {

void Complete(LineReader& r, std::vector<InputLine>& out, bool unended = false) {
  out.push_back(InputLine{std::move(r.partial), r.overlong, unended});
  r.partial.clear();
  r.overlong = false;
}

}  // namespace

std::string CutReason(const InputLine& line) {
  if (line.overlong) return "cut at " + std::to_string(kMaxLine) + " bytes";
  if (line.unended) return "cut short by the end of the input";
  return "";
}

void FeedLines(LineReader& r, std::string_view bytes, std::vector<InputLine>& out) {
  for (char c : bytes) {
    // The flag outlives the call, so CR LF split across two pieces still ends one line.
    const bool lfAfterCr = c == '\n' && r.afterCr;
    r.afterCr = c == '\r';
    if (lfAfterCr) continue;
    if (c == '\r' || c == '\n') {
      Complete(r, out);
    } else if (r.partial.size() < kMaxLine) {
      r.partial += c;
    } else {
      r.overlong = true;
    }
  }
}

void EndLines(LineReader& r, std::vector<InputLine>& out) {
  if (!r.partial.empty() || r.overlong) Complete(r, out, true);
  r.afterCr = false;
}

}  // namespace capture
