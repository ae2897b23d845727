// The harness's child: what its setup does to the program it starts, seen from inside that
// program (a shell reading its own /proc), and starts that a fork elsewhere cannot hold up.
#include "harness/child.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/lines.h"
#include "harness/received.h"

namespace {

using namespace std::chrono_literals;

// Runs sh -c script under setup (program, args and output filled in here): its exit and what
// it wrote to standard output.
std::pair<harness::ExitStatus, std::string> RunShell(harness::ChildSetup setup,
                                                     const std::string& script) {
  auto [outRead, outWrite] = harness::OpenPipe();
  setup.program = "/bin/sh";
  setup.args = {"-c", script};
  setup.env = harness::EnvironmentWith({});
  setup.fds.emplace_back(outWrite.get(), 1);
  harness::Child child = harness::Child::Start(setup);
  outWrite.Reset();
  EXPECT_EQ(child.Error(), "");
  harness::Received rx;
  harness::ReadUntilQuiet(outRead.get(), rx, 5000, 5000);
  return {child.Wait(5s).value_or(harness::ExitStatus{}), rx.bytes};
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(HarnessChild, SetupReachesTheProgram) {
  const std::string errFile = "/tmp/kvharness-err-" + std::to_string(getpid());
  unlink(errFile.c_str());
  const struct {
    const char* label;
    std::function<void(harness::ChildSetup&)> set;
    std::string script;
    std::string expected;  // standard output holds it
  } cases[] = {
      {"the file mode mask", [](harness::ChildSetup& s) { s.umask = 027; }, "umask", "027"},
      {"the file size limit", [](harness::ChildSetup& s) { s.fileSizeLimit = 4096; },
       "grep 'Max file size' /proc/self/limits", "4096                 4096"},
      {"the address space limit",
       [](harness::ChildSetup& s) { s.addressSpaceLimit = rlim_t{1} << 32; },
       "grep 'Max address space' /proc/self/limits", "4294967296           4294967296"},
      {"the working directory", [](harness::ChildSetup& s) { s.cwd = "/proc"; }, "pwd", "/proc\n"},
      {"no descriptor beyond those given", [](harness::ChildSetup&) {}, "ls /proc/self/fd",
       "0\n1\n2\n3\n"},  // 3: the directory ls reads
      {"standard error appended to a file", [&](harness::ChildSetup& s) { s.stderrPath = errFile; },
       "echo first >&2; echo done", "done"},
      // A user number past the largest int, with its group and no others (root only).
      {"another user", [](harness::ChildSetup& s) { s.uid = 4000000000u; }, "id -u; id -G",
       "4000000000\n4000000000\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.script.rfind("id ", 0) == 0 && geteuid() != 0) continue;
    harness::ChildSetup setup;
    setup.cwd = "/";
    c.set(setup);
    auto [status, out] = RunShell(setup, c.script);
    EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
  }
  harness::ChildSetup again;
  again.stderrPath = errFile;
  RunShell(again, "echo second >&2");
  EXPECT_EQ(ReadFile(errFile), "first\nsecond\n");
  unlink(errFile.c_str());
}

TEST(HarnessChild, FailedStartsSayWhy) {
  const struct {
    const char* label;
    std::function<void(harness::ChildSetup&)> set;
    std::string reason;
  } cases[] = {
      {"no such program", [](harness::ChildSetup& s) { s.program = "/nonexistent/door"; },
       "No such file or directory"},
      {"no such directory", [](harness::ChildSetup& s) { s.cwd = "/nonexistent"; },
       "No such file or directory"},
      {"a refused step before exec",
       [](harness::ChildSetup& s) {
         s.beforeExec = [] {
           errno = EACCES;
           return false;
         };
       },
       "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    harness::ChildSetup setup;
    setup.program = "/bin/true";
    c.set(setup);
    harness::Child child = harness::Child::Start(setup);
    EXPECT_NE(child.Error().find(c.reason), std::string::npos) << child.Error();
    EXPECT_FALSE(child.Running());
  }
}

TEST(HarnessChild, ExecTimeStampLiesBetweenStartAndItsReturn) {
  harness::ChildSetup setup;
  setup.program = "/bin/true";
  setup.stampExec = true;
  const std::uint64_t before = harness::NowNs();
  harness::Child child = harness::Child::Start(setup);
  const std::uint64_t after = harness::NowNs();
  EXPECT_GE(child.ExecNs(), before);
  EXPECT_LE(child.ExecNs(), after);
  harness::ChildSetup plain;
  plain.program = "/bin/true";
  EXPECT_EQ(harness::Child::Start(plain).ExecNs(), 0u);
}

// Another thread forks helpers that never exec and live for two seconds (as a lock holder
// does): each holds a copy of whatever descriptors were open then, yet every start returns at
// once.
TEST(HarnessChild, StartsAreNotHeldUpByForksOfOtherThreads) {
  constexpr std::size_t kHelpers = 300;
  std::atomic<bool> forking = true;
  std::vector<pid_t> helpers;
  std::thread forker([&] {
    while (helpers.size() < kHelpers) {
      pid_t pid = fork();
      if (pid == 0) {
        sleep(2);
        _exit(0);
      }
      if (pid < 0) break;
      helpers.push_back(pid);
      std::this_thread::sleep_for(100us);
    }
    forking = false;
  });
  auto slowest = std::chrono::steady_clock::duration::zero();
  int starts = 0;
  for (; forking || starts < 20; ++starts) {
    harness::ChildSetup setup;
    setup.program = "/bin/true";
    const auto t0 = std::chrono::steady_clock::now();
    harness::Child child = harness::Child::Start(setup);
    slowest = std::max(slowest, std::chrono::steady_clock::now() - t0);
    EXPECT_EQ(child.Error(), "");
  }
  forker.join();
  for (pid_t pid : helpers) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(helpers.size(), kHelpers);
  EXPECT_LT(slowest, 1s) << "in " << starts << " starts";
}

}  // namespace
