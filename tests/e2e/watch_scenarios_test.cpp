// The sysop's console from another terminal: the door on the serial-like line with its own
// screen, and korvane-watch attached beside it on a terminal of its own. Both screens are
// decoded with libvterm; the watcher must show the door's console cell for cell, row 25
// included, and its keys must act as the door's own keyboard does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compare.h"
#include "door_run.h"
#include "door_texts.h"
#include "node_dir.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const std::string kStored = "Voice Phone Number... 222-555-1234";
const std::string kDoorEnded = "korvane-watch: the door on node 1 has ended";
constexpr char kDetachKey = 0x1D;  // Ctrl-]

enum class Bottom { kStatusLine, kHotKeyBar };

bool HasWatcherBinary() {
#ifdef E2E_WATCH_BINARY
  return true;
#else
  return false;
#endif
}

// The watcher's 80x25 against the door's console: every cell as a PC screen shows it, and
// the cursor in the same place and state.
::testing::AssertionResult Mirrors(const VtScreen& console, const VtScreen& watcher) {
  std::vector<int> marked;
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      if (!SameLook(console.Cell(row, col), watcher.Cell(row, col))) {
        marked.push_back(row);
        break;
      }
    }
  }
  std::ostringstream msg;
  if (!marked.empty()) msg << marked.size() << " row(s) of the watcher differ from the console\n";
  if (console.CursorRow() != watcher.CursorRow() || console.CursorCol() != watcher.CursorCol()) {
    msg << "cursor: console row " << console.CursorRow() << " column " << console.CursorCol()
        << ", watcher row " << watcher.CursorRow() << " column " << watcher.CursorCol() << "\n";
  }
  if (console.CursorVisible() != watcher.CursorVisible()) {
    msg << "cursor " << (console.CursorVisible() ? "shown" : "hidden") << " on the console, "
        << (watcher.CursorVisible() ? "shown" : "hidden") << " on the watcher\n";
  }
  if (msg.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << msg.str() << SideBySide(console, watcher, 25, marked, "console", "watcher");
}

// After both ends the terminals have scrolled the last frame up by their own farewells: the
// rows up to the status line, counted from it, are compared.
::testing::AssertionResult LastFramesAgree(const VtScreen& console, const VtScreen& watcher) {
  int c = console.FindRow(kStatusLineText), w = watcher.FindRow(kStatusLineText);
  if (c == 0 || w == 0) {
    return ::testing::AssertionFailure()
           << "a status line is missing\n"
           << SideBySide(console, watcher, 25, {}, "console", "watcher");
  }
  std::vector<int> marked;
  for (int d = 0; d < std::min(c, w); ++d) {
    for (int col = 1; col <= 80; ++col) {
      if (!SameLook(console.Cell(c - d, col), watcher.Cell(w - d, col))) {
        marked.push_back(c - d);
        break;
      }
    }
  }
  if (marked.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the watcher's last frame differs from the console's\n"
         << SideBySide(console, watcher, 25, marked, "console", "watcher", c - w);
}

bool IsSocket(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// What the scheduler has seen of a process: its wake-ups and its processor time.
struct Activity {
  long long wakes = -1;  // voluntary context switches: each sleep it woke from
  long long cpuNs = -1;
};

Activity ActivityOf(pid_t pid) {
  Activity a;
  std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream status(dir + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) a.wakes = std::stoll(line.substr(24));
  }
  std::ifstream sched(dir + "/schedstat");
  sched >> a.cpuNs;
  return a;
}

class WatchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasWatcherBinary()) GTEST_SKIP() << "korvane-watch was not built";
  }

  void TearDown() override {
    if (!run) return;
    // The status line is the sysop's, whoever watches.
    EXPECT_EQ(run->caller().Received().find("alt-z"), std::string::npos)
        << "the caller received the sysop's row 25";
    EXPECT_EQ(run->Stderr(), "") << "the door wrote to standard error under its screen";
  }

  void Start(DoorLaunch launch = {}) {
    node.record.voicePhone = "222-555-9999";
    node.WriteFiles();
    launch.line = LineKind::kSerialPty;
    run = std::make_unique<DoorRun>(node, launch);
    ASSERT_EQ(run->StartError(), "");
  }

  // The door waits at the number question on the caller's screen and its console.
  void StartAtQuestion(DoorLaunch launch = {}) {
    ASSERT_NO_FATAL_FAILURE(Start(launch));
    ASSERT_TRUE(run->WaitForText(Side::kCaller, kQuestionEnd)) << run->Diagnostics();
    ASSERT_TRUE(run->WaitForText(Side::kConsole, kQuestionEnd)) << run->Diagnostics();
  }

  // A watcher attached and showing the door's screen.
  int Attach(WatcherLaunch launch = {}) {
    int i = run->AttachWatcher(launch);
    if (i < 0) return i;
    EXPECT_TRUE(run->WaitUntil([&] { return run->watcher(i).FindRow("alt-z") == 25; }))
        << "watcher " << i << " shows no row 25\n"
        << run->Diagnostics();
    return i;
  }

  bool RowIsStatusLine(const VtScreen& s) { return s.FindRow(kStatusLineText) == 25; }
  bool RowIsHotKeyBar(const VtScreen& s) { return s.FindRow(kHotKeyBarText) == 25; }

  // Text on the caller's screen, the console and every attached watcher; once all have come
  // to rest, each watcher equals the console and row 25 is as expected.
  void Checkpoint(const std::string& text, Bottom bottom = Bottom::kStatusLine) {
    ASSERT_TRUE(run->WaitForText(Side::kCaller, text))
        << "\"" << text << "\" never reached the caller\n"
        << run->Diagnostics();
    ASSERT_TRUE(run->WaitForText(Side::kConsole, text))
        << "\"" << text << "\" never reached the console\n"
        << run->Diagnostics();
    for (int i : attached) {
      ASSERT_TRUE(run->WaitUntil([&] { return run->watcher(i).Contains(text); }))
          << "\"" << text << "\" never reached watcher " << i << "\n"
          << run->Diagnostics();
    }
    run->Settle();
    VtScreen& console = *run->console();
    if (bottom == Bottom::kStatusLine) {
      EXPECT_TRUE(RowIsStatusLine(console)) << "at \"" << text << "\"\n" << run->Diagnostics();
    } else {
      EXPECT_TRUE(RowIsHotKeyBar(console)) << "at \"" << text << "\"\n" << run->Diagnostics();
    }
    for (int i : attached) {
      EXPECT_TRUE(Mirrors(console, run->watcher(i))) << "watcher " << i << " at \"" << text << "\"";
    }
  }

  // The caller keeps his new number and leaves through the last pause.
  void FinishNormally() {
    run->CallerTypes("\r");
    ASSERT_NO_FATAL_FAILURE(Checkpoint(kStored));
    ASSERT_NO_FATAL_FAILURE(Checkpoint(kPause));
    run->CallerTypes(" ");
  }

  void ExpectExit(int code) {
    auto status = run->WaitExit(20s);
    ASSERT_TRUE(status) << "the door did not end\n" << run->Diagnostics();
    EXPECT_TRUE(status->exited && status->code == code)
        << status->Describe() << ", expected exit code " << code << "\n"
        << run->Diagnostics();
  }

  // The watcher's terminal is raw while it is attached: keys go to the door as typed.
  void ExpectRaw(int i) {
    auto modes = run->WatcherModes(i);
    ASSERT_TRUE(modes);
    EXPECT_EQ(modes->c_lflag & (ECHO | ICANON | ISIG), 0u) << "watcher " << i << " is not raw";
  }

  // The watcher has ended by itself with its farewell, and left its terminal as it found it.
  void ExpectWatcherGone(int i, const std::string& farewell, int code = 0) {
    auto status = run->WatcherExit(i);
    ASSERT_TRUE(status) << "watcher " << i << " did not end\n" << run->Diagnostics();
    EXPECT_TRUE(status->exited && status->code == code)
        << "watcher " << i << ": " << status->Describe() << ", expected exit code " << code;
    EXPECT_TRUE(run->watcher(i).Contains(farewell))
        << "watcher " << i << " did not say \"" << farewell << "\"\n"
        << run->Diagnostics();
    auto modes = run->WatcherModes(i);
    ASSERT_TRUE(modes);
    EXPECT_EQ(modes->c_lflag & (ECHO | ICANON | ISIG | IEXTEN),
              tcflag_t(ECHO | ICANON | ISIG | IEXTEN))
        << "watcher " << i << " left its terminal without echo or line editing";
    EXPECT_EQ(modes->c_iflag & (ICRNL | IXON), tcflag_t(ICRNL | IXON));
    EXPECT_NE(modes->c_oflag & OPOST, 0u);
    // The cursor is shown again.
    EXPECT_TRUE(run->watcher(i).CursorVisible());
  }

  NodeDir node;
  std::unique_ptr<DoorRun> run;
  std::vector<int> attached;  // watchers expected to mirror the console
};

// ----- the mirror and the hot keys -----------------------------------------------------------

class WatchScenario : public WatchFixture {};

TEST_F(WatchScenario, WatcherShowsTheConsoleCellForCellAtEveryPrompt) {
  DoorLaunch launch;
  launch.holdForWatcher = true;
  ASSERT_NO_FATAL_FAILURE(Start(launch));
  // The sysop attaches as soon as the door publishes its console.
  ASSERT_TRUE(run->WaitUntil([&] { return IsSocket(run->WatchSocket()); }))
      << "the door published no console\n"
      << run->Diagnostics();
  // Owner-only: the directory and the socket.
  struct stat st {};
  std::string dir = run->WatchSocket().substr(0, run->WatchSocket().rfind('/'));
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(lstat(run->WatchSocket().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);

  attached.push_back(Attach());
  ExpectRaw(0);
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kSplash));
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kQuestionEnd));
  // The caller moves the bar: the change reaches the watcher.
  run->CallerKey(VTERM_KEY_RIGHT);
  ASSERT_TRUE(run->WaitUntil([&] {
    int row = run->watcher(0).FindRow(kQuestionEnd);
    return row > 0 && run->watcher(0).Cell(row, 68).bg == 7;
  })) << "the watcher did not see the bar move\n"
      << run->Diagnostics();
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kQuestionEnd));
  // The watcher's cursor keys are the sysop's: they move it back.
  run->WatcherRaw(0, run->watcher(0).TypeKey(VTERM_KEY_LEFT));
  ASSERT_TRUE(run->WaitUntil([&] {
    int row = run->caller().FindRow(kQuestionEnd);
    return row > 0 && run->caller().Cell(row, 63).bg == 7;
  })) << "the watcher's Left did not move the bar\n"
      << run->Diagnostics();
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kQuestionEnd));
  ASSERT_NO_FATAL_FAILURE(FinishNormally());
  ASSERT_NO_FATAL_FAILURE(ExpectExit(0));
  ASSERT_NO_FATAL_FAILURE(ExpectWatcherGone(0, kDoorEnded));
  EXPECT_TRUE(LastFramesAgree(*run->console(), run->watcher(0)));
  EXPECT_FALSE(Exists(run->WatchSocket())) << "the socket outlived the door";
}

// A runtime directory whose name begins as a user's fallback directory's names do is still a
// runtime directory: its owner is who it belongs to, and root's watcher attaches through it.
TEST_F(WatchScenario, AWatcherAttachesThroughARuntimeDirectoryUnderTmpKorvaneX) {
  // Made here and taken away again, the parent only once no other test process uses it.
  struct RuntimeDir {
    std::string parent = "/tmp/korvane-x";
    std::string path = parent + "/" + std::to_string(getpid());
    RuntimeDir() {
      mkdir(parent.c_str(), 0700);
      mkdir(path.c_str(), 0700);
    }
    ~RuntimeDir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
      rmdir(parent.c_str());
    }
  } dir;
  const std::string& runtime = dir.path;
  ASSERT_TRUE(std::filesystem::is_directory(runtime)) << runtime;
  DoorLaunch launch;
  launch.runtimeDir = runtime;
  launch.holdForWatcher = true;
  ASSERT_NO_FATAL_FAILURE(Start(launch));
  ASSERT_TRUE(run->WaitUntil([&] { return IsSocket(run->WatchSocket()); }))
      << "the door published no console\n"
      << run->Diagnostics();
  EXPECT_EQ(run->WatchSocket(), runtime + "/korvane/node1.sock");
  const int w = Attach();
  ASSERT_EQ(w, 0);
  attached.push_back(w);
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kQuestionEnd));
  ASSERT_NO_FATAL_FAILURE(FinishNormally());
  ASSERT_NO_FATAL_FAILURE(ExpectExit(0));
  ASSERT_NO_FATAL_FAILURE(ExpectWatcherGone(0, kDoorEnded));
}

TEST_F(WatchScenario, AltZFromTheWatcherTogglesRow25OnBothScreens) {
  ASSERT_NO_FATAL_FAILURE(StartAtQuestion());
  attached.push_back(Attach());
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kQuestionEnd));
  std::size_t sent = run->caller().Received().size();
  run->WatcherAlt(0, 'z');
  ASSERT_TRUE(run->WaitUntil([&] { return RowIsHotKeyBar(run->watcher(0)); }))
      << run->Diagnostics();
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kQuestionEnd, Bottom::kHotKeyBar));
  run->WatcherAlt(0, 'z');
  ASSERT_TRUE(run->WaitUntil([&] { return RowIsStatusLine(run->watcher(0)); }))
      << run->Diagnostics();
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kQuestionEnd, Bottom::kStatusLine));
  EXPECT_EQ(run->caller().Received().size(), sent) << "the caller was sent something";
  ASSERT_NO_FATAL_FAILURE(FinishNormally());
  ASSERT_NO_FATAL_FAILURE(ExpectExit(0));
}

TEST_F(WatchScenario, AltCFromTheWatcherChatsWithTheCallerAndTheQuestionStillWaits) {
  ASSERT_NO_FATAL_FAILURE(StartAtQuestion());
  attached.push_back(Attach());
  run->WatcherAlt(0, 'c');
  ASSERT_NO_FATAL_FAILURE(Checkpoint("[chat mode initiated]"));
  run->WatcherTypes(0, "hello caller\r");
  ASSERT_NO_FATAL_FAILURE(Checkpoint("hello caller"));
  run->CallerTypes("hi sysop");
  ASSERT_NO_FATAL_FAILURE(Checkpoint("hi sysop"));
  VtScreen& caller = run->caller();
  int row = caller.FindRow("hello caller");
  ASSERT_GT(row, 0);
  // The watcher's keys are the sysop's: white at the caller; the caller's own light grey.
  EXPECT_EQ(int(caller.Cell(row, 1).fg), 15);
  EXPECT_EQ(caller.FindRow("hi sysop"), row + 1) << "the watcher's Enter gave no line end";
  EXPECT_EQ(int(caller.Cell(row + 1, 1).fg), 7);

  run->WatcherAlt(0, 'c');
  ASSERT_TRUE(run->WaitForText(Side::kCaller, "[chat mode terminated]")) << run->Diagnostics();
  ASSERT_NO_FATAL_FAILURE(Checkpoint("[chat mode terminated]"));
  // The question still waits for the caller.
  ASSERT_NO_FATAL_FAILURE(FinishNormally());
  ASSERT_NO_FATAL_FAILURE(ExpectExit(0));
  EXPECT_EQ(ParseRecord(node.RecordBytes()).voicePhone, "222-555-1234");
}

TEST_F(WatchScenario, AltKFromTheWatcherReturnsTheCallerWith69) {
  ASSERT_NO_FATAL_FAILURE(StartAtQuestion());
  attached.push_back(Attach());
  run->WatcherAlt(0, 'k');
  ASSERT_TRUE(run->WaitForText(Side::kCaller, "% returning to bbs %")) << run->Diagnostics();
  ASSERT_NO_FATAL_FAILURE(ExpectExit(69));
  EXPECT_FALSE(run->DroppedWhileRunning()) << "the caller's line was dropped";
  ASSERT_NO_FATAL_FAILURE(ExpectWatcherGone(0, kDoorEnded));
  EXPECT_TRUE(run->watcher(0).Contains("% returning to bbs %")) << run->Diagnostics();
  EXPECT_TRUE(LastFramesAgree(*run->console(), run->watcher(0)));
  EXPECT_EQ(ParseRecord(node.RecordBytes()).voicePhone, "222-555-9999");
}

TEST_F(WatchScenario, OnlyTheFirstWatcherTypesAndTheSecondTakesOverWhenItDetaches) {
  ASSERT_NO_FATAL_FAILURE(StartAtQuestion());
  attached.push_back(Attach());
  // The second sysop's terminal has a row to spare, for the watcher's note under the screen.
  attached.push_back(Attach({.rows = 26}));
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kQuestionEnd));
  ASSERT_TRUE(run->WaitUntil([&] { return run->watcher(1).FindRow("watching only") == 26; }))
      << run->Diagnostics();

  run->WatcherAlt(1, 'z');
  run->Settle(300ms);
  EXPECT_TRUE(RowIsStatusLine(*run->console())) << "the second watcher's key reached the door";
  run->WatcherAlt(0, 'z');
  ASSERT_TRUE(run->WaitUntil([&] { return RowIsHotKeyBar(*run->console()); }))
      << "the first watcher's key did not reach the door\n"
      << run->Diagnostics();
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kQuestionEnd, Bottom::kHotKeyBar));

  run->WatcherRaw(0, std::string(1, kDetachKey));
  ASSERT_NO_FATAL_FAILURE(ExpectWatcherGone(0, "korvane-watch: detached"));
  attached = {1};
  EXPECT_TRUE(run->Running()) << "the door ended with its watcher\n" << run->Diagnostics();
  ASSERT_TRUE(run->WaitUntil([&] { return run->watcher(1).FindRow("keyboard attached") == 26; }))
      << "the keyboard did not pass to the second watcher\n"
      << run->Diagnostics();
  run->WatcherAlt(1, 'z');
  ASSERT_TRUE(run->WaitUntil([&] { return RowIsStatusLine(*run->console()); }))
      << "the second watcher's key did not reach the door\n"
      << run->Diagnostics();
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kQuestionEnd));
  // The door the first watcher left goes on as before.
  ASSERT_NO_FATAL_FAILURE(FinishNormally());
  ASSERT_NO_FATAL_FAILURE(ExpectExit(0));
  ASSERT_NO_FATAL_FAILURE(ExpectWatcherGone(1, kDoorEnded));
}

TEST_F(WatchScenario, WatchersThatGoAwayLeaveTheDoorRunning) {
  ASSERT_NO_FATAL_FAILURE(StartAtQuestion());
  attached = {Attach(), Attach(), Attach()};
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kQuestionEnd));
  // The first is killed outright: the door only sees its connection close.
  run->WatcherSignal(0, SIGKILL);
  ASSERT_TRUE(run->WatcherExit(0));
  // The second's terminal goes away: it leaves cleanly.
  run->WatcherSignal(1, SIGHUP);
  ASSERT_NO_FATAL_FAILURE(ExpectWatcherGone(1, "korvane-watch: detached"));
  attached = {2};
  ASSERT_TRUE(run->Running()) << run->Diagnostics();
  // The keyboard has passed to the third.
  run->WatcherAlt(2, 'z');
  ASSERT_TRUE(run->WaitUntil([&] { return RowIsHotKeyBar(*run->console()); }))
      << "the last watcher's key did not reach the door\n"
      << run->Diagnostics();
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kQuestionEnd, Bottom::kHotKeyBar));
  run->WatcherAlt(2, 'z');
  ASSERT_TRUE(run->WaitUntil([&] { return RowIsStatusLine(*run->console()); }))
      << run->Diagnostics();
  ASSERT_NO_FATAL_FAILURE(FinishNormally());
  ASSERT_NO_FATAL_FAILURE(ExpectExit(0));
  ASSERT_NO_FATAL_FAILURE(ExpectWatcherGone(2, kDoorEnded));
}

TEST_F(WatchScenario, TheCallerGetsTheSameBytesWhetherWatchedOrNot) {
  // The same call twice: once with nobody able to watch, once watched by a sysop who only
  // looks at row 25.
  std::string bytes[2];
  for (int watched = 0; watched < 2; ++watched) {
    attached.clear();
    run.reset();
    DoorLaunch launch;
    launch.watchable = watched == 1;
    launch.holdForWatcher = watched == 1;
    ASSERT_NO_FATAL_FAILURE(Start(launch));
    if (watched) {
      ASSERT_TRUE(run->WaitUntil([&] { return IsSocket(run->WatchSocket()); }))
          << run->Diagnostics();
      attached.push_back(Attach());
    }
    ASSERT_NO_FATAL_FAILURE(Checkpoint(kQuestionEnd));
    if (watched) {
      run->WatcherAlt(0, 'z');
      ASSERT_TRUE(run->WaitUntil([&] { return RowIsHotKeyBar(*run->console()); }))
          << run->Diagnostics();
      run->WatcherAlt(0, 'z');
      ASSERT_TRUE(run->WaitUntil([&] { return RowIsStatusLine(*run->console()); }))
          << run->Diagnostics();
    }
    run->CallerKey(VTERM_KEY_RIGHT);
    ASSERT_TRUE(run->WaitUntil([&] {
      int row = run->caller().FindRow(kQuestionEnd);
      return row > 0 && run->caller().Cell(row, 68).bg == 7;
    })) << run->Diagnostics();
    run->CallerKey(VTERM_KEY_LEFT);
    ASSERT_NO_FATAL_FAILURE(FinishNormally());
    ASSERT_NO_FATAL_FAILURE(ExpectExit(0));
    bytes[watched] = run->caller().Received();
  }
  EXPECT_FALSE(bytes[0].empty());
  EXPECT_TRUE(bytes[0] == bytes[1])
      << "the watched caller got " << bytes[1].size() << " bytes, the other " << bytes[0].size();
}

// ----- every end of the door takes its socket with it ---------------------------------------

struct DoorEnd {
  const char* name;
  void (*end)(DoorRun& run);
  int code;
};

const DoorEnd kDoorEnds[] = {
    {"NormalEnd", nullptr, 0},
    {"AltK", [](DoorRun& r) { r.WatcherAlt(0, 'k'); }, 69},
    {"AltH", [](DoorRun& r) { r.WatcherAlt(0, 'h'); }, 0},
    {"Sigterm", [](DoorRun& r) { r.Signal(SIGTERM); }, 255},
    {"CarrierLost", [](DoorRun& r) { r.CallerHangsUp(); }, 10},
};

class WatchedDoorEnd : public WatchFixture, public ::testing::WithParamInterface<DoorEnd> {};

TEST_P(WatchedDoorEnd, RemovesTheSocketAndEndsTheWatcherCleanly) {
  ASSERT_NO_FATAL_FAILURE(StartAtQuestion());
  attached.push_back(Attach());
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kQuestionEnd));
  ASSERT_TRUE(IsSocket(run->WatchSocket()));
  if (GetParam().end) {
    GetParam().end(*run);
  } else {
    ASSERT_NO_FATAL_FAILURE(FinishNormally());
  }
  ASSERT_NO_FATAL_FAILURE(ExpectExit(GetParam().code));
  EXPECT_FALSE(Exists(run->WatchSocket())) << "the socket outlived the door";
  ASSERT_NO_FATAL_FAILURE(ExpectWatcherGone(0, kDoorEnded));
  // The watcher saw the door's last screen.
  EXPECT_TRUE(LastFramesAgree(*run->console(), run->watcher(0)));
}

INSTANTIATE_TEST_SUITE_P(Ends, WatchedDoorEnd, ::testing::ValuesIn(kDoorEnds),
                         [](const ::testing::TestParamInfo<DoorEnd>& p) { return p.param.name; });

TEST_F(WatchScenario, AKilledDoorLeavesAStaleSocketThatTheNextDoorOnTheNodeReplaces) {
  ASSERT_NO_FATAL_FAILURE(StartAtQuestion());
  attached.push_back(Attach());
  run->Signal(SIGKILL);
  auto status = run->WaitExit();
  ASSERT_TRUE(status && !status->exited && status->signal == SIGKILL) << run->Diagnostics();
  // Nothing of the door ran: its socket stays behind, but the watcher still ends cleanly.
  EXPECT_TRUE(IsSocket(run->WatchSocket()));
  ASSERT_NO_FATAL_FAILURE(ExpectWatcherGone(0, kDoorEnded));
  // Nobody answers on the stale socket.
  int late = run->AttachWatcher();
  ASSERT_NO_FATAL_FAILURE(ExpectWatcherGone(late, "no door is running on node 1", 1));

  std::string path = run->WatchSocket();
  run.reset();
  attached.clear();
  ASSERT_NO_FATAL_FAILURE(StartAtQuestion());
  ASSERT_EQ(run->WatchSocket(), path);
  attached.push_back(Attach());
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kQuestionEnd));
  run->WatcherAlt(0, 'k');
  ASSERT_NO_FATAL_FAILURE(ExpectExit(69));
  EXPECT_FALSE(Exists(path)) << "the socket outlived the door";
}

// ----- who may watch -----------------------------------------------------------------------

TEST_F(WatchScenario, AWatcherOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a watcher as another user";
  constexpr int kNobody = 65534;
  ASSERT_NO_FATAL_FAILURE(StartAtQuestion());
  ASSERT_TRUE(IsSocket(run->WatchSocket()));

  // The directories the door made keep him out already.
  int blocked = run->AttachWatcher({.uid = kNobody});
  ASSERT_NO_FATAL_FAILURE(ExpectWatcherGone(blocked, "not allowed to watch node 1", 1));
  EXPECT_TRUE(run->watcher(blocked).Contains("Permission denied")) << run->Diagnostics();

  // With the way opened on purpose, his watcher trusts no directory of another user's (and
  // the door would refuse him too, as the platform tests show).
  std::string socket = run->WatchSocket();
  std::string korvaneDir = socket.substr(0, socket.rfind('/'));
  std::string runtimeDir = korvaneDir.substr(0, korvaneDir.rfind('/'));
  for (const std::string& d : {node.path(), runtimeDir, korvaneDir}) chmod(d.c_str(), 0711);
  chmod(socket.c_str(), 0666);
  int refused = run->AttachWatcher({.uid = kNobody});
  ASSERT_NO_FATAL_FAILURE(ExpectWatcherGone(
      refused, "not attaching to " + socket + ": " + korvaneDir + " belongs to user root", 1));
  EXPECT_FALSE(run->watcher(refused).Contains("alt-z")) << "the refused watcher saw the console";
  EXPECT_TRUE(run->Running());
  // Open to others, the directory is trusted by nobody, root included.
  int doubting = run->AttachWatcher();
  ASSERT_NO_FATAL_FAILURE(
      ExpectWatcherGone(doubting, korvaneDir + " is open to other users (mode 0711, not 0700)", 1));
  for (const std::string& d : {runtimeDir, korvaneDir}) chmod(d.c_str(), 0700);

  // The door goes on, and its own user still attaches and types.
  int own = Attach();
  attached.push_back(own);
  run->WatcherAlt(own, 'z');
  ASSERT_TRUE(run->WaitUntil([&] { return RowIsHotKeyBar(*run->console()); }))
      << run->Diagnostics();
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kQuestionEnd, Bottom::kHotKeyBar));
  run->WatcherAlt(own, 'k');
  ASSERT_NO_FATAL_FAILURE(ExpectExit(69));
}

// ----- the cost of being watchable ----------------------------------------------------------

TEST_F(WatchScenario, NobodyWatchingTheDoorWakesNoMoreThanWithoutTheWatch) {
  // Two doors at the same question: one publishing its console, which two watchers have
  // visited and left (one detached, one killed), and one that publishes nothing.
  NodeDir otherNode;
  otherNode.record.voicePhone = "222-555-9999";
  otherNode.WriteFiles();
  DoorLaunch plain;
  plain.watchable = false;
  DoorRun other(otherNode, plain);
  ASSERT_EQ(other.StartError(), "");

  ASSERT_NO_FATAL_FAILURE(StartAtQuestion());
  int visit = Attach();
  run->WatcherRaw(visit, std::string(1, kDetachKey));
  ASSERT_NO_FATAL_FAILURE(ExpectWatcherGone(visit, "korvane-watch: detached"));
  int killed = Attach();
  run->WatcherSignal(killed, SIGKILL);
  ASSERT_TRUE(run->WatcherExit(killed));

  ASSERT_TRUE(other.WaitForText(Side::kCaller, kQuestionEnd)) << other.Diagnostics();
  ASSERT_TRUE(other.WaitForText(Side::kConsole, kQuestionEnd)) << other.Diagnostics();
  EXPECT_FALSE(Exists(other.WatchSocket()));
  run->Settle();
  other.Settle();

  Activity watchedBefore = ActivityOf(run->pid()), plainBefore = ActivityOf(other.pid());
  ASSERT_GE(watchedBefore.wakes, 0);
  ASSERT_GE(watchedBefore.cpuNs, 0);
  run->Pump(2s);
  Activity watchedAfter = ActivityOf(run->pid()), plainAfter = ActivityOf(other.pid());
  long long watchedWakes = watchedAfter.wakes - watchedBefore.wakes;
  long long plainWakes = plainAfter.wakes - plainBefore.wakes;
  long long watchedCpu = watchedAfter.cpuNs - watchedBefore.cpuNs;
  long long plainCpu = plainAfter.cpuNs - plainBefore.cpuNs;
  // Both idle through the question: a wake-up per time slice, and next to no processor time.
  EXPECT_LE(watchedWakes, plainWakes + plainWakes / 4 + 10)
      << "the watchable door woke " << watchedWakes << " times, the plain one " << plainWakes;
  EXPECT_LE(watchedCpu, 2 * plainCpu + 20'000'000)
      << "the watchable door used " << watchedCpu / 1000 << " us, the plain one " << plainCpu / 1000
      << " us";
  EXPECT_LT(watchedCpu, 200'000'000) << "the watchable door is busy while nobody watches";
  RecordProperty("wakes_watchable", std::to_string(watchedWakes));
  RecordProperty("wakes_plain", std::to_string(plainWakes));
  RecordProperty("cpu_us_watchable", std::to_string(watchedCpu / 1000));
  RecordProperty("cpu_us_plain", std::to_string(plainCpu / 1000));
  EXPECT_TRUE(run->Running());
  EXPECT_TRUE(other.Running());
}

}  // namespace
}  // namespace e2e
