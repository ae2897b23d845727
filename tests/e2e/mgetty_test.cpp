// A dial-up line as a Linux BBS runs it: the real mgetty on a pseudo-terminal whose other end
// is a simulated modem, korvane-capture as mgetty's cnd-program, and the real door started by
// mgetty's login.config on that line. The test plays the telephone network and the caller.
//
// mgetty reads its configuration from /etc/mgetty and keeps its lock, log and utmp files under
// /run, /var/lock and /var/log: each start gets a private mount namespace in which the test's
// own directories stand there, so the machine's files are never touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "compare.h"
#include "door_texts.h"
#include "harness/child.h"
#include "harness/lines.h"
#include "ncid_server.h"
#include "node_dir.h"
#include "vt_screen.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kMgetty = "/sbin/mgetty";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  chmod(path.c_str(), mode);
}

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Why mgetty cannot run here, or empty when it can.
std::string WhyMgettyCannotRun() {
  if (geteuid() != 0) return "mgetty and a private mount namespace need root";
  if (access(kMgetty, X_OK) != 0) return "mgetty is not installed (Debian package mgetty)";
  return harness::WhyNoPrivateMounts();
}

// mgetty's cnd-program for the node: korvane-capture with the line as node 1.
std::string CaptureAsCndProgram(const NodeDir& node, const std::string& before = "") {
  return before + KORVANE_CAPTURE_BINARY " -d " + node.path() + " -m ttyS0=1 mgetty";
}

class MgettyLine {
 public:
  // cndProgram empty: mgetty runs none, the capture is another source's to write.
  explicit MgettyLine(NodeDir& node, const std::string& cndProgram) : node_(node) {
    char tmpl[] = "/tmp/kvmg-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    for (const char* dir : {"etc", "run", "run/lock", "log", "dev"})
      std::filesystem::create_directories(root_ + "/" + dir);
    WriteFile(root_ + "/wtmp", "");
    // The configuration of the guide for a dial-up node (caller ID arrives between the first and
    // second RING, so mgetty answers at the second), with a log to read and an issue of its own.
    WriteFile(root_ + "/etc/mgetty.config",
              "debug 6\n"
              "port ttyS0\n"
              "  data-only yes\n"
              "  rings 2\n"
              "  issue-file /etc/mgetty/issue\n" +
                  (cndProgram.empty() ? "" : "  cnd-program " + cndProgram + "\n"));
    // mgetty takes login.config only from root with mode 0600.
    WriteFile(root_ + "/etc/login.config",
              "* - - /usr/bin/env -C " + node_.path() + " FOSSIL_COM1=stdio XDG_RUNTIME_DIR=" +
                  node_.path() + " " KORVANE_BINARY " /N1\n",
              0600);
    WriteFile(root_ + "/etc/issue", "The Korvane Line\r\n");

    auto [ours, theirs] = harness::OpenSocketPair();
    auto [dataOurs, dataTheirs] = harness::OpenSocketPair();
    control_ = std::move(ours);
    data_ = std::move(dataOurs);
    harness::ChildSetup modem;
    modem.program = SIM_MODEM_BINARY;
    modem.env = harness::EnvironmentWith({});
    modem.fds = {{theirs.get(), 3}, {dataTheirs.get(), 4}};
    modem_ = harness::Child::Start(modem);
    std::string pty = NextEvent(5s);
    if (pty.rfind("PTY ", 0) != 0) throw std::runtime_error("the modem gave no line: " + pty);
    slave_ = pty.substr(4);
  }

  ~MgettyLine() {
    mgetty_.Kill();
    modem_.Kill();
    if (!getenv("E2E_KEEP_NODE")) {
      std::error_code ec;
      std::filesystem::remove_all(root_, ec);
    }
  }

  // mgetty started as init would start it for the line, in a namespace of its own; mounts are
  // shell lines run in that namespace first.
  void StartMgetty(const std::string& mounts = "") {
    const std::string& t = root_;
    std::string script =
        "set -e\n"
        // -n: the mounts leave no note in the machine's /run/mount.
        "mount -n --bind " +
        t +
        "/run /run\n"
        "mount -n --bind " +
        t +
        "/etc /etc/mgetty\n"
        "mount -n --bind " +
        t +
        "/run/lock /var/lock\n"
        "mount -n --bind " +
        t +
        "/run /var/run\n"
        "mount -n --bind " +
        t +
        "/log /var/log/mgetty\n"
        "if [ -e /var/log/wtmp ]; then mount -n --bind " +
        t +
        "/wtmp /var/log/wtmp; fi\n"
        // A /dev of the test's: the line as ttyS0 and what programs need; mgetty's
        // cnd-program writes its messages to /dev/console, which here is a file of the test's.
        "for f in null zero full random urandom tty; do : > " +
        t + "/dev/$f; mount -n --bind /dev/$f " + t +
        "/dev/$f; done\n"
        ": > " +
        t +
        "/dev/console\n"
        "mkdir -p " +
        t +
        "/dev/pts\n"
        "mount -n --bind /dev/pts " +
        t +
        "/dev/pts\n"
        ": > " +
        t +
        "/dev/ttyS0\n"
        "mount -n --bind " +
        slave_ + " " + t +
        "/dev/ttyS0\n"
        "ln -sfn /proc/self/fd " +
        t +
        "/dev/fd\n"
        "mount -n --rbind " +
        t + "/dev /dev\n" + mounts + "exec " + kMgetty + " ttyS0\n";
    WriteFile(t + "/start.sh", script, 0755);
    std::filesystem::remove(t + "/log/mg_ttyS0.log");
    auto [errRead, errWrite] = harness::OpenPipe();
    mgettyErr_ = std::move(errRead);
    harness::ChildSetup setup;
    setup.program = "/usr/bin/unshare";
    setup.args = {"-m", "--propagation", "private", "/bin/sh", t + "/start.sh"};
    setup.env = harness::EnvironmentWith({"PATH=/usr/sbin:/usr/bin:/sbin:/bin"},
                                         {"FOSSIL_COM1", "DOS_DRIVE_C", "LD_PRELOAD"});
    setup.cwd = t;
    setup.fds = {{errWrite.get(), 1}, {errWrite.get(), 2}};
    mgetty_ = harness::Child::Start(setup);
  }

  // mgetty has set the modem up and waits for a RING.
  bool WaitUntilListening(std::chrono::milliseconds bound = 20s) {
    const auto until = Clock::now() + bound;
    while (Clock::now() < until) {
      if (MgettyLog().find("waiting...") != std::string::npos) return true;
      if (!mgetty_.Running()) return false;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // The telephone rings with this caller-ID report between the first and the second RING.
  void Ring(const std::string& report) {
    harness::WriteAll(control_.get(), "CALL " + Hex(report) + "\n");
  }

  bool WaitForEvent(const std::string& event, std::chrono::milliseconds bound = 20s) {
    const auto until = Clock::now() + bound;
    while (Clock::now() < until) {
      std::string e = NextEvent(100ms);
      if (e == event) return true;
      Pump(0ms);
    }
    return false;
  }

  // Reads what the line brought the caller.
  void Pump(std::chrono::milliseconds ms) {
    const auto until = Clock::now() + ms;
    do {
      char buf[4096];
      ssize_t n = read(data_.get(), buf, sizeof buf);
      if (n > 0) {
        caller_->Feed(std::string_view(buf, static_cast<std::size_t>(n)));
        caller_->TakeOutput();
        continue;
      }
      std::this_thread::sleep_for(10ms);
    } while (Clock::now() < until);
  }

  bool WaitForText(const std::string& text, std::chrono::milliseconds bound = 20s) {
    const auto until = Clock::now() + bound;
    while (Clock::now() < until) {
      if (caller_->Contains(text)) return true;
      Pump(50ms);
    }
    return false;
  }

  void CallerTypes(const std::string& text) {
    std::string bytes;
    for (char c : text) bytes += caller_->TypeChar(static_cast<unsigned char>(c));
    harness::WriteAll(data_.get(), bytes);
  }

  // A new caller's terminal for the next call.
  void NewCaller() { caller_ = std::make_unique<VtScreen>(25, 80, Encoding::kCp437); }
  VtScreen& caller() { return *caller_; }

  // The end of the call: the door (which mgetty became) ended and the line closed.
  std::optional<harness::ExitStatus> WaitForHangUp(std::chrono::milliseconds bound = 30s) {
    if (!WaitForEvent("HUNGUP", bound)) return std::nullopt;
    return mgetty_.Wait(5s);
  }

  std::string MgettyLog() const { return ReadFile(root_ + "/log/mg_ttyS0.log"); }
  // What the cnd-program said: mgetty sends its output to /dev/console.
  std::string Console() const { return ReadFile(root_ + "/dev/console"); }

  std::string Diagnostics() {
    std::string err;
    char buf[4096];
    ssize_t n;
    while (mgettyErr_.valid() && (n = read(mgettyErr_.get(), buf, sizeof buf)) > 0)
      err.append(buf, static_cast<std::size_t>(n));
    return "--- mgetty's log\n" + MgettyLog() + "--- /dev/console\n" + Console() +
           "--- mgetty's standard error\n" + err + "--- CAPTURE.LOG\n" + node_.Read("CAPTURE.LOG") +
           "--- ACTIVITY.LOG\n" + node_.ActivityLog() + "\n" +
           (caller_ ? ScreenPicture(*caller_, "the caller's screen") : "");
  }

 private:
  std::string NextEvent(std::chrono::milliseconds bound) {
    const auto until = Clock::now() + bound;
    for (;;) {
      if (std::size_t nl = events_.find('\n'); nl != std::string::npos) {
        std::string e = events_.substr(0, nl);
        events_.erase(0, nl + 1);
        return e;
      }
      char buf[512];
      ssize_t n = read(control_.get(), buf, sizeof buf);
      if (n > 0) {
        events_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (Clock::now() >= until) return "";
      std::this_thread::sleep_for(10ms);
    }
  }

  NodeDir& node_;
  std::string root_;
  std::string slave_;
  harness::Child modem_, mgetty_;
  harness::Fd control_, data_, mgettyErr_;
  std::string events_;
  std::unique_ptr<VtScreen> caller_;
};

const std::string kReportShape = "\r\nDATE = 1221\r\nTIME = 2346\r\nNMBR = ";

class MgettyDialUp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = WhyMgettyCannotRun(); !why.empty()) {
      GTEST_SKIP() << "mgetty cannot run here: " << why
                   << "; the cnd-program interface is tested with mgetty's own arguments in "
                      "CaptureProgram.MgettyCndProgram*";
    }
    node.WriteFiles();
    // The capture is korvane-capture's to write; none is there before the first call.
    std::filesystem::remove(node.File("CALLERID.TXT"));
    line = std::make_unique<MgettyLine>(node, CaptureAsCndProgram(node));
  }

  // One call from ring to login: mgetty answers, the caller gives a name, the door starts.
  void Answer(const std::string& report, const std::string& mounts = "") {
    line->NewCaller();
    line->StartMgetty(mounts);
    ASSERT_TRUE(line->WaitUntilListening()) << line->Diagnostics();
    line->Ring(report);
    ASSERT_TRUE(line->WaitForEvent("CONNECTED")) << line->Diagnostics();
    ASSERT_TRUE(line->WaitForText("login:")) << line->Diagnostics();
    line->CallerTypes("john\r");
  }

  void Step(const std::string& text, const std::string& key = "") {
    ASSERT_TRUE(line->WaitForText(text)) << "waiting for \"" << text << "\"\n"
                                         << line->Diagnostics();
    if (!key.empty()) line->CallerTypes(key);
  }

  void HangsUpWithExitCode0() {
    auto status = line->WaitForHangUp();
    ASSERT_TRUE(status.has_value()) << "the call did not end\n" << line->Diagnostics();
    EXPECT_TRUE(status->exited && status->code == 0) << status->Describe() << "\n"
                                                     << line->Diagnostics();
  }

  // The door's missing-capture path, to its end: said on the caller's screen, exit 0, and no
  // screening of any number.
  void TakesTheMissingCapturePath(const std::string& capture) {
    ASSERT_NO_FATAL_FAILURE(Step("nable to find " + capture + "!"));
    ASSERT_NO_FATAL_FAILURE(HangsUpWithExitCode0());
    EXPECT_FALSE(line->caller().Contains(kSplash)) << line->Diagnostics();
    EXPECT_EQ(node.ActivityLog().find("No CID Number received."), std::string::npos)
        << node.ActivityLog();
  }

  NodeDir node;
  std::unique_ptr<MgettyLine> line;
};

TEST_F(MgettyDialUp, ANewNumberIsAskedAboutAndConfirmed) {
  ASSERT_NO_FATAL_FAILURE(Answer(kReportShape + "5559876\r\nNAME = JOHN DOE\r\n"));
  EXPECT_NE(line->MgettyLog().find("CND: program \"" KORVANE_CAPTURE_BINARY " -d " + node.path() +
                                   " -m ttyS0=1 mgetty ttyS0 '5559876' 'JOHN DOE' 0 ''"),
            std::string::npos)
      << line->Diagnostics();
  EXPECT_EQ(node.Read("CALLERID.TXT"), "DATE = 1221 TIME = 2346 NMBR = 5559876\r\n");
  ASSERT_NO_FATAL_FAILURE(Step(kSplash));
  EXPECT_TRUE(line->caller().Contains("222-555-9876")) << line->Diagnostics();
  ASSERT_NO_FATAL_FAILURE(Step(kQuestionEnd, "y"));
  ASSERT_NO_FATAL_FAILURE(Step(kInfoTitle));
  ASSERT_NO_FATAL_FAILURE(Step(kPause, " "));
  ASSERT_NO_FATAL_FAILURE(HangsUpWithExitCode0());
  EXPECT_EQ(ParseRecord(node.RecordBytes()).voicePhone, "222-555-9876");
  const std::string log = node.ActivityLog();
  EXPECT_NE(log.find("User Updated their Voice Number"), std::string::npos) << log;
}

TEST_F(MgettyDialUp, APrivateNumberIsShownItsScreenAndDropped) {
  ASSERT_NO_FATAL_FAILURE(Answer(kReportShape + "P\r\n"));
  EXPECT_EQ(node.Read("CALLERID.TXT"), "DATE = 1221 TIME = 2346 NMBR = P\r\n");
  ASSERT_NO_FATAL_FAILURE(Step(NodeDir::ScreenTitle("PRIVATE.ANS")));
  ASSERT_NO_FATAL_FAILURE(Step(kPause, " "));
  ASSERT_NO_FATAL_FAILURE(HangsUpWithExitCode0());
  const std::string log = node.ActivityLog();
  EXPECT_NE(log.find("Phone Number is Private or Blocked."), std::string::npos) << log;
  EXPECT_NE(log.find("Carrier Dropped on User"), std::string::npos) << log;
  EXPECT_FALSE(line->caller().Contains(kSplash));
}

TEST_F(MgettyDialUp, ACallWithoutCallerIdAfterOneWithIsNotScreenedAsThePreviousNumber) {
  ASSERT_NO_FATAL_FAILURE(Answer(kReportShape + "5551234\r\nNAME = JOHN DOE\r\n"));
  ASSERT_NO_FATAL_FAILURE(Step(kInfoTitle));
  ASSERT_NO_FATAL_FAILURE(Step(kPause, " "));
  ASSERT_NO_FATAL_FAILURE(HangsUpWithExitCode0());
  EXPECT_NE(node.ActivityLog().find("User has Normal Access"), std::string::npos);

  // The next caller's telephone sends no report: two RINGs and mgetty answers.
  ASSERT_NO_FATAL_FAILURE(Answer(""));
  EXPECT_NE(line->MgettyLog().find("mgetty ttyS0 'none' '' 0 ''"), std::string::npos)
      << line->Diagnostics();
  EXPECT_EQ(node.Read("CALLERID.TXT").substr(24), "NMBR = \r\n");
  ASSERT_NO_FATAL_FAILURE(Step(NodeDir::ScreenTitle("NOCID.ANS")));
  ASSERT_NO_FATAL_FAILURE(Step(kPause, " "));
  ASSERT_NO_FATAL_FAILURE(HangsUpWithExitCode0());
  const std::string log = node.ActivityLog();
  EXPECT_NE(log.find("No CID Number received."), std::string::npos) << log;
  EXPECT_FALSE(line->caller().Contains(kSplash)) << line->Diagnostics();
  // One log line of korvane-capture's own for each call.
  const std::string captures = node.Read("CAPTURE.LOG");
  EXPECT_NE(captures.find("mgetty ttyS0 node 1: \"DATE = 1221 TIME = 2346 NMBR = 5551234\""),
            std::string::npos)
      << captures;
  EXPECT_NE(captures.find("NMBR = \" to " + node.path() + "/CALLERID.TXT\r\n"), std::string::npos)
      << captures;
}

const char kOldCapture[] = "DATE = 0321 TIME = 1405 NMBR = 5550000\r\n";

// korvane-capture as a long-running source beside mgetty, which runs no cnd-program.
class SourceBesideMgetty : public MgettyDialUp {
 protected:
  void SetUp() override {
    MgettyDialUp::SetUp();
    if (IsSkipped()) return;
    line.reset();
    line = std::make_unique<MgettyLine>(node, "");
  }
  void TearDown() override {
    source.Signal(SIGTERM);
    source.Wait(3s);
  }
  void StartSource(std::vector<std::string> args, int stdinFd = -1) {
    harness::ChildSetup setup;
    setup.program = KORVANE_CAPTURE_BINARY;
    setup.args = {"-d", node.path()};
    setup.args.insert(setup.args.end(), args.begin(), args.end());
    setup.env = harness::EnvironmentWith({});
    if (stdinFd >= 0) setup.fds = {{stdinFd, 0}};
    source = harness::Child::Start(setup);
  }
  bool CaptureBecomes(const std::function<bool()>& pred) {
    const auto until = Clock::now() + 5s;
    while (!pred()) {
      if (Clock::now() >= until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  harness::Child source;
};

TEST_F(SourceBesideMgetty, NcidLongLineAndStoppedServerLeaveTheNextCallerNoOldNumber) {
  NcidServer server;
  StartSource({"-m", "1=1", "ncid", "127.0.0.1:" + std::to_string(server.port())});
  ASSERT_TRUE(server.Accept(5s));
  ASSERT_TRUE(server.Send("200 NCID Server: test\r\n300 End of connection startup\r\n" +
                          Cid("CID", "1", "5551234")));
  ASSERT_TRUE(CaptureBecomes(
      [&] { return node.Read("CALLERID.TXT").find("NMBR = 5551234") != std::string::npos; }));
  const std::string capture = node.File("CALLERID.TXT");

  // A call whose CID line is cut at the bound: which number, which line, is not known.
  ASSERT_TRUE(
      server.Send("CID: *DATE*12212026*TIME*2350*LINE*1*NMBR*" + std::string(600, '5') + "*\r\n"));
  ASSERT_TRUE(CaptureBecomes([&] { return !node.Exists("CALLERID.TXT"); }))
      << node.Read("CAPTURE.LOG");
  ASSERT_NO_FATAL_FAILURE(Answer(""));
  ASSERT_NO_FATAL_FAILURE(TakesTheMissingCapturePath(capture));

  // A fresh call, then the server goes away for good: the capture goes with it.
  ASSERT_TRUE(server.Send(Cid("CID", "1", "5559876", "12212026", "2355")));
  ASSERT_TRUE(CaptureBecomes([&] { return node.Exists("CALLERID.TXT"); }));
  server.Stop();
  ASSERT_TRUE(CaptureBecomes([&] { return !node.Exists("CALLERID.TXT"); }))
      << node.Read("CAPTURE.LOG");
  ASSERT_NO_FATAL_FAILURE(Answer(""));
  ASSERT_NO_FATAL_FAILURE(TakesTheMissingCapturePath(capture));
  const std::string log = node.Read("CAPTURE.LOG");
  EXPECT_NE(log.find("a line cut at 512 bytes is no number"), std::string::npos) << log;
  EXPECT_NE(log.find(", calls are not heard of; the old capture " + capture + " is removed"),
            std::string::npos)
      << log;
}

TEST_F(SourceBesideMgetty, ModemInputEndedLeavesTheNextCallerNoOldNumber) {
  auto [inRead, inWrite] = harness::OpenPipe();
  fcntl(inRead.get(), F_SETFL, fcntl(inRead.get(), F_GETFL) & ~O_NONBLOCK);
  StartSource({"-m", "COM1=1", "modem", "COM1"}, inRead.get());
  inRead.Reset();
  ASSERT_TRUE(harness::WriteAll(inWrite.get(), "RING\r\n" + kReportShape + "5551234\r\n\r\n"));
  ASSERT_TRUE(CaptureBecomes([&] { return node.Exists("CALLERID.TXT"); }));
  // The modem's handler goes away in the middle of a report.
  ASSERT_TRUE(harness::WriteAll(inWrite.get(), "RING\r\nDATE = 1221\r\nNMBR = 55598"));
  inWrite.Reset();
  auto status = source.Wait(5s);
  ASSERT_TRUE(status && status->exited && status->code == 0);
  EXPECT_FALSE(node.Exists("CALLERID.TXT"));
  ASSERT_NO_FATAL_FAILURE(Answer(""));
  ASSERT_NO_FATAL_FAILURE(TakesTheMissingCapturePath(node.File("CALLERID.TXT")));
  const std::string log = node.Read("CAPTURE.LOG");
  EXPECT_NE(log.find("modem COM1: a line cut short by the end of the input is no number, not "
                     "taken: \"NMBR = 55598\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("the modem's input ended"), std::string::npos) << log;
}

// The capture in a directory of its own under the node, with the capture of an earlier call.
std::string CaptureInItsDirectory(NodeDir& node) {
  std::string cfg = node.Read("KORVA1.CFG");
  cfg.replace(cfg.find(node.path() + "/CALLERID.TXT"), node.path().size() + 13,
              node.path() + "/CID/CALLERID.TXT");
  node.Write("KORVA1.CFG", cfg);
  std::filesystem::create_directory(node.File("CID"));
  node.Write("CID/CALLERID.TXT", kOldCapture);
  return node.File("CID/CALLERID.TXT");
}

TEST_F(MgettyDialUp, AHeldConfigurationLeavesTheCallNoOldNumberAndMgettyAnswers) {
  const std::string capture = CaptureInItsDirectory(node);
  const int held = open(node.File("KORVA1.CFG").c_str(), O_RDWR);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  Answer(kReportShape + "5551234\r\n");
  // Held through the ringing and mgetty's answer; let go before the door looks for it.
  close(held);
  ASSERT_NO_FATAL_FAILURE(TakesTheMissingCapturePath(capture));
  EXPECT_NE(line->Console().find("the old capture " + capture + " is removed"), std::string::npos)
      << line->Diagnostics();
}

TEST_F(MgettyDialUp, AWriteSlowerThanMgettyWaitsLeavesNoOldNumberAndMgettyAnswers) {
  const char* asan = getenv("ASAN_OPTIONS");
  line.reset();
  line = std::make_unique<MgettyLine>(
      node, CaptureAsCndProgram(node, "env LD_PRELOAD=" E2E_SLOW_FSYNC_LIBRARY
                                      " E2E_FSYNC_DELAY_MS=3000 ASAN_OPTIONS=" +
                                          std::string(asan ? std::string(asan) + ":" : "") +
                                          "verify_asan_link_order=0 "));
  const std::string capture = CaptureInItsDirectory(node);
  Answer(kReportShape + "5551234\r\n");
  ASSERT_NO_FATAL_FAILURE(TakesTheMissingCapturePath(capture));
  EXPECT_NE(line->Console().find("gave up after 0.75 s so that mgetty can answer"),
            std::string::npos)
      << line->Diagnostics();
}

TEST_F(MgettyDialUp, AFullDiskLeavesTheCallNoOldNumberAndMgettyAnswers) {
  if (std::string why = harness::WhyNoPrivateMounts(); !why.empty()) GTEST_SKIP() << why;
  const std::string capture = CaptureInItsDirectory(node);
  const std::string dir = node.File("CID");
  Answer(kReportShape + "5551234\r\n",
         "mount -n -t tmpfs -o size=64k tmpfs " + dir + "\nprintf 'DATE = 0321 TIME = 1405 " +
             "NMBR = 5550000\\r\\n' > " + capture + "\ndd if=/dev/zero of=" + dir +
             "/fill bs=4k 2>/dev/null || true\n");
  ASSERT_NO_FATAL_FAILURE(TakesTheMissingCapturePath(capture));
  EXPECT_NE(node.Read("CAPTURE.LOG").find("cannot write " + capture + " (disk write error)"),
            std::string::npos)
      << line->Diagnostics();
}

TEST_F(MgettyDialUp, AReadOnlyCaptureIsSaidLoudlyAndTheDoorRefusesItsAge) {
  if (std::string why = harness::WhyNoPrivateMounts(); !why.empty()) GTEST_SKIP() << why;
  const std::string capture = CaptureInItsDirectory(node);
  // The last call's capture, from a quarter of an hour ago, cannot be removed either.
  const timespec when[2] = {{time(nullptr) - 15 * 60, 0}, {time(nullptr) - 15 * 60, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, capture.c_str(), when, 0), 0);
  const std::string dir = node.File("CID");
  Answer(kReportShape + "5551234\r\n",
         "mount -n --bind " + dir + " " + dir + "\nmount -n -o remount,bind,ro " + dir + "\n");
  ASSERT_NO_FATAL_FAILURE(Step("the capture " + capture +
                               " is 15 minutes old: it is another "
                               "call's!"));
  ASSERT_NO_FATAL_FAILURE(HangsUpWithExitCode0());
  EXPECT_FALSE(line->caller().Contains(kSplash));
  EXPECT_NE(line->Console().find("THE OLD CAPTURE " + capture + " STAYS"), std::string::npos)
      << line->Diagnostics();
  EXPECT_EQ(node.Read("CID/CALLERID.TXT"), kOldCapture);
}

}  // namespace
}  // namespace e2e
