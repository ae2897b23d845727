// Delays and idle waits on the time source, the descriptors that end an idle wait, and what
// runs before and during every wait: the flush hooks, the devices' due moments and the output
// pumps.
#pragma once

#include <cstdint>

#include "platform/time_source.h"

namespace plat {

// A plain delay of ms milliseconds. Output queued for the caller and the sysop's view is
// flushed first, so each screen is seen before the door pauses.
void Delay(unsigned ms);

// Gives up the processor for at most ms milliseconds, returning as soon as a key or a hang-up
// arrives (flushes first, like Delay).
void IdleWait(unsigned ms);
// The same up to the moment dueMs of MonotonicMs(), or sooner when a device has something due
// (AddDueHook).
void IdleWaitUntil(std::uint64_t dueMs);

// Makes the next IdleWait return at once; for input that a flush hook has brought in.
void WakeIdle();

// Descriptors that end an idle wait when readable or hung up: one slot for the caller's line,
// one for the local keyboard, one for the watch socket that watchers attach to, one for the
// first attached watcher's keys. -1 leaves a slot empty.
enum IdleSlot {
  kIdleCaller = 0,
  kIdleKeyboard = 1,
  kIdleWatch = 2,
  kIdleWatcherKeys = 3,
  kIdleSlots = 4,
};
void SetIdleFd(int slot, int fd);
int IdleFd(int slot);

// Flush hooks run before every wait and at exit: the serial driver's transmit buffer and the
// console view register here.
void AddFlushHook(void (*hook)());
void FlushAll();

// Counts the door's waits (each begins with FlushAll) and its sends to the caller's line (the
// serial link's transmits). A loop that takes many keys on one reading of the clock goes on only
// while the count stays as it was: nothing but its own work on the keys has come between.
extern std::uint64_t gWaitsAndSends;
inline void NoteWaitOrSend() {
  ++gWaitsAndSends;
}

// Moments by which an idle wait ends although nothing arrives: a device with something due at
// a known time (a lone ESC in the keyboard's decoder, a carrier that only a query shows)
// answers that MonotonicMs() moment, or kNothingDue.
void AddDueHook(std::uint64_t (*due)());

// Output that a device still holds keeps going out while the door waits: the waits watch the
// descriptor that pendingFd names (-1 while nothing is queued) for the events it sets (room,
// or input that may let held output go) and then call send, which answers whether the device
// did something with it. The serial driver registers here.
void AddOutputPump(int (*pendingFd)(short& events), bool (*send)());

// The real clock's sleep and idle wait (the time source's kRealClock).
void RealSleepMs(unsigned ms);
void RealIdleWaitMs(unsigned ms);

}  // namespace plat
