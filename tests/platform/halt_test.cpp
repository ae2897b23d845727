/*
 * Runs program bodies through plat::RunProgram and checks the exit code, the order in which the
 * exit procedure and the hooks run, and what is left on the console. Each body ends in its own
 * way, and a table pairs it with the expected code and row 1. The procedures append words to gLog,
 * so one string comparison proves both their order and their count. The clock, the console and the
 * pending flags belong to the whole process, so the fixture resets them before each of its tests.
 * The last test forks, because it needs a real signal, a real wait and a real exit status.
 */
#include "platform/halt.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>

#include "platform/console.h"
#include "platform/console_write.h"
#include "platform/time_source.h"
#include "platform/waits.h"

namespace {

// Row y of the console without its trailing blanks.
std::string Row(int y) {
  // On an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the erase empties
  // the string.
  std::string r = plat::RowText(y);
  r.erase(r.find_last_not_of(' ') + 1);
  return r;
}

// The order in which the end ran: "exit" for the exit procedure, "endN" for the hooks.
std::string gLog;
void ExitProc() {
  gLog += "exit ";
}
void EndHook1() {
  gLog += "end1 ";
}
void EndHook2() {
  gLog += "end2 ";
}

class ProgramEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::UseManualClock({1999, 3, 21}, {14, 5, 0, 0});
    // A break flag left set by an earlier test would halt this one at its first CheckBreak.
    plat::ResetProgramEnd();
    plat::ConsoleReset();
    gLog.clear();
  }
  void TearDown() override { plat::ResetProgramEnd(); }
};

// Halts one call below the body, so the end has to pass through a caller. If Halt returned, the 99
// in HaltBody would show up as the exit code.
void Deeper(int code) {
  plat::Halt(code);
}

int NormalBody(int, char**) {
  return 3;
}
int HaltBody(int, char**) {
  Deeper(10);
  return 99;
}
// Has no return statement because RunTimeError leaves by throwing HaltRequest.
int RunTimeErrorBody(int, char**) {
  plat::RunTimeError(2, "opening EXITINFO.BBS");
}
// raise returns only after the handler has run, so the flag is already set when CheckBreak looks.
// The body installs no handler itself; with none in place SIGTERM would kill the test process.
int SigtermBody(int, char**) {
  raise(SIGTERM);
  plat::CheckBreak();
  return 99;
}
int SigintBody(int, char**) {
  raise(SIGINT);
  plat::CheckBreak();
  return 99;
}
int ThrowBody(int, char**) {
  throw std::runtime_error("vector too long");
}
int OutOfMemoryBody(int, char**) {
  throw std::bad_alloc();
}
// An int carries no message, so the report for this case has no detail after "internal error".
int ThrowAnythingBody(int, char**) {
  throw 42;
}

struct EndCase {
  const char* name;
  int (*body)(int, char**);
  int code;
  const char* console;  // row 1 afterwards
};
// GoogleTest finds this by argument-dependent lookup; without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

class EveryEnd : public ProgramEndTest, public ::testing::WithParamInterface<EndCase> {};

// The exit procedure and hooks are registered before RunProgram, and the hooks run last in, first
// out. A second run of any of them would add a word to gLog and fail the comparison.
TEST_P(EveryEnd, RunsTheExitProcedureOnceThenTheHooksInReverse) {
  const EndCase& c = GetParam();
  plat::SetExitProc(ExitProc);
  plat::AddEndHook(EndHook1);
  plat::AddEndHook(EndHook2);
  char arg0[] = "korvane";
  char* argv[] = {arg0, nullptr};
  EXPECT_EQ(plat::RunProgram(c.body, 1, argv), c.code);
  EXPECT_EQ(gLog, "exit end2 end1 ");
  EXPECT_EQ(Row(1), c.console);
  // Matters for the two signal cases: the break that ended the program must be used up, not left
  // for the next one.
  EXPECT_EQ(plat::gBreakPending, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EveryEnd,
    ::testing::Values(
        EndCase{"normal", NormalBody, 3, ""}, EndCase{"halt", HaltBody, 10, ""},
        EndCase{"runTimeError", RunTimeErrorBody, 2,
                "Runtime error 2 (file not found) in opening EXITINFO.BBS"},
        EndCase{"sigterm", SigtermBody, 255, "^C"}, EndCase{"sigint", SigintBody, 255, "^C"},
        // Internal errors have codes of their own, apart from the missing files
        // of code 1: out of memory as the DOS run-time error 203, the rest 217.
        EndCase{"outOfMemory", OutOfMemoryBody, 203, "Runtime error 203 (heap overflow)"},
        EndCase{"exception", ThrowBody, 217, "Runtime error 217 (internal error: vector too long)"},
        EndCase{"anything", ThrowAnythingBody, 217, "Runtime error 217 (internal error)"}),
    [](const auto& tp) { return std::string(tp.param.name); });

// The 77 must neither replace the body's code 10 nor keep the end hooks from running.
void HaltingExitProc() {
  gLog += "exit ";
  plat::Halt(77);
}
void SecondExitProc() {
  gLog += "second ";
}

TEST_F(ProgramEndTest, AHaltInsideTheExitProcedureIsSwallowed) {
  plat::SetExitProc(HaltingExitProc);
  plat::AddEndHook(EndHook1);
  EXPECT_EQ(plat::RunProgram(HaltBody, 0, nullptr), 10);
  EXPECT_EQ(gLog, "exit end1 ");
}

// A second SetExitProc replaces the first instead of chaining to it, and a hook added twice still
// runs once.
TEST_F(ProgramEndTest, TheLastExitProcedureInstalledIsTheOneThatRuns) {
  plat::SetExitProc(ExitProc);
  plat::SetExitProc(SecondExitProc);
  plat::AddEndHook(EndHook1);
  plat::AddEndHook(EndHook1);
  EXPECT_EQ(plat::RunProgram(NormalBody, 0, nullptr), 3);
  EXPECT_EQ(gLog, "second end1 ");
}

struct ErrorCase {
  int number;
  const char* operation;
  const char* report;
};
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.number;
}

class RunTimeErrors : public ProgramEndTest, public ::testing::WithParamInterface<ErrorCase> {};

// No RunProgram stands around the call, so the HaltRequest reaches the test itself and its code
// can be read.
TEST_P(RunTimeErrors, ReportTheNumberAndEndWithIt) {
  const ErrorCase& c = GetParam();
  try {
    plat::RunTimeError(c.number, c.operation);
    FAIL() << "RunTimeError returned";
  } catch (const plat::HaltRequest& h) {
    EXPECT_EQ(h.code, c.number);
  }
  EXPECT_EQ(Row(1), c.report);
  // One line: the cursor stands at the start of the next.
  EXPECT_EQ(plat::WhereX(), 1);
  EXPECT_EQ(plat::WhereY(), 2);
}

// The last two rows cover missing parts: a null or empty operation drops the " in ..." tail, and a
// number without a description, such as 152, drops the parentheses too.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunTimeErrors,
    ::testing::Values(ErrorCase{2, "opening EXITINFO.BBS",
                                "Runtime error 2 (file not found) in opening EXITINFO.BBS"},
                      ErrorCase{
                          3, "creating C:\\LOGS\\ACTIVITY.LOG",
                          "Runtime error 3 (path not found) in creating C:\\LOGS\\ACTIVITY.LOG"},
                      ErrorCase{5, "writing EXITINFO.BBS",
                                "Runtime error 5 (access denied) in writing EXITINFO.BBS"},
                      ErrorCase{100, "reading EXITINFO.BBS",
                                "Runtime error 100 (disk read error) in reading EXITINFO.BBS"},
                      ErrorCase{101, "writing CALLERS.LOG",
                                "Runtime error 101 (disk write error) in writing CALLERS.LOG"},
                      ErrorCase{4, nullptr, "Runtime error 4 (too many open files)"},
                      ErrorCase{152, "", "Runtime error 152"}));

// "Reading" leaves the cursor at column 8 of row 1, so the report has to move to row 2 before it
// writes.
TEST_F(ProgramEndTest, AReportStartsOnALineOfItsOwn) {
  plat::TeletypeWrite("Reading");
  EXPECT_THROW(plat::RunTimeError(101, "writing ACTIVITY.LOG"), plat::HaltRequest);
  EXPECT_EQ(Row(1), "Reading");
  EXPECT_EQ(Row(2), "Runtime error 101 (disk write error) in writing ACTIVITY.LOG");
}

TEST_F(ProgramEndTest, CheckBreakActsOnlyOnAPendingBreak) {
  plat::CheckBreak();
  EXPECT_EQ(Row(1), "");
  plat::gBreakPending = 1;
  try {
    plat::CheckBreak();
    FAIL() << "no halt";
  } catch (const plat::HaltRequest& h) {
    EXPECT_EQ(h.code, 255);
  }
  EXPECT_EQ(Row(1), "^C");
  EXPECT_EQ(plat::WhereY(), 2);
  EXPECT_EQ(plat::gBreakPending, 0);
  // Stands outside the try block, so a flag that was still set would throw here and fail the test.
  plat::CheckBreak();  // acted on once
}

TEST_F(ProgramEndTest, SignalsOnlySetFlagsAndABrokenPipeIsAnError) {
  plat::InstallSignalHandlers();
  raise(SIGHUP);
  EXPECT_EQ(plat::gHangupPending, 1);
  EXPECT_EQ(plat::gBreakPending, 0);
  raise(SIGTERM);
  EXPECT_EQ(plat::gBreakPending, 1);
  // Cleared by hand so that the next check proves SIGINT sets the flag, rather than seeing what
  // SIGTERM left.
  plat::gBreakPending = 0;
  raise(SIGINT);
  EXPECT_EQ(plat::gBreakPending, 1);
  EXPECT_EQ(Row(1), "");  // nothing written from a handler

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With the read end closed, a write raises SIGPIPE, which by default kills the process. Here it
  // has to come back as -1 with EPIPE.
  close(fds[0]);
  errno = 0;
  EXPECT_EQ(write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(fds[1]);
}

// A signal of one test leaves nothing for the next: neither its flag nor its byte in the wake
// descriptor, which would cut the next test's first wait short.
TEST_F(ProgramEndTest, TheResetForgetsTheSignalsThatCame) {
  plat::InstallSignalHandlers();
  raise(SIGHUP);
  raise(SIGTERM);
  ASSERT_GE(plat::SignalWakeFd(), 0);
  // A timeout of 0 makes poll a look and not a wait. The test never reads the byte itself, so if
  // it is gone later, the reset has drained it.
  pollfd p{plat::SignalWakeFd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 0), 1) << "the signals left no byte to wake a wait";
  plat::ResetProgramEnd();
  EXPECT_EQ(plat::gHangupPending, 0);
  EXPECT_EQ(plat::gBreakPending, 0);
  p.revents = 0;
  EXPECT_EQ(poll(&p, 1, 0), 0) << "a signal's byte is still waiting";
}

// The child's exit procedure reports on this descriptor.
int gReportFd = -1;
// The codes 90 and 91 differ from the expected 255, so the parent's status check shows which write
// failed.
void ReportingExitProc() {
  if (write(gReportFd, "X", 1) != 1) _exit(90);
}

// Waits in long idle waits until a break ends it; tells the parent when it is waiting.
int WaitingBody(int, char**) {
  if (write(gReportFd, "R", 1) != 1) _exit(91);
  for (;;) {
    plat::IdleWait(10000);
    plat::CheckBreak();
  }
}

TEST(ProgramEndSignal, SigtermCutsAnIdleWaitShortAndEndsWith255) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    gReportFd = fds[1];
    // The fixture's tests leave the manual clock in use; this wait has to take real time for a
    // signal to cut it short.
    plat::UseRealClock();
    plat::ResetProgramEnd();
    plat::ConsoleReset();
    plat::SetExitProc(ReportingExitProc);
    // _exit keeps the child from returning into GoogleTest and from flushing output buffers copied
    // by the fork.
    _exit(plat::RunProgram(WaitingBody, 0, nullptr));
  }
  // While the parent holds a write end open, the final read loop would never see end of file.
  close(fds[1]);
  char c = 0;
  // Blocks until the child is inside its body under RunProgram. A SIGTERM sent earlier could
  // arrive before the handlers are installed.
  ASSERT_EQ(read(fds[0], &c, 1), 1);
  EXPECT_EQ(c, 'R');
  plat::UseRealClock();
  std::uint64_t t0 = plat::MonotonicMs();
  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::uint64_t took = plat::MonotonicMs() - t0;
  // Put back before the next assertion, which may leave the test early.
  plat::UseManualClock({1999, 3, 21}, {14, 5, 0, 0});
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_LT(took, 5000u);  // well before the 10 s wait would have ended
  // The child has ended, so the pipe holds all it wrote and then end of file. Exactly one X means
  // the exit procedure ran once.
  std::string rest;
  while (read(fds[0], &c, 1) == 1) rest += c;
  EXPECT_EQ(rest, "X");
  close(fds[0]);
}

}  // namespace
