// Cuts a byte stream from a modem or a server into lines, with a bound on what it keeps.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace capture {

// The longest line kept; the report lines of modems and servers are far shorter.
constexpr std::size_t kMaxLine = 512;

struct InputLine {
  std::string text;       // at most kMaxLine bytes, without its line end
  bool overlong = false;  // the line was longer: its rest was skipped, and it is not to be trusted
  bool unended = false;   // the stream ended inside it: it may be cut short, not to be trusted
};

// Why a line is not to be trusted, for a log ("cut at 512 bytes"), or empty.
std::string CutReason(const InputLine& line);

// A line ends at CR, at LF, or at CR LF (one end). The state between two pieces of a stream.
struct LineReader {
  std::string partial;
  bool overlong = false;
  bool afterCr = false;
};

// Feeds the next piece of the stream; the lines it completes are appended to out.
void FeedLines(LineReader& reader, std::string_view bytes, std::vector<InputLine>& out);
// The end of the stream: a last line without its line end is appended to out, marked unended.
void EndLines(LineReader& reader, std::vector<InputLine>& out);

}  // namespace capture
