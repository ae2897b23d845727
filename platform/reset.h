// Test support: every module with module-level state registers the function that puts it back
// as at program start, so that a test fixture resets them all with no list to forget.
#pragma once

namespace plat {

// Lower ranks reset first: the program end, then the console, then the views that hook into it,
// then the devices, then the door's own layers.
enum ResetRank {
  kResetProgramEnd = 0,
  kResetConsole = 10,
  kResetViews = 20,
  kResetDevices = 30,
  kResetLayers = 40,
};

// Records reset for ResetModules; answers true, for a registration at namespace scope:
//   const bool kResetRegistered = plat::RegisterReset(plat::kResetLayers, ResetAnsi);
// A module registers only where its object file is linked, that is where its state exists.
bool RegisterReset(int rank, void (*reset)());
// Runs every registered reset by rank; resets of one rank do not depend on each other.
void ResetModules();

}  // namespace plat
