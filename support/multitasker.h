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

// How long one release waits at most when nothing arrives: kTimeSliceMs for the first
// kShortSlices releases after a key, kIdleSliceMs from then on. A key or a hang-up ends any
// release at once; the long slices only make a door that has waited a second wake less often.
constexpr unsigned kTimeSliceMs = 50;
constexpr unsigned kIdleSliceMs = 500;
constexpr unsigned kShortSlices = 20;

void DetectMultitasker();
// One idle wait: returns when a key or a hang-up arrives, otherwise after kTimeSliceMs (or
// kIdleSliceMs once kShortSlices releases have found nothing).
void ReleaseTimeSlice();
// The release of an input loop that knows when it next has something to do: one idle wait up
// to the moment dueMs of plat::MonotonicMs(), ended as soon as a key, a hang-up or a watcher
// arrives, with no slices in between.
void ReleaseTimeSliceUntil(std::uint64_t dueMs);
// A key was found waiting: the next releases are short again.
void NoteKeyWaiting();

// Tests: the Linux probes back in place, the kind back to none.
void ResetMultitasker();
