// Program end: Halt from anywhere unwinds to main, where the one exit procedure runs once and
// the process ends with the code. Signals only set flags, which the console and the serial
// driver look at.
#pragma once

#include <csignal>

#include "platform/exit_codes.h"

namespace plat {

// Thrown by Halt; only RunProgram catches it.
struct HaltRequest {
  int code;
};

[[noreturn]] void Halt(int code);

// Installs the program's exit procedure (one; a second call replaces the first).
void SetExitProc(void (*proc)());

// Installs the program's account of its end (one; null: none): run first at every end, before
// the exit procedure, with the code the program ends with; the code it answers is the one the
// process exits with.
void SetFinishProc(int (*proc)(int code));
// The code the program ends with: the finish procedure's answer, once; code itself when there
// is none, when it already ran, or when it fails.
int FinishCode(int code);

// Hooks run after the exit procedure at every end: terminal modes restored, views flushed.
void AddEndHook(void (*hook)());

// Runs body as the program: catches HaltRequest and run-time errors (reported on the console
// and ended with kRunErrorHeapOverflow or kRunErrorInternal), runs the exit procedure exactly
// once and then the end hooks, and returns the exit code for main to return.
int RunProgram(int (*body)(int argc, char** argv), int argc, char** argv);

// Ends the program after a failed file operation: a one-line report naming the DOS error
// number on the console, then Halt(dosError).
[[noreturn]] void RunTimeError(int dosError, const char* operation);

// SIGINT and SIGTERM: Ctrl-Break. SIGHUP: the caller's line is gone. SIGPIPE ignored.
void InstallSignalHandlers();

extern volatile std::sig_atomic_t gBreakPending;   // Ctrl-Break, SIGINT or SIGTERM seen
extern volatile std::sig_atomic_t gHangupPending;  // SIGHUP seen

// A descriptor that becomes readable when one of those signals arrives (-1 before the handlers
// are installed), for waits that poll; DrainSignalWake empties it after such a wait.
int SignalWakeFd();
void DrainSignalWake();

// Test support: forgets the exit procedure, the end hooks, the signal flags and the signals
// waiting in the wake descriptor.
void ResetProgramEnd();

}  // namespace plat
