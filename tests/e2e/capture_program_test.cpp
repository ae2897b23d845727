// korvane-capture as the programs beside it run it: mgetty's cnd-program call through the
// shell with mgetty's own arguments, a modem handler piping the modem's report lines into it,
// and a client of a Network Caller ID server of the test's own on the loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "harness/child.h"
#include "harness/lines.h"
#include "ncid_server.h"
#include "node_dir.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The predicate is tried before the clock is looked at, so it runs at least once even with a bound
// of zero, and a state reached during the last 10 ms sleep still counts. The return can come a
// little after the bound, by one sleep and one run of the predicate.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds bound) {
  const auto until = Clock::now() + bound;
  while (!pred()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A node directory with the door's files, and a second node whose capture is CALLER2.TXT.
struct CaptureNodes {
  NodeDir node;
  // KORVA2.CFG is a copy of KORVA1.CFG with only the capture's name changed. The 13 is the length
  // of "/CALLERID.TXT", slash included. If WriteFiles stopped putting that name in KORVA1.CFG,
  // find would return npos and replace would throw, so each test here would fail at its start.
  CaptureNodes() {
    node.WriteFiles();
    std::string cfg = node.Read("KORVA1.CFG");
    cfg.replace(cfg.find("/CALLERID.TXT"), 13, "/CALLER2.TXT");
    node.Write("KORVA2.CFG", cfg);
  }
  // Node 1 has CALLERID.TXT; every other number gives CALLER2.TXT.
  std::string Capture(int n) const { return node.Read(n == 1 ? "CALLERID.TXT" : "CALLER2.TXT"); }
  // Both nodes share this one log, which is why the tests can count its lines for the whole run.
  std::string Log() const { return node.Read("CAPTURE.LOG"); }
};

// The value after "NMBR = " of a capture line the door can read, or "(bad)".
std::string NumberOf(const std::string& capture) {
  // The fixed part takes 31 characters: "DATE = " at 0, four digits at 7, " TIME = " at 11, four
  // digits at 19, " NMBR = " at 23. With the closing CR LF that makes 33, the size of a capture
  // with an empty number. The size test must come first, since compare throws when its position
  // lies past the end.
  if (capture.size() < 33 || capture.compare(0, 7, "DATE = ") != 0 ||
      capture.compare(11, 8, " TIME = ") != 0 || capture.compare(23, 8, " NMBR = ") != 0 ||
      capture.compare(capture.size() - 2, 2, "\r\n") != 0)
    return "(bad)";
  // "DATE = 0321 TIME = 1405 NMBR = 5550000\r\n" has 40 characters, so 40 - 33 = 7 are taken from
  // position 31: "5550000". A call without a number gives "", which stays distinct from "(bad)".
  return capture.substr(31, capture.size() - 33);
}

// What one run through the shell left behind: how it ended, what it put on the console, and how
// long the caller was kept waiting.
struct ShellRun {
  harness::ExitStatus status;
  std::string output;
  std::chrono::milliseconds took;
};

// A command line run as mgetty runs its cnd-program: through sh -c, output to a file (mgetty's
// /dev/console), standard input /dev/null.
ShellRun RunLikeMgetty(const CaptureNodes& n, const std::string& command) {
  const std::string out = n.node.File("console.txt");
  harness::ChildSetup setup;
  setup.program = "/bin/sh";
  // The output redirection has to stand before 2>&1, so that standard error follows standard
  // output into the file. The command goes in unquoted, so the shell splits it and strips the
  // quotes around mgetty's arguments.
  setup.args = {"-c", command + " >" + out + " 2>&1 </dev/null"};
  setup.env = harness::EnvironmentWith({}, {"DOS_DRIVE_C"});
  // Relative names resolve in the node's directory. This is where "-f lines" finds its file, and
  // where a "touch pwned" that reached the shell would leave its mark.
  setup.cwd = n.node.path();
  const auto start = Clock::now();
  harness::Child child = harness::Child::Start(setup);
  auto status = child.Wait(10s);
  // The members of a braced list are evaluated in order, so the time is taken last and includes
  // the reading of the console file.
  ShellRun run{status.value_or(harness::ExitStatus{}), n.node.Read("console.txt"),
               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)};
  return run;
}

// One call by mgetty and what must be left afterwards. In number, "" means a capture was written
// without a number, while "5550000" means the earlier capture was not touched.
struct MgettyCase {
  const char* what;
  std::function<void(CaptureNodes&)> arrange;
  std::string options;  // before the word mgetty
  std::string args;     // after it, as mgetty writes them
  const char* number;   // the capture's number afterwards ("5550000" is the one before)
  const char* said;     // on the console, or "" for nothing
};

// Each case starts from a fresh directory holding a known capture, lets arrange change it, runs
// the program through the shell, and checks exit status, time, capture and console. Refused calls
// must exit with 0 too, so a mistake shows only in the console text and in the capture left as it
// was.
TEST(CaptureProgram, MgettyCndProgramWithMgettysOwnArguments) {
  // mgetty 1.2.1 ran: <cnd-program> ttyS0 '5551234' 'JOHN DOE' 0 '' >/dev/console 2>&1
  // </dev/null, with 'none' for a call without caller ID and the name's quotes made blanks.
  const auto none = [](CaptureNodes&) {};
  const MgettyCase cases[] = {
      {"a number", none, "-m ttyS0=1", "ttyS0 '5551234' 'JOHN DOE' 0 ''", "5551234", ""},
      {"private", none, "-m ttyS0=1", "ttyS0 'P' '' 0 ''", "P", ""},
      {"out of area", none, "-m ttyS0=1", "ttyS0 'O' '' 0 ''", "O", ""},
      {"no caller ID", none, "-m ttyS0=1", "ttyS0 'none' '' 0 ''", "", ""},
      {"a name that tried the shell", none, "-m ttyS0=1",
       "ttyS0 '5551234' 'X ; touch pwned;  ' 0 ''", "5551234", ""},
      {"a number mgetty passed whole", none, "-m ttyS0=1",
       "ttyS0 '" + std::string(300, '9') + "' '' 0 ''", "", "is too long, written as none"},
      {"sixteen digits", none, "-m ttyS0=1", "ttyS0 '1234567890123456' '' 0 ''", "",
       "is longer than 15 digits, written as none"},
      {"mapped in a file", [](CaptureNodes& n) { n.node.Write("lines", "# dial-up\nttyS0=1\n"); },
       "-f lines", "ttyS0 '5551234' '' 0 ''", "5551234", ""},
      {"an unknown tty", none, "-m ttyS0=1", "ttyS3 '5551234' '' 0 ''", "5550000",
       "mgetty ttyS3: not mapped to a node"},
      {"no mapping at all", none, "", "ttyS0 '5551234' '' 0 ''", "5550000",
       "mgetty ttyS0: not mapped to a node"},
      {"no configuration for the node", none, "-m ttyS0=9", "ttyS0 '5551234' '' 0 ''", "5550000",
       "the door's directory has no KORVA9.CFG"},
      {"a wrong option", none, "-x -m ttyS0=1", "ttyS0 '5551234' '' 0 ''", "5550000",
       "unknown option -x; no capture written"},
      {"no arguments", none, "-m ttyS0=1", "", "5550000",
       "mgetty passes the tty and the number (and the name); got 0 arguments"},
      {"a configuration that never opens",
       [](CaptureNodes& n) {
         // The regular file has to go first, because mkfifo fails on a name that exists. Opening a
         // FIFO for reading normally blocks until a writer comes, and none does here, so a program
         // that simply opened its configuration would overrun the time limit below.
         std::filesystem::remove(n.node.File("KORVA1.CFG"));
         mkfifo(n.node.File("KORVA1.CFG").c_str(), 0644);
       },
       "-m ttyS0=1", "ttyS0 '5551234' '' 0 ''", "5550000", "KORVA1.CFG cannot be read (\""},
  };
  for (const MgettyCase& c : cases) {
    CaptureNodes n;
    // This is written before arrange runs, so a case may still change or replace it.
    n.node.Write("CALLERID.TXT", "DATE = 0321 TIME = 1405 NMBR = 5550000\r\n");
    c.arrange(n);
    const ShellRun run =
        RunLikeMgetty(n, std::string(KORVANE_CAPTURE_BINARY) + " -d " + n.node.path() + " " +
                             c.options + " mgetty " + c.args);
    EXPECT_TRUE(run.status.exited && run.status.code == 0)
        << c.what << ": " << run.status.Describe();
    // The limit is far below the 10 s that RunLikeMgetty waits, so a slow run is reported as slow
    // and not only as one that did not end.
    EXPECT_LT(run.took, 1000ms) << c.what;
    EXPECT_EQ(NumberOf(n.Capture(1)), c.number) << c.what;
    // An empty text asks for a silent console, not merely for one without a certain message.
    if (*c.said) {
      EXPECT_NE(run.output.find(c.said), std::string::npos) << c.what << ": " << run.output;
    } else {
      EXPECT_EQ(run.output, "") << c.what;
    }
    EXPECT_FALSE(n.node.Exists("pwned")) << c.what;
  }
}

TEST(CaptureProgram, MgettyCndProgramNeverWaitsLongForAHeldFile) {
  CaptureNodes n;
  // Another program appends to the log and holds it: the capture is written all the same.
  const int held = open(n.node.File("CAPTURE.LOG").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const ShellRun run =
      RunLikeMgetty(n, std::string(KORVANE_CAPTURE_BINARY) + " -d " + n.node.path() +
                           " -m ttyS0=1 mgetty ttyS0 '5557777' '' 0 ''");
  close(held);
  EXPECT_TRUE(run.status.exited && run.status.code == 0) << run.status.Describe();
  EXPECT_LT(run.took, 1000ms);
  EXPECT_EQ(NumberOf(n.Capture(1)), "5557777");
  EXPECT_NE(run.output.find("the log CAPTURE.LOG stayed held"), std::string::npos) << run.output;
}

const char kOldCapture[] = "DATE = 0321 TIME = 1405 NMBR = 5550000\r\n";

// One way a capture cannot be written for a call, as mgetty's cnd-program meets it.
struct WriteFailure {
  const char* what;
  // Shell lines run first, in a mount namespace of the call's own when mounts is set; the
  // capture's directory is CID.
  std::string prelude;
  bool mounts;
  std::string wrapper;  // before the program on its command line
  bool hold;            // the configuration is held by another program during the call
  bool gone;            // the old capture is gone afterwards (else it stays, said loudly)
  std::vector<std::string> said;
};

TEST(CaptureProgram, ACaptureThatCannotBeWrittenTakesTheOldOneAwayAndMgettyAnswers) {
  const std::string asan = [] {
    const char* old = getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (old ? std::string(old) + ":" : "") +
           "verify_asan_link_order=0";
  }();
  const WriteFailure cases[] = {
      {"a disk that is full",
       "mount -n -t tmpfs -o size=64k tmpfs CID\n"
       "printf 'DATE = 0321 TIME = 1405 NMBR = 5550000\\r\\n' > CID/CALLERID.TXT\n"
       "dd if=/dev/zero of=CID/fill bs=4k 2>/dev/null || true\n",
       true,
       "",
       false,
       true,
       {"nothing written: cannot write CID/CALLERID.TXT (",
        "; the old capture CID/CALLERID.TXT "
        "is removed"}},
      {"a file system mounted read-only",
       "mount -n --bind CID CID\nmount -n -o remount,bind,ro CID\n",
       true,
       "",
       false,
       false,
       {"nothing written: cannot write CID/CALLERID.TXT (",
        "THE OLD CAPTURE CID/CALLERID.TXT STAYS, it cannot be removed"}},
      {"the configuration held by another program",
       "",
       false,
       "",
       true,
       true,
       {"KORVA1.CFG cannot be read (held by another program, or no permission); the old capture "
        "CID/CALLERID.TXT is removed"}},
      {"an fsync slower than mgetty can wait",
       "",
       false,
       "env LD_PRELOAD=" E2E_SLOW_FSYNC_LIBRARY " E2E_FSYNC_DELAY_MS=3000 " + asan + " ",
       false,
       true,
       {"gave up after 0.75 s so that mgetty can answer; no capture written",
        "the old capture is removed: CID/CALLERID.TXT"}},
  };
  const std::string noMounts = harness::WhyNoPrivateMounts();
  for (const WriteFailure& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.mounts && !noMounts.empty()) {
      std::printf("[  SKIPPED ] %s: %s\n", c.what, noMounts.c_str());
      continue;
    }
    CaptureNodes n;
    // The capture in a directory of its own, named relative to the door's directory.
    std::string cfg = n.node.Read("KORVA1.CFG");
    cfg.replace(cfg.find(n.node.path() + "/CALLERID.TXT"), n.node.path().size() + 13,
                "CID/CALLERID.TXT");
    n.node.Write("KORVA1.CFG", cfg);
    std::filesystem::create_directory(n.node.File("CID"));
    n.node.Write("CID/CALLERID.TXT", kOldCapture);
    int held = -1;
    if (c.hold) {
      held = open(n.node.File("KORVA1.CFG").c_str(), O_RDWR);
      ASSERT_EQ(flock(held, LOCK_EX), 0);
    }
    const std::string call = c.wrapper + KORVANE_CAPTURE_BINARY " -d " + n.node.path() +
                             " -m ttyS0=1 mgetty ttyS0 '5551234' '' 0 ''";
    std::string command = call;
    if (!c.prelude.empty()) {
      // The capture's state is told from inside, where the mounts are.
      n.node.Write("call.sh", "set -e\ncd " + n.node.path() + "\n" + c.prelude + "set +e\n" + call +
                                  "\necho exit=$?\n[ -e CID/CALLERID.TXT ] && " +
                                  "echo CAPTURE-STAYS || echo CAPTURE-GONE\n");
      command = (c.mounts ? "/usr/bin/unshare -m --propagation private " : "") +
                std::string("/bin/sh ") + n.node.File("call.sh");
    }
    const ShellRun run = RunLikeMgetty(n, command);
    if (held >= 0) close(held);
    EXPECT_TRUE(run.status.exited && run.status.code == 0) << run.status.Describe();
    if (c.prelude.empty()) {
      EXPECT_LT(run.took, 1000ms);
      EXPECT_EQ(n.node.Exists("CID/CALLERID.TXT"), !c.gone) << run.output;
    } else {
      EXPECT_NE(run.output.find("exit=0\n"), std::string::npos) << run.output;
      EXPECT_NE(run.output.find(c.gone ? "CAPTURE-GONE" : "CAPTURE-STAYS"), std::string::npos)
          << run.output;
    }
    for (const std::string& text : c.said) {
      EXPECT_NE(run.output.find(text), std::string::npos) << text << "\nin\n" << run.output;
      if (c.wrapper.empty()) {
        EXPECT_NE(n.Log().find(text), std::string::npos) << text << "\nin the log\n" << n.Log();
      }
    }
  }
}

// A user id with no entry in the machine's user list: a user of the test's own, with no file
// of the machine's touched to make it.
uid_t UnusedUid() {
  for (uid_t uid = 47001; uid < 48000; ++uid)
    if (!getpwuid(uid)) return uid;
  return 0;
}

TEST(CaptureProgram, AsRootANodeIsWrittenAsTheOwnerOfItsConfigurationAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  const uid_t user = UnusedUid();
  ASSERT_NE(user, 0u);
  CaptureNodes n;
  chmod(n.node.path().c_str(), 0755);
  ASSERT_EQ(chown(n.node.File("KORVA1.CFG").c_str(), user, user), 0);
  ASSERT_EQ(chown(n.node.File("KORVA2.CFG").c_str(), user, user), 0);
  // A file of the system's: root's, mode 0600, in a directory only root writes.
  const std::string system = n.node.File("etc");
  std::filesystem::create_directory(system);
  chmod(system.c_str(), 0755);
  n.node.Write("etc/shadow", "root:secret:19000::::::\n");
  chmod(n.node.File("etc/shadow").c_str(), 0600);
  // The BBS user's node 1 names it on line 5; node 2 names a directory the user owns.
  std::string cfg = n.node.Read("KORVA1.CFG");
  cfg.replace(cfg.find(n.node.path() + "/CALLERID.TXT"), n.node.path().size() + 13,
              system + "/shadow");
  n.node.Write("KORVA1.CFG", cfg);
  std::filesystem::create_directory(n.node.File("bbs"));
  ASSERT_EQ(chown(n.node.File("bbs").c_str(), user, user), 0);
  cfg = n.node.Read("KORVA2.CFG");
  cfg.replace(cfg.find(n.node.path() + "/CALLER2.TXT"), n.node.path().size() + 12,
              n.node.File("bbs/CALLER2.TXT"));
  n.node.Write("KORVA2.CFG", cfg);

  for (const char* tty : {"ttyS0", "ttyS1"}) {
    const ShellRun run =
        RunLikeMgetty(n, std::string(KORVANE_CAPTURE_BINARY) + " -d " + n.node.path() +
                             " -m ttyS0=1 -m ttyS1=2 mgetty " + tty + " '5551234' '' 0 ''");
    EXPECT_TRUE(run.status.exited && run.status.code == 0) << tty << ": " << run.status.Describe();
  }
  // A link of root's to the user's configuration is the user's configuration all the same.
  std::filesystem::rename(n.node.File("KORVA1.CFG"), n.node.File("user.cfg"));
  std::filesystem::create_symlink(n.node.File("user.cfg"), n.node.File("KORVA1.CFG"));
  const ShellRun linked =
      RunLikeMgetty(n, std::string(KORVANE_CAPTURE_BINARY) + " -d " + n.node.path() +
                           " -m ttyS0=1 mgetty ttyS0 '5551234' '' 0 ''");
  EXPECT_NE(linked.output.find("cannot write " + system + "/shadow (access denied)"),
            std::string::npos)
      << linked.output;
  EXPECT_EQ(n.node.Read("etc/shadow"), "root:secret:19000::::::\n");
  struct stat st {};
  ASSERT_EQ(stat(n.node.File("etc/shadow").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string log = n.Log();
  EXPECT_NE(log.find("mgetty ttyS0 node 1: nothing written: cannot write " + system +
                     "/shadow (access denied)"),
            std::string::npos)
      << log;
  // The user's own directory gets the user's capture.
  EXPECT_EQ(NumberOf(n.node.Read("bbs/CALLER2.TXT")), "5551234") << log;
  ASSERT_EQ(stat(n.node.File("bbs/CALLER2.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user);
  // The program's own log is still root's.
  ASSERT_EQ(stat(n.node.File("CAPTURE.LOG").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

struct EnvCase {
  std::vector<std::string> env;  // NAME=value
  const char* number;            // the capture's number afterwards, or nullptr: none there
};

TEST(CaptureProgram, TheEnvironmentGivesTheNumberAndTheRestOfTheLineRuns) {
  const EnvCase cases[] = {
      {{"CALLER_ID=5551234", "CALLER_NAME=JOHN DOE"}, "5551234"},
      {{"CALLER_ID=none"}, ""},
      {{"CALLER_ID=P"}, "P"},
      {{"CALLER_ID=+44 20 7946 0958"}, "442079460958"},
      {{"DMODEM_CALLERID=+15551234567"}, "15551234567"},
      {{"DMODEM_CALLERID=18005551234"}, "18005551234"},
      {{"DMODEM_CALLERID=anonymous"}, "P"},
      {{"DMODEM_CALLERID="}, ""},
      {{"CALLER_ID=5551111", "DMODEM_CALLERID=5552222"}, "5551111"},
      {{}, nullptr},
  };
  for (const EnvCase& c : cases) {
    const std::string what = c.env.empty() ? "no variable" : c.env[0];
    CaptureNodes n;
    n.node.Write("CALLERID.TXT", kOldCapture);
    auto [outRead, outWrite] = harness::OpenPipe();
    harness::ChildSetup setup;
    setup.program = KORVANE_CAPTURE_BINARY;
    setup.args = {"-d",  n.node.path(),
                  "-m",  "ttyS0=1",
                  "env", "ttyS0",
                  "--",  "/bin/sh",
                  "-c",  "echo \"ran $1 as $$\"; exit 7",
                  "sh",  "telnet localhost"};
    setup.env = harness::EnvironmentWith(c.env, {"CALLER_ID", "DMODEM_CALLERID", "CALLER_NAME"});
    setup.fds = {{outWrite.get(), 1}, {outWrite.get(), 2}};
    harness::Child child = harness::Child::Start(setup);
    outWrite.Reset();
    auto status = child.Wait(5s);
    ASSERT_TRUE(status.has_value()) << what;
    // The program ran in its place: its exit code, its output, the same process.
    EXPECT_TRUE(status->exited && status->code == 7) << what << ": " << status->Describe();
    std::string out;
    char buf[4096];
    ssize_t got;
    while ((got = read(outRead.get(), buf, sizeof buf)) > 0)
      out.append(buf, static_cast<std::size_t>(got));
    EXPECT_NE(out.find("ran telnet localhost as " + std::to_string(child.pid())), std::string::npos)
        << what << ": " << out;
    if (c.number) {
      EXPECT_EQ(NumberOf(n.Capture(1)), c.number) << what;
    } else {
      EXPECT_FALSE(n.node.Exists("CALLERID.TXT")) << what;
      EXPECT_NE(n.Log().find("env ttyS0 node 1: no CALLER_ID or DMODEM_CALLERID in the "
                             "environment; the old capture "),
                std::string::npos)
          << n.Log();
    }
  }
  // A program that cannot run is said so; the capture is written all the same.
  CaptureNodes n;
  harness::ChildSetup setup;
  setup.program = KORVANE_CAPTURE_BINARY;
  setup.args = {"-d", n.node.path(), "-m", "ttyS0=1", "env", "ttyS0", "--", "/nonexistent/bbs"};
  setup.env = harness::EnvironmentWith({"CALLER_ID=5553333"});
  harness::Child child = harness::Child::Start(setup);
  auto status = child.Wait(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited && status->code == 127) << status->Describe();
  EXPECT_EQ(NumberOf(n.Capture(1)), "5553333");
}

TEST(CaptureProgram, ModemLinesOnStandardInputOneCallAtATime) {
  CaptureNodes n;
  std::filesystem::remove(n.node.File("CALLERID.TXT"));
  auto [inRead, inWrite] = harness::OpenPipe();
  fcntl(inRead.get(), F_SETFL, fcntl(inRead.get(), F_GETFL) & ~O_NONBLOCK);
  auto [errRead, errWrite] = harness::OpenPipe();
  harness::ChildSetup setup;
  setup.program = KORVANE_CAPTURE_BINARY;
  setup.args = {"-d", n.node.path(), "-m", "COM1=1", "modem", "COM1"};
  setup.env = harness::EnvironmentWith({});
  setup.fds = {{inRead.get(), 0}, {errWrite.get(), 2}};
  harness::Child child = harness::Child::Start(setup);
  inRead.Reset();
  errWrite.Reset();
  const auto say = [&](const std::string& bytes) {
    ASSERT_TRUE(harness::WriteAll(inWrite.get(), bytes));
  };

  // A call with caller ID, answered: its capture is there before the second RING.
  say("\r\nRING\r\n");
  std::this_thread::sleep_for(300ms);
  say("\r\nDATE = 1221\r\nTIME = 2346\r\nNMBR = 5551234\r\nNAME = JOHN DOE\r\n\r\n");
  EXPECT_TRUE(
      WaitFor([&] { return n.Capture(1) == "DATE = 1221 TIME = 2346 NMBR = 5551234\r\n"; }, 2s))
      << n.Capture(1);
  say("RING\r\nCONNECT 33600\r\n");
  std::this_thread::sleep_for(100ms);
  say("NO CARRIER\r\n");
  // The next call brings no report: the second RING tells.
  say("RING\n");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(NumberOf(n.Capture(1)), "5551234");
  say("RING\n");
  EXPECT_TRUE(WaitFor([&] { return NumberOf(n.Capture(1)).empty(); }, 2s)) << n.Capture(1);
  inWrite.Reset();
  auto status = child.Wait(3s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited && status->code == 0) << status->Describe();
  const std::string log = n.Log();
  EXPECT_NE(log.find(" modem COM1 node 1: \"DATE = 1221 TIME = 2346 NMBR = 5551234\" to " +
                     n.node.path() + "/CALLERID.TXT; name \"JOHN DOE\"\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" NMBR = \" to "), std::string::npos) << log;
  // Its input ended: no further call is heard of, and the last call's capture goes.
  EXPECT_FALSE(n.node.Exists("CALLERID.TXT"));
  EXPECT_NE(log.find(" modem COM1 node 1: the modem's input ended, no more calls are heard of; "
                     "the old capture " +
                     n.node.path() + "/CALLERID.TXT is removed\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
}

TEST(CaptureProgram, CommandLinesOfTheLongRunningSources) {
  CaptureNodes n;
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* said;  // on standard output (help, version) or standard error
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: korvane-capture [OPTIONS] mgetty TTY NUMBER [NAME...]"},
      {{"--version"}, 0, "korvane-capture (KORVANE) 1.0.1"},
      {{"-m", "COM1=1", "modem", "COM2"}, 2, "the line COM2 is not mapped to a node"},
      {{"modem", "COM1"}, 2, "no line is mapped to a node: give -m LINE=NODE or -f FILE"},
      {{"-m", "COM1", "modem", "COM1"}, 2, "not LINE=NODE with a node from 1 to 255: COM1"},
      {{"-f", "nothere", "modem", "COM1"}, 2, "cannot open nothere"},
      {{"-m", "1=1", "ncid", "host:99999"}, 2, "not a port from 1 to 65535: 99999"},
      {{"-m", "1=1", "ncid"}, 2, "ncid takes one HOST[:PORT]"},
      {{"-y", "modem", "COM1"}, 2, "unknown option -y"},
      {{"-m", "1=1", "telnet", "x"}, 2, "not a source (mgetty, modem, ncid or env): telnet"},
      {{"-m", "1=1", "env"}, 2, "env takes one LINE, then -- and the program to run"},
      {{"-m", "1=1", "env", "1", "telnet"}, 2, "env takes one LINE, then -- and the program"},
  };
  for (const Case& c : cases) {
    auto [outRead, outWrite] = harness::OpenPipe();
    harness::ChildSetup setup;
    setup.program = KORVANE_CAPTURE_BINARY;
    setup.args = {"-d", n.node.path()};
    setup.args.insert(setup.args.end(), c.args.begin(), c.args.end());
    setup.env = harness::EnvironmentWith({});
    setup.fds = {{outWrite.get(), 1}, {outWrite.get(), 2}};
    harness::Child child = harness::Child::Start(setup);
    outWrite.Reset();
    auto status = child.Wait(3s);
    ASSERT_TRUE(status.has_value()) << c.said;
    EXPECT_TRUE(status->exited && status->code == c.code) << c.said << ": " << status->Describe();
    std::string out;
    char buf[4096];
    ssize_t got;
    while ((got = read(outRead.get(), buf, sizeof buf)) > 0)
      out.append(buf, static_cast<std::size_t>(got));
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
  }
}

TEST(CaptureProgram, NcidClientWritesLiveCallsForTwoNodesAndReconnects) {
  CaptureNodes n;
  std::filesystem::remove(n.node.File("CALLERID.TXT"));
  NcidServer server;
  auto [errRead, errWrite] = harness::OpenPipe();
  harness::ChildSetup setup;
  setup.program = KORVANE_CAPTURE_BINARY;
  setup.args = {"-d", n.node.path(), "-m",   "1=1",
                "-m", "POTS2=2",     "ncid", "127.0.0.1:" + std::to_string(server.port())};
  setup.env = harness::EnvironmentWith({});
  setup.fds = {{errWrite.get(), 2}};
  harness::Child client = harness::Child::Start(setup);
  errWrite.Reset();

  ASSERT_TRUE(server.Accept(5s)) << "the client did not connect";
  // The greeting and the call log of earlier calls, replayed: none of them is a call now.
  ASSERT_TRUE(server.Send(
      "200 NCID Server: test 1.0\r\n" + Cid("CIDLOG", "1", "5550001", "12202026", "1000") +
      Cid("CIDLOG", "POTS2", "5550002", "12202026", "1001") +
      "HUPLOG: *DATE*12202026*TIME*1002*LINE*1*NMBR*5550003*MESG*NONE*NAME*X*\r\n"
      "300 End of connection startup\r\n"));
  // Hostile bytes: a line far past the reader's bound, binary, a line for no node.
  ASSERT_TRUE(server.Send("CID: *LINE*1*NMBR*" + std::string(20000, '7') + "*\r\n" +
                          std::string("\x00\xff\x1b[2J\x07\r\n", 8) + Cid("CID", "9", "5550009")));
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(n.node.Exists("CALLERID.TXT"));
  EXPECT_FALSE(n.node.Exists("CALLER2.TXT"));

  ASSERT_TRUE(server.Send(Cid("CID", "1", "5551234")));
  EXPECT_TRUE(
      WaitFor([&] { return n.Capture(1) == "DATE = 1221 TIME = 2346 NMBR = 5551234\r\n"; }, 3s))
      << n.Capture(1);
  ASSERT_TRUE(server.Send(Cid("CID", "POTS2", "PRIVATE", "12212026", "2347")));
  EXPECT_TRUE(WaitFor([&] { return n.Capture(2) == "DATE = 1221 TIME = 2347 NMBR = P\r\n"; }, 3s))
      << n.Capture(2);
  EXPECT_EQ(NumberOf(n.Capture(1)), "5551234");

  // The server goes away: calls ring unheard now, so the captures of both lines go. The client
  // comes back and gets the replay, with the calls just made in it: it writes none of them.
  server.Drop();
  EXPECT_TRUE(
      WaitFor([&] { return !n.node.Exists("CALLERID.TXT") && !n.node.Exists("CALLER2.TXT"); }, 3s));
  ASSERT_TRUE(server.Accept(5s)) << "the client did not reconnect";
  ASSERT_TRUE(server.Send("200 NCID Server: test 1.0\r\n" + Cid("CIDLOG", "1", "5551234") +
                          Cid("CIDLOG", "POTS2", "PRIVATE", "12212026", "2347") +
                          Cid("CIDLOG", "1", "OUT-OF-AREA", "12212026", "2350") +
                          "300 End of connection startup\r\n"));
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(n.node.Exists("CALLERID.TXT"));
  EXPECT_FALSE(n.node.Exists("CALLER2.TXT"));

  ASSERT_TRUE(server.Send(Cid("CID", "1", "OUT-OF-AREA", "12212026", "2351")));
  EXPECT_TRUE(WaitFor([&] { return n.Capture(1) == "DATE = 1221 TIME = 2351 NMBR = O\r\n"; }, 3s))
      << n.Capture(1);
  client.Signal(SIGTERM);
  client.Wait(3s);

  const std::string log = n.Log();
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  for (const std::string& entry : std::vector<std::string>{
           " ncid connected to " + address + "\r\n",
           " ncid 9: not mapped to a node (-m LINE=NODE or -f FILE), nothing written\r\n",
           " ncid 1 node 1: \"DATE = 1221 TIME = 2346 NMBR = 5551234\" to " + n.node.path() +
               "/CALLERID.TXT; name \"CALLER 1\"\r\n",
           " ncid POTS2 node 2: \"DATE = 1221 TIME = 2347 NMBR = P\" to " + n.node.path() +
               "/CALLER2.TXT; name \"CALLER POTS2\"\r\n",
           " ncid lost the connection to " + address + "; trying again in 1 s\r\n",
           " ncid 1 node 1: \"DATE = 1221 TIME = 2351 NMBR = O\" to ",
           " ncid " + address +
               ": a line cut at 512 bytes is no number, not taken: \"CID: "
               "*LINE*1*NMBR*777",
           " ncid 1 node 1: a CID line was cut, its call cannot be vouched for; there is no old "
           "capture at " +
               n.node.path() + "/CALLERID.TXT\r\n",
           " ncid 1 node 1: lost the connection to " + address +
               ", calls are not heard of; the old capture " + n.node.path() +
               "/CALLERID.TXT is removed\r\n",
           " ncid POTS2 node 2: lost the connection to " + address +
               ", calls are not heard of; the old capture " + n.node.path() +
               "/CALLER2.TXT is removed\r\n",
       }) {
    EXPECT_NE(log.find(entry), std::string::npos) << entry << "\nin\n" << log;
  }
  // Connected twice, four calls seen (one of them for no node), one cut line with its two
  // nodes, the connection lost once with its two nodes.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 12) << log;
}

}  // namespace
}  // namespace e2e
