// The exit codes the door gives the BBS, by name, for every floor of it; a failed file operation
// ends with its DOS error number instead.
#pragma once

namespace plat {

// Run-time errors of the program itself, numbered as DOS programs of its kind reported them:
// out of memory is the heap overflow, any other internal error the unhandled exception.
constexpr int kRunErrorHeapOverflow = 203;
constexpr int kRunErrorInternal = 217;

}  // namespace plat

// The door's exit codes to the BBS; a failed file operation ends with its DOS error number.
enum DoorExitCode : int {
  kExitNormal = 0,        // normal end, help screen, time up, inactivity, hang-up, file busy
  kExitNoConfig = 1,      // configuration file missing at start-up; BADNAMES.LST missing
  kExitBadConfig = 2,     // configuration too short or line 1 invalid; NUMBERS.BAD missing
  kExitNoDropFile = 4,    // drop file missing; configuration missing for the application
  kExitNoFossil = 5,      // the FOSSIL driver does not answer for the port
  kExitCarrierLost = 10,  // the caller's carrier went
  kExitKicked = 69,       // the sysop sent the caller back with alt-k
  kExitOutOfMemory = plat::kRunErrorHeapOverflow,  // 203: run-time error, out of memory
  kExitInternalError = plat::kRunErrorInternal,    // 217: any other internal error
  kExitBreak = 255,                                // Ctrl-Break at the console
};
