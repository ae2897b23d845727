// A caller on Debian's telnet client, in a terminal of tmux (an xterm-like terminal, not an
// ANSI-BBS one): the door started for the connection as inetd or a systemd socket unit starts
// it, with the socket as descriptor 3 or as its standard input and output, negotiating telnet
// itself. The caller's screen is read from tmux and compared with the sysop's console after
// every clear. A CP437 terminal is played by luit in front of telnet, a UTF-8 one by tmux
// itself with the line's utf8 option.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "compare.h"
#include "cp437.h"
#include "door_run.h"
#include "door_texts.h"
#include "harness/child.h"
#include "harness/lines.h"
#include "node_dir.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The caller's terminal: a tmux server of the test's own, its one pane running the client.
class CallerTerminal {
 public:
  CallerTerminal() {
    socket_ = "korvane-telnet-" + std::to_string(getpid());
    config_ = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/" + socket_ +
              ".conf";
    // No status line: the pane is the whole 80x25 terminal; the last screen stays after the
    // client ends.
    std::ofstream(config_) << "set -g status off\nset -g remain-on-exit on\n";
  }
  ~CallerTerminal() {
    Tmux("kill-server");
    std::remove(config_.c_str());
  }
  bool Start(const std::string& command) {
    return std::system(("LANG=C.UTF-8 tmux -L " + socket_ + " -f " + config_ +
                        " new-session -d -s caller -x 80 -y 25 '" + command + "'")
                           .c_str()) == 0;
  }
  std::string Tmux(const std::string& args) {
    return harness::RunCommand("tmux -L " + socket_ + " " + args + " 2>/dev/null");
  }
  void Keys(const std::string& keys) { Tmux("send-keys -t caller " + keys); }
  void Resize(int cols, int rows) {
    Tmux("resize-window -t caller -x " + std::to_string(cols) + " -y " + std::to_string(rows));
  }

  // The screen now, with its colours: tmux's picture of the pane drawn again, row by row, on
  // an emulated terminal of the same size.
  std::unique_ptr<VtScreen> Screen() {
    auto screen = std::make_unique<VtScreen>(25, 80, Encoding::kUtf8);
    std::istringstream in(Tmux("capture-pane -p -e -N -t caller"));
    int row = 1;
    for (std::string line; row <= 25 && std::getline(in, line); ++row) {
      // Each row's colours go on from the row before, as tmux writes them.
      screen->Feed("\x1b[" + std::to_string(row) + ";1H" + line);
    }
    return screen;
  }
  std::string Text() { return Tmux("capture-pane -p -t caller"); }
  // The cursor, 1-based column and row.
  std::pair<int, int> Cursor() {
    int x = -1, y = -1;
    std::sscanf(Tmux("display -p -t caller '#{cursor_x} #{cursor_y}'").c_str(), "%d %d", &x, &y);
    return {x + 1, y + 1};
  }

 private:
  std::string socket_, config_;
};

bool Installed(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// The messages of the activity log, without their date, time and tag.
std::vector<std::string> LogMessages(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto tag = line.find(" KORVAN  ");
    if (line.rfind("> ", 0) == 0 && tag != std::string::npos) out.push_back(line.substr(tag + 9));
  }
  return out;
}

struct TelnetCase {
  LineKind line;
  bool utf8;
};

std::string CaseName(const ::testing::TestParamInfo<TelnetCase>& info) {
  return LineName(info.param.line) + (info.param.utf8 ? "_Utf8" : "_Cp437");
}

// tmux's capture leaves out the background of the blanks at the end of a row that ESC[K
// cleared in a colour; the terminal itself shows it. Where the console has such blanks, the
// caller's may lack their background.
std::vector<Allowance> CaptureAllowances(const VtScreen& caller, const VtScreen& console) {
  std::vector<Allowance> allowed;
  for (int row = 1; row <= 24; ++row) {
    int last = 80;
    while (last > 0 && SameLook(caller.Cell(row, last), PcCell{})) --last;
    bool blanks = true, coloured = false;
    for (int col = last + 1; col <= 80; ++col) {
      const PcCell c = console.Cell(row, col);
      blanks = blanks && SameLook(c, PcCell{U' ', c.fg, c.bg, false});
      coloured = coloured || c.bg != 0;
    }
    if (last < 80 && blanks && coloured) {
      allowed.push_back({row, last + 1, 80, Allowance::Kind::kBackground,
                         "tmux's capture gives blanks that ESC[K cleared no background"});
    }
  }
  return allowed;
}

class TelnetClient : public ::testing::TestWithParam<TelnetCase> {
 protected:
  void SetUp() override {
    for (const char* program : {"tmux", "telnet", "luit"}) {
      if (!Installed(program)) GTEST_SKIP() << program << " is not installed (./run installs it)";
    }
  }

  // The client connects to the test's listener; the door is started on what was accepted.
  void Start() {
    node.record.voicePhone = "222-555-9999";
    node.WriteFiles();
    recordBefore = node.RecordBytes();
    int port = 0;
    harness::Fd listener = harness::ListenLoopback(port);
    const std::string client = "telnet 127.0.0.1 " + std::to_string(port);
    ASSERT_TRUE(term.Start(GetParam().utf8 ? client : "luit -encoding CP437 -- " + client));
    harness::Fd connection = harness::AcceptWithin(listener.get(), 10s);
    ASSERT_TRUE(connection.valid()) << "the client did not connect:\n" << term.Text();
    DoorLaunch launch;
    launch.line = GetParam().line;
    launch.acceptedSocket = connection.get();
    launch.lineOptions = GetParam().utf8 ? ",negotiate,utf8" : ",negotiate";
    run = std::make_unique<DoorRun>(node, launch);
    ASSERT_EQ(run->StartError(), "");
  }

  // Pumps the door's console until text shows on both screens and both have come to rest.
  ::testing::AssertionResult Settled(const std::string& text) {
    std::string last;
    int same = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < 15s) {
      run->Pump(50ms);
      const std::string now = term.Tmux("capture-pane -p -e -N -t caller");
      same = now == last ? same + 1 : 0;
      last = now;
      const bool shown = term.Text().find(text) != std::string::npos && run->console() &&
                         run->console()->Contains(text);
      if (shown && same >= 3) {
        run->Settle();
        return ::testing::AssertionSuccess();
      }
    }
    return ::testing::AssertionFailure()
           << "\"" << text << "\" did not come to rest on both screens\ncaller:\n"
           << term.Text() << run->Diagnostics();
  }

  // The caller's rows 1-24 are the console's, cell by cell, the cursors in the same place, and
  // row 25, the sysop's, is blank on the caller's screen.
  void Checkpoint(const std::string& text) {
    ASSERT_TRUE(Settled(text));
    VtScreen& console = *run->console();
    const auto caller = term.Screen();
    std::vector<Allowance> allowed = CaptureAllowances(*caller, console);
    EXPECT_TRUE(ScreensMatch(*caller, console, 24, allowed)) << "at \"" << text << "\"";
    for (int col = 1; col <= 80; ++col) {
      if (SameLook(caller->Cell(25, col), PcCell{})) continue;
      ADD_FAILURE() << "the caller's row 25 is written: " << caller->RowText(25);
      break;
    }
    EXPECT_EQ(term.Cursor(), std::make_pair(console.CursorCol(), console.CursorRow()))
        << "the cursors at \"" << text << "\"";
  }

  // The selected answer of the number question, on the caller's screen: Yes or No in black on
  // light grey.
  bool CallerBarShowsYes() {
    const auto caller = term.Screen();
    const int row = caller->FindRow(kQuestionEnd);
    return row > 0 && caller->Cell(row, 63).bg == 7;
  }
  bool ConsoleBarShowsYes() {
    const int row = run->console()->FindRow(kQuestionEnd);
    return row > 0 && run->console()->Cell(row, 63).bg == 7;
  }

  NodeDir node;
  std::string recordBefore;
  CallerTerminal term;
  std::unique_ptr<DoorRun> run;
};

TEST_P(TelnetClient, NumberQuestionAnsweredWithArrowsWhileTheWindowChanges) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kSplash));
  if (GetParam().utf8) {
    // The splash box in its box characters.
    const std::string text = term.Text();
    for (const char* glyph : {"\u250C", "\u2500", "\u2510", "\u2502", "\u2514", "\u2518"}) {
      EXPECT_NE(text.find(glyph), std::string::npos) << glyph << " not on\n" << text;
    }
  }
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kQuestionEnd));
  ASSERT_TRUE(CallerBarShowsYes()) << term.Text();

  // The client is in character mode and leaves the echo to the door: a key the question
  // ignores shows nowhere.
  term.Keys("-l q");
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kQuestionEnd));

  // A window of 78 columns reports 4Eh, "N", in its size: it is no answer.
  term.Resize(78, 24);
  run->Pump(500ms);
  term.Resize(80, 25);
  run->Pump(500ms);
  EXPECT_TRUE(ConsoleBarShowsYes()) << run->Diagnostics();

  // Arrows move the bar at once, with no Enter after them.
  term.Keys("Right");
  ASSERT_TRUE(run->WaitUntil([&] { return !ConsoleBarShowsYes(); })) << run->Diagnostics();
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kQuestionEnd));
  EXPECT_FALSE(CallerBarShowsYes());
  term.Keys("Left");
  ASSERT_TRUE(run->WaitUntil([&] { return ConsoleBarShowsYes(); })) << run->Diagnostics();
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kQuestionEnd));
  EXPECT_TRUE(CallerBarShowsYes());
  term.Keys("Enter");
  ASSERT_NO_FATAL_FAILURE(Checkpoint("Voice Phone Number... 222-555-1234"));
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kPause));
  term.Keys("Space");
  auto status = run->WaitExit(20s);
  ASSERT_TRUE(status) << "the door did not end\n" << run->Diagnostics();
  EXPECT_TRUE(status->exited && status->code == 0) << status->Describe();

  // As for a caller on a pseudo-terminal: the new number stored, nothing else changed.
  const std::string after = node.RecordBytes();
  EXPECT_EQ(ParseRecord(after).voicePhone, "222-555-1234");
  EXPECT_EQ(ParseRecord(after).level, 20);
  for (std::size_t i = 0; i < kRecordSize && i < after.size(); ++i) {
    const bool voice =
        i >= kRecordVoicePhone.offset && i <= kRecordVoicePhone.offset + kRecordVoicePhone.capacity;
    if (!voice && after[i] != recordBefore[i]) {
      ADD_FAILURE() << "record byte " << i << " changed";
      break;
    }
  }
  EXPECT_EQ(
      LogMessages(node.ActivityLog()),
      (std::vector<std::string>{"Processing Caller ID for JOHN DOE", "Users Security Level : 20",
                                "User Updated their Voice Number", "User has Normal Access",
                                "Normal Program Termination"}));
  EXPECT_EQ(LogMessages(node.Read("CALLERS.LOG")),
            std::vector<std::string>{"222-555-1234    JOHN DOE"});
}

INSTANTIATE_TEST_SUITE_P(Lines, TelnetClient,
                         ::testing::Values(TelnetCase{LineKind::kAcceptedFd3, false},
                                           TelnetCase{LineKind::kAcceptedStdio, false},
                                           TelnetCase{LineKind::kAcceptedFd3, true},
                                           TelnetCase{LineKind::kAcceptedStdio, true}),
                         CaseName);

// ----- a real client behind a relay ----------------------------------------------------------

// What socat hands the door on its standard input/output: a socket pair, pipes, or a
// pseudo-terminal.
struct RelayCase {
  const char* name;
  const char* execOptions;
};

// A BBS that negotiated with the caller's client (window size reports, character mode) and
// then relays the connection to the door through socat, telnet and all: the door tells telnet
// from the bytes and takes the reports out, whatever bytes they hold.
class TelnetBehindRelay : public ::testing::TestWithParam<RelayCase> {
 protected:
  void SetUp() override {
    for (const char* program : {"tmux", "telnet", "socat"}) {
      if (!Installed(program)) GTEST_SKIP() << program << " is not installed (./run installs it)";
    }
  }
  void TearDown() override {
    if (relay_.pid() > 0) relay_.Kill();
  }

  void Start() {
    node.record.voicePhone = "222-555-9999";
    node.WriteFiles();
    node.WriteDoor32(2, "-1", "Stand-in BBS 1.0");
    int port = 0;
    harness::Fd listener = harness::ListenLoopback(port);
    ASSERT_TRUE(term.Start("telnet 127.0.0.1 " + std::to_string(port)));
    connection_ = harness::AcceptWithin(listener.get(), 10s);
    ASSERT_TRUE(connection_.valid()) << "the client did not connect:\n" << term.Text();
    // The BBS's own negotiation: the client reports its window and leaves the echo to us.
    ASSERT_TRUE(harness::WriteAll(connection_.get(), "\xFF\xFD\x1F\xFF\xFB\x01\xFF\xFB\x03"));
    std::this_thread::sleep_for(500ms);
    char answers[512];
    harness::SetNonBlocking(connection_.get());
    while (read(connection_.get(), answers, sizeof answers) > 0) {
    }
    harness::SetNonBlocking(connection_.get(), false);
    harness::ChildSetup setup;
    setup.program = "/usr/bin/socat";
    std::string exec = "EXEC:" + std::string(harness::DoorBinary()) + " /N1";
    if (*GetParam().execOptions) exec += std::string(",") + GetParam().execOptions;
    setup.args = {"FD:3", exec};
    setup.cwd = node.path();
    setup.fds = {{connection_.get(), 3}};
    setup.env = harness::EnvironmentWith({"LANG=C.UTF-8", "XDG_RUNTIME_DIR=" + node.path()},
                                         {"FOSSIL_COM1", "BBSDEV_DRP", "LD_PRELOAD"});
    relay_ = harness::Child::Start(setup);
    ASSERT_EQ(relay_.Error(), "");
  }

  ::testing::AssertionResult Shows(const std::string& text, std::chrono::seconds bound = 15s) {
    const auto start = Clock::now();
    while (Clock::now() - start < bound) {
      if (term.Text().find(text) != std::string::npos) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(50ms);
    }
    return ::testing::AssertionFailure() << "\"" << text << "\" never showed:\n" << term.Text();
  }

  NodeDir node;
  CallerTerminal term;
  harness::Fd connection_;
  harness::Child relay_;
};

TEST_P(TelnetBehindRelay, WindowReportsDuringTheQuestionAnswerNothing) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(Shows(kQuestionEnd));
  // 89 columns and 78 rows are "Y" and "N" in the reports; 78 by 89 the other way round.
  term.Resize(89, 78);
  std::this_thread::sleep_for(700ms);
  term.Resize(78, 89);
  std::this_thread::sleep_for(700ms);
  term.Resize(80, 25);
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(ParseRecord(node.RecordBytes()).voicePhone, "222-555-9999")
      << "a report answered the question\n"
      << term.Text();
  EXPECT_EQ(ParseRecord(node.RecordBytes()).level, 20) << term.Text();
  ASSERT_TRUE(relay_.Running()) << "the door ended on a report\n" << term.Text();
  // The caller answers No with the arrow key and Enter.
  term.Keys("Right");
  std::this_thread::sleep_for(300ms);
  term.Keys("Enter");
  ASSERT_TRUE(Shows(kPause));
  const UserRecord after = ParseRecord(node.RecordBytes());
  EXPECT_EQ(after.voicePhone, "222-555-9999");
  EXPECT_EQ(after.level, 5) << "No restricts the caller";
  // The caller hangs up: the relay and the door end.
  term.Tmux("kill-server");
  EXPECT_TRUE(relay_.Wait(10s).has_value()) << "the door and its relay did not end";
  EXPECT_EQ(LogMessages(node.ActivityLog()).back(), "User has Access Restricted")
      << node.ActivityLog();
}

INSTANTIATE_TEST_SUITE_P(Socat, TelnetBehindRelay,
                         ::testing::Values(RelayCase{"SocketPair", ""}, RelayCase{"Pipes", "pipes"},
                                           RelayCase{"Pty", "pty,raw,echo=0"}),
                         [](const ::testing::TestParamInfo<RelayCase>& p) { return p.param.name; });

}  // namespace
}  // namespace e2e
