#include "platform/halt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/console_write.h"
#include "platform/dosfile.h"
#include "platform/reset.h"
#include "platform/waits.h"

namespace plat {

volatile std::sig_atomic_t gBreakPending = 0;
volatile std::sig_atomic_t gHangupPending = 0;

namespace {

void (*gExitProc)() = nullptr;
int (*gFinishProc)(int) = nullptr;
bool gFinishDone = false;
std::vector<void (*)()> gEndHooks;
bool gExitProcDone = false;

// The self-pipe of the ending signals: each one leaves a byte, so a wait that polls the read
// end returns at once even when the signal came between its last look at the flags and the
// poll, without blocking and unblocking the signals around every wait.
int gSignalPipe[2] = {-1, -1};

void NoteSignal() {
  if (gSignalPipe[1] < 0) return;
  const int saved = errno;
  const char byte = 0;
  if (write(gSignalPipe[1], &byte, 1) < 0) {
    // Full: a byte is already waiting, which is all a wait needs.
  }
  errno = saved;
}

void OnBreakSignal(int) {
  gBreakPending = 1;
  NoteSignal();
}
void OnHangupSignal(int) {
  gHangupPending = 1;
  NoteSignal();
}

// Starts a console report on a line of its own.
void ReportLine(std::string_view text) {
  if (WhereX() > 1) ConsoleMessage("\r\n");
  ConsoleMessage(text);
  ConsoleMessage("\r\n");
}

// Runs one step of the end; whatever it throws cannot stop the steps after it.
void RunEndStep(void (*step)()) {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

void Halt(int code) {
  throw HaltRequest{code};
}

void SetExitProc(void (*proc)()) {
  gExitProc = proc;
}

void SetFinishProc(int (*proc)(int code)) {
  gFinishProc = proc;
}

int FinishCode(int code) {
  if (!gFinishProc || gFinishDone) return code;
  gFinishDone = true;
  try {
    return gFinishProc(code);
  } catch (...) {
    return code;  // an end that fails to be told still ends with its own code
  }
}

void AddEndHook(void (*hook)()) {
  if (!hook) return;
  for (auto h : gEndHooks) {
    if (h == hook) return;
  }
  gEndHooks.push_back(hook);
}

int RunProgram(int (*body)(int argc, char** argv), int argc, char** argv) {
  InstallSignalHandlers();
  int code = 0;
  try {
    code = body(argc, argv);
  } catch (const HaltRequest& halt) {
    code = halt.code;
  } catch (const std::bad_alloc&) {
    code = kRunErrorHeapOverflow;
    // The memory may still be short: the report is a text that needs none of its own.
    RunEndStep([] { ReportLine("Runtime error 203 (heap overflow)"); });
  } catch (const std::exception& e) {
    code = kRunErrorInternal;
    try {
      ReportLine(std::string("Runtime error 217 (internal error: ") + e.what() + ")");
    } catch (...) {
    }
  } catch (...) {
    code = kRunErrorInternal;
    RunEndStep([] { ReportLine("Runtime error 217 (internal error)"); });
  }
  code = FinishCode(code);
  if (!gExitProcDone) {
    gExitProcDone = true;
    if (gExitProc) RunEndStep(gExitProc);
  }
  // What is still queued for the caller and the sysop goes out before the modes are restored.
  RunEndStep(FlushAll);
  for (auto it = gEndHooks.rbegin(); it != gEndHooks.rend(); ++it) RunEndStep(*it);
  return code;
}

void RunTimeError(int dosError, const char* operation) {
  std::string report = "Runtime error " + std::to_string(dosError);
  const char* name = DosErrorName(dosError);
  if (*name) report += std::string(" (") + name + ")";
  if (operation && *operation) report += std::string(" in ") + operation;
  ReportLine(report);
  Halt(dosError);
}

void InstallSignalHandlers() {
  if (gSignalPipe[0] < 0 && pipe2(gSignalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    gSignalPipe[0] = gSignalPipe[1] = -1;  // waits then rely on the flags and EINTR alone
  }
  // No SA_RESTART: a signal cuts an idle wait short, so the door acts on it at once.
  struct sigaction act {};
  sigemptyset(&act.sa_mask);
  act.sa_flags = 0;
  act.sa_handler = OnBreakSignal;
  sigaction(SIGINT, &act, nullptr);
  sigaction(SIGTERM, &act, nullptr);
  act.sa_handler = OnHangupSignal;
  sigaction(SIGHUP, &act, nullptr);
  // A write to a line the caller has closed fails with EPIPE instead of ending the door.
  act.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &act, nullptr);
  // Past a file-size limit the write fails with EFBIG and the door ends with its error
  // number, the old record kept, instead of being killed in the middle of the write.
  sigaction(SIGXFSZ, &act, nullptr);
}

int SignalWakeFd() {
  return gSignalPipe[0];
}

void DrainSignalWake() {
  char bytes[64];
  while (gSignalPipe[0] >= 0 && read(gSignalPipe[0], bytes, sizeof bytes) > 0) {
  }
}

void ResetProgramEnd() {
  gExitProc = nullptr;
  gFinishProc = nullptr;
  gFinishDone = false;
  gEndHooks.clear();
  gExitProcDone = false;
  gBreakPending = 0;
  gHangupPending = 0;
  // A signal's byte left in the pipe would cut the next test's first wait short.
  DrainSignalWake();
}

namespace {
[[maybe_unused]] const bool kResetRegistered = RegisterReset(kResetProgramEnd, ResetProgramEnd);
}  // namespace

}  // namespace plat
