// The rows of the benchmark table, as both benchmark programs write them to their CSV files.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kb {

struct Row {
  std::string figure;    // what is measured
  std::string line;      // pty, pipes, or console for the in-process figures
  std::string door;      // the door's figure, with its unit
  std::string baseline;  // the baseline's figure from the same run, with its unit
  std::string target;    // empty: a figure shown for information, with no target
  bool holds = false;
  std::string note;
};

// Header and rows, one per line; commas inside a field become semicolons.
bool WriteRows(const std::string& path, const std::vector<Row>& rows);

// A number with the given decimals and unit, e.g. Fixed(1.234, 2, "ms") is "1.23 ms".
std::string Fixed(double value, int decimals, const std::string& unit);

}  // namespace kb
