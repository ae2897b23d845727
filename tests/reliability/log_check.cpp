/*
 * Tallies entries by message in one pass, going on after a bad line so the counts cover the rest.
 */
#include "log_check.h"

#include <gtest/gtest.h>

#include "node.h"

namespace rel {

std::map<std::string, int> CheckSharedLog(std::string_view log, std::string_view kind) {
  std::map<std::string, int> counts;
  // The size test comes first, as size() - 2 would wrap on a shorter log.
  EXPECT_TRUE(log.size() >= 2 && log.substr(log.size() - 2) == "\r\n")
      << "the log does not end with a whole line";
  const std::vector<std::string> lines = SplitLines(log);
  EXPECT_TRUE(IsHeaderAt(lines, 0, kind)) << "no header at the top";
  std::string message, previous;
  for (std::size_t i = 4; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (ParseEntry(line, message)) {
      ++counts[message];
      previous = message;
      continue;
    }
    // The only other line is the empty one after the last entry of a run.
    EXPECT_TRUE(line.empty() && previous == "Normal Program Termination")
        << "line " << i + 1 << " is not a whole entry: \"" << line << "\"";
    // Forgetting the message makes a second empty line in a row fail.
    previous.clear();
  }
  return counts;
}

}  // namespace rel
