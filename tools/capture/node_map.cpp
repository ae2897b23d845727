/*
 * Keeps the table that turns a line label into a node number. AddMappingLines hands each entry to
 * AddMapping, so single entries and mapping files obey the same rules, and /dev/ is dropped both
 * on adding and on looking up, so that the two forms of a tty match. Entries are only appended;
 * NodeFor decides between duplicates.
 */
#include "tools/capture/node_map.h"

#include "tools/capture/caller_id.h"

namespace capture {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view WithoutDev(std::string_view line) {
  return line.substr(0, 5) == "/dev/" ? line.substr(5) : line;
}

}  // namespace

bool AddMapping(NodeMap& map, std::string_view entry, std::string& error) {
  const std::size_t eq = entry.rfind('=');
  const std::string_view line =
      eq == std::string_view::npos ? "" : WithoutDev(Trim(entry.substr(0, eq)));
  const std::string_view node = eq == std::string_view::npos ? "" : Trim(entry.substr(eq + 1));
  int n = 0;
  // Three characters at most keep n within 999 before the range test; 007 is accepted as node 7.
  bool digits = !node.empty() && node.size() <= 3;
  for (char c : node) {
    if (c < '0' || c > '9') digits = false;
    n = n * 10 + (c - '0');
    if (!digits) break;
  }
  if (line.empty() || !digits || n < 1 || n > 255) {
    error = "not LINE=NODE with a node from 1 to 255: " + Printable(entry);
    return false;
  }
  map.entries.emplace_back(std::string(line), n);
  return true;
}

bool AddMappingLines(NodeMap& map, std::string_view text, std::string& error) {
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Counted before blank and "#" lines are skipped, so an error gives the line's place in the
    // file.
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (!AddMapping(map, line, error)) {
      error = "line " + std::to_string(number) + ": " + error;
      return false;
    }
  }
  return true;
}

int NodeFor(const NodeMap& map, std::string_view line) {
  line = WithoutDev(line);
  // Searched from the back: after ttyS0=1 and ttyS0=2 the node is 2.
  for (auto it = map.entries.rbegin(); it != map.entries.rend(); ++it)
    if (it->first == line) return it->second;
  return 0;
}

}  // namespace capture
