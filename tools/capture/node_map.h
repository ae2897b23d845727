// Which node a line is: a tty as mgetty names it (ttyS0), a modem LINE, an NCID LINE label.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace capture {

struct NodeMap {
  std::vector<std::pair<std::string, int>> entries;  // a later entry for a line wins
};

// Adds "LINE=NODE" (node 1 to 255; the line is everything before the last "="); false with
// error when it is not that.
bool AddMapping(NodeMap& map, std::string_view entry, std::string& error);
// Adds the lines of a mapping file: LINE=NODE lines; blank lines and lines beginning with "#"
// are skipped, blanks around an entry ignored. false with error naming the first bad line.
bool AddMappingLines(NodeMap& map, std::string_view text, std::string& error);
// The node of line, or 0 when it has none. A tty given as /dev/ttyS0 is ttyS0.
int NodeFor(const NodeMap& map, std::string_view line);

}  // namespace capture
