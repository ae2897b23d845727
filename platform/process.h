// Facts about this process's standard descriptors that the start-up needs.
#pragma once

namespace plat {

// True when descriptor fd is a terminal.
bool IsTerminal(int fd);

}  // namespace plat
