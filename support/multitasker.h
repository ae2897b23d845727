// Finding the environment the door runs in, and giving the processor back while idle.
#pragma once

#include <cstdint>

// 0 NetWare IPX, 1 OS/2, 2 Windows enhanced mode, 3 DESQview, 4 DoubleDOS, 5 none.
extern std::uint8_t MultitaskerKind;

// One test of the detection: the kind it finds, and whether that environment answers.
struct MultitaskerProbe {
  std::uint8_t kind;
  bool (*present)();
};
constexpr int kMultitaskerProbes = 5;
// The tests in the order they are tried: DESQview, DoubleDOS, Windows, OS/2, NetWare IPX.
// On Linux every one answers absent; tests may replace the answers.
extern MultitaskerProbe MultitaskerProbes[kMultitaskerProbes];

// How long one release waits at most when nothing arrives.
constexpr unsigned kTimeSliceMs = 50;

void DetectMultitasker();
// One idle wait: returns when a key or a hang-up arrives, otherwise after about 50 ms.
void ReleaseTimeSlice();

// Tests: the Linux probes back in place, the kind back to none.
void ResetMultitasker();
