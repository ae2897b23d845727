// Display files: ANSI screens with pipe codes, sent byte for byte, with an optional pager.
#pragma once

#include <string_view>

void ShowScreenFile(std::string_view name, bool paging);
