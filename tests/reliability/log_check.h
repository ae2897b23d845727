// Checks that a log shared by many nodes is whole: its header once and first, every other line
// a complete entry or the empty line after "Normal Program Termination", a line end at the end.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace rel {

// Records failures with EXPECT; answers how often each message occurs.
std::map<std::string, int> CheckSharedLog(std::string_view log, std::string_view kind);

}  // namespace rel
