// Small helpers shared by the door framework's tests.
#pragma once

#include <string>
#include <vector>

#include "door/door.h"
#include "halt_code.h"
#include "platform/console.h"
#include "platform/halt.h"

// Console row y as text, trailing spaces removed.
inline std::string Row(int y) {
  std::string row = plat::RowText(y);
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

// The attribute of the cell at (x, y).
inline std::uint8_t AttrAt(int x, int y) {
  return plat::GetCell(x, y).attr;
}

// Stores the parameters as main would receive them after the program name.
inline void SetParameters(const std::vector<std::string>& params) {
  std::vector<std::string> args = {"korvane"};
  args.insert(args.end(), params.begin(), params.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  SetCommandLine(static_cast<int>(args.size()), argv.data());
}
