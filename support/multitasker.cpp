// The multitasker of the DOS door's world, found once, and the idle wait that gives the
// processor back. Linux has none of these environments, so every probe answers absent and the
// release is a wait on the caller's line and the keyboard.
#include "support/multitasker.h"

#include "platform/reset.h"
#include "platform/waits.h"

std::uint8_t MultitaskerKind = 5;

namespace {

// DOS asked interrupt 21h AX=2B01h with the 'DESQ' signature; no DESQview on Linux.
bool DesqviewPresent() {
  return false;
}
// Interrupt 21h AX=E400h.
bool DoubleDosPresent() {
  return false;
}
// Interrupt 2Fh AX=1600h, enhanced mode.
bool WindowsPresent() {
  return false;
}
// Interrupt 21h AX=3001h, major version 10 or 20.
bool Os2Present() {
  return false;
}
// Interrupt 2Fh AX=7A00h.
bool IpxPresent() {
  return false;
}

constexpr MultitaskerProbe kLinuxProbes[kMultitaskerProbes] = {
    {3, DesqviewPresent}, {4, DoubleDosPresent}, {2, WindowsPresent},
    {1, Os2Present},      {0, IpxPresent},
};

}  // namespace

MultitaskerProbe MultitaskerProbes[kMultitaskerProbes] = {
    kLinuxProbes[0], kLinuxProbes[1], kLinuxProbes[2], kLinuxProbes[3], kLinuxProbes[4],
};

void DetectMultitasker() {
  MultitaskerKind = 5;
  for (const MultitaskerProbe& probe : MultitaskerProbes) {
    if (probe.present && probe.present()) {
      MultitaskerKind = probe.kind;
      return;
    }
  }
}

namespace {
unsigned gEmptyReleases = 0;  // releases since a key was last found waiting, up to kShortSlices
}  // namespace

// Under DOS each kind had its own call (28h for plain DOS, EE01h for DoubleDOS, 15h/1000h for
// DESQview, 2Fh/1680h for Windows and OS/2, 7Ah for IPX); on Linux they all come to one poll on
// the caller's line and the keyboard, which ends early when a key or a hang-up arrives. A door
// that has found no key for a second polls every half second instead of every 50 ms.
void ReleaseTimeSlice() {
  plat::IdleWait(gEmptyReleases < kShortSlices ? kTimeSliceMs : kIdleSliceMs);
  if (gEmptyReleases < kShortSlices) ++gEmptyReleases;
}

void ReleaseTimeSliceUntil(std::uint64_t dueMs) {
  plat::IdleWaitUntil(dueMs);
}

void NoteKeyWaiting() {
  gEmptyReleases = 0;
}

void ResetMultitasker() {
  gEmptyReleases = 0;
  for (int i = 0; i < kMultitaskerProbes; ++i) MultitaskerProbes[i] = kLinuxProbes[i];
  MultitaskerKind = 5;
}

namespace {
[[maybe_unused]] const bool kResetRegistered =
    plat::RegisterReset(plat::kResetLayers, ResetMultitasker);
}  // namespace
