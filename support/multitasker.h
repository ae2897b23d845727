// Finding the environment the door runs in, and giving the processor back while idle.
#pragma once

#include <cstdint>

// 0 NetWare IPX, 1 OS/2, 2 Windows enhanced mode, 3 DESQview, 4 DoubleDOS, 5 none.
extern std::uint8_t MultitaskerKind;

void DetectMultitasker();
// One idle wait: returns when a key or a hang-up arrives, otherwise after about 50 ms.
void ReleaseTimeSlice();
