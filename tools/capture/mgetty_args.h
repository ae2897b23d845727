// The arguments mgetty gives its cnd-program. mgetty 1.2.1 runs, through the shell,
//   <cnd-program> ttyS0 '5551234' 'JOHN DOE' 0 '' >/dev/console 2>&1 </dev/null
// that is the tty (without /dev/), the number ('none' without caller ID, 'P' when withheld,
// 'O' when out of area), the name ('' when unknown), the distinctive-ring number (0 for an
// ordinary ring) and the called number ('' unless the modem reports it). It replaces quotes
// and control bytes in the number and the name by blanks before it quotes them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/capture/caller_id.h"

namespace capture {

// args: what follows the word mgetty. false with error when there is no tty and number.
bool ReadMgettyArgs(const std::vector<std::string_view>& args, CallerIdCall& call,
                    std::string& error);

}  // namespace capture
