// The door binary end to end, on each kind of line: every outcome of the screening, the
// number question on the bar, the sysop's hot keys, a lost carrier, the time limit and
// SIGTERM. At every prompt the caller's screen and the sysop's console are compared cell by
// cell, and row 25 of the console is checked for the status line or the hot-key bar.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <vterm.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compare.h"
#include "cp437.h"
#include "door_run.h"
#include "door_texts.h"
#include "node_dir.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

enum class Bottom { kStatusLine, kHotKeyBar };

// Writes text into an expected console row from column col on, in foreground fg on blue.
void Put(std::vector<PcCell>& row, int col, const std::string& text, std::uint8_t fg) {
  for (unsigned char c : text) {
    row[static_cast<std::size_t>(col - 1)] = PcCell{Cp437ToCodePoint(c), fg, 1, false};
    ++col;
  }
}

// The sysop's status line as the framework draws it, in its default colours on blue.
std::vector<PcCell> StatusLine(const std::string& user, int minutes) {
  std::vector<PcCell> row(80, PcCell{U' ', 7, 1, false});
  Put(row, 31, "- KORVANE 1.0.1 -", 7);
  Put(row, 1, " [", 8);
  Put(row, 3, "u", 15);
  Put(row, 4, "ser", 7);
  Put(row, 7, "]", 8);
  Put(row, 53, "[", 8);
  Put(row, 54, "t", 15);
  Put(row, 55, "ime", 7);
  Put(row, 58, "]", 8);
  Put(row, 65, "\xB3", 8);
  Put(row, 67, "a", 15);
  Put(row, 68, "lt", 7);
  Put(row, 70, "-", 8);
  Put(row, 71, "z", 15);
  Put(row, 73, "/", 8);
  Put(row, 75, "h", 15);
  Put(row, 76, "elp", 7);
  Put(row, 9, user, 15);
  Put(row, 60, std::to_string(minutes), 15);
  return row;
}

std::vector<PcCell> HotKeyBar() {
  std::vector<PcCell> row(80, PcCell{U' ', 7, 1, false});
  Put(row, 1, "  alt-c / chat  \xB3  alt-h / hangup  \xB3  alt-k / kick  \xB3  alt-z / return ", 7);
  return row;
}

std::string RowPicture(const std::vector<PcCell>& row) {
  std::string text, fg, bg;
  for (const PcCell& c : row) {
    text += CodePointToUtf8(c.ch);
    fg += "0123456789ABCDEF"[c.fg & 15];
    bg += "0123456789ABCDEF"[c.bg & 15];
  }
  return text + "\n    fg " + fg + "\n    bg " + bg;
}

::testing::AssertionResult RowIs(const VtScreen& screen, int rowNumber,
                                 const std::vector<PcCell>& expected) {
  std::vector<PcCell> actual;
  bool same = true;
  for (int col = 1; col <= 80; ++col) {
    actual.push_back(screen.Cell(rowNumber, col));
    same = same && SameLook(actual.back(), expected[static_cast<std::size_t>(col - 1)]);
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "row " << rowNumber << " is\n    " << RowPicture(actual)
                                       << "\nexpected\n    " << RowPicture(expected);
}

bool RowBlank(const VtScreen& screen, int row) {
  for (int col = 1; col <= screen.cols(); ++col) {
    if (!SameLook(screen.Cell(row, col), PcCell{})) return false;
  }
  return true;
}

// The messages of the activity log, without their date, time and tag.
std::vector<std::string> LogMessages(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto tag = line.find(" KORVAN  ");
    if (line.rfind("> ", 0) == 0 && tag != std::string::npos) out.push_back(line.substr(tag + 9));
  }
  return out;
}

// Every byte of the record outside the given fields (offset, length) is as it was.
::testing::AssertionResult SameOutside(
    const std::string& before, const std::string& after,
    const std::vector<std::pair<std::size_t, std::size_t>>& fields) {
  if (after.size() < kRecordSize) return ::testing::AssertionFailure() << "record too short";
  for (std::size_t i = 0; i < kRecordSize; ++i) {
    bool inField = false;
    for (auto [from, len] : fields) inField = inField || (i >= from && i < from + len);
    if (!inField && before[i] != after[i]) {
      return ::testing::AssertionFailure() << "record byte " << i << " changed";
    }
  }
  return ::testing::AssertionSuccess();
}

std::pair<std::size_t, std::size_t> Span(RecordField f) {
  return {f.offset, f.capacity + 1};
}

std::string LineParamName(const ::testing::TestParamInfo<LineKind>& param) {
  return LineName(param.param);
}

// A door run in a node directory of its own, and what every scenario checks along the way.
class Scenario {
 protected:
  void Start(LineKind lineKind, DoorLaunch launch = {}) {
    line = lineKind;
    node.WriteFiles();
    recordBefore = node.RecordBytes();
    launch.line = line;
    run = std::make_unique<DoorRun>(node, launch);
    ASSERT_EQ(run->StartError(), "");
  }

  void CheckAtEnd() {
    if (!run) return;
    // The status line belongs to the sysop alone.
    EXPECT_EQ(run->caller().Received().find("alt-z"), std::string::npos)
        << "the caller received the sysop's row 25";
    // Whatever a door with a screen writes to standard error lands on the sysop's terminal
    // in the middle of the picture.
    // (A door without a screen of its own writes its console messages there.)
    if (line != LineKind::kStdio && line != LineKind::kBbs) {
      EXPECT_EQ(run->Stderr(), "") << "the door wrote to standard error under its screen";
    }
  }

  // The sysop's hot keys need a sysop keyboard: with the caller on standard input/output only
  // a watcher attached to the door gives one.
  bool SysopPresent() {
    if (!run->console()) run->Pump(300ms);
    return run->console() != nullptr;
  }

  // A prompt, or a screen the door holds for a while: the text shows on the caller's screen
  // and the console, both come to rest, and rows 1 to 24 are the same on both but where an
  // allowance says why not.
  void Checkpoint(const std::string& text, const std::vector<Allowance>& allowed = {},
                  Bottom bottom = Bottom::kStatusLine) {
    ASSERT_TRUE(run->WaitForText(Side::kCaller, text))
        << "\"" << text << "\" never reached the caller\n"
        << run->Diagnostics();
    if (run->console()) {
      ASSERT_TRUE(run->WaitForText(Side::kConsole, text))
          << "\"" << text << "\" never reached the console\n"
          << run->Diagnostics();
    }
    run->Settle();
    EXPECT_TRUE(RowBlank(run->caller(), 25)) << "the caller's row 25 is written\n"
                                             << run->Diagnostics();
    VtScreen* console = run->console();
    if (!console) return;
    EXPECT_TRUE(ScreensMatch(run->caller(), *console, 24, allowed)) << "at \"" << text << "\"";
    // Both cursors wait in the same place.
    EXPECT_EQ(run->caller().CursorRow(), console->CursorRow()) << "at \"" << text << "\"";
    EXPECT_EQ(run->caller().CursorCol(), console->CursorCol()) << "at \"" << text << "\"";
    if (bottom == Bottom::kStatusLine) {
      EXPECT_TRUE(RowIs(*console, 25, StatusLine(node.userName, node.minutesLeft)))
          << "at \"" << text << "\"";
    } else {
      EXPECT_TRUE(RowIs(*console, 25, HotKeyBar())) << "at \"" << text << "\"";
    }
  }

  // The door's last screen, once it has ended: the sysop's terminal has put its prompt below
  // the frame (and a watcher its farewell), scrolling the frame up; row 25 of the frame, the
  // status line, shows by how much.
  void FinalScreens(const std::vector<Allowance>& allowed = {}) {
    VtScreen* console = run->console();
    if (!console) return;
    auto [row, col] = console->FindWrapped("alt-z");
    ASSERT_GT(row, 0) << "the console lost its row 25\n" << run->Diagnostics();
    EXPECT_TRUE(ScreensMatchShifted(run->caller(), *console, 24, 25 - row, allowed))
        << "after the door's end";
  }

  void ExpectExit(int code) {
    auto status = run->WaitExit(20s);
    ASSERT_TRUE(status) << "the door did not end\n" << run->Diagnostics();
    EXPECT_TRUE(status->exited && status->code == code)
        << status->Describe() << ", expected exit code " << code << "\n"
        << run->Diagnostics();
  }

  int QuestionRow() { return run->caller().FindRow(kQuestionEnd); }

  bool BarShowsYes() { return run->caller().Cell(QuestionRow(), 63).bg == 7; }

  void ExpectBar(bool yesSelected) {
    int row = QuestionRow();
    ASSERT_GT(row, 0);
    const VtScreen& caller = run->caller();
    // The question's text is ASCII up to the bar: byte offsets are columns there.
    EXPECT_EQ(caller.RowText(row).substr(61, 12), " Yes  No \u2588")
        << "the bar is not right after the question\n"
        << run->Diagnostics();
    PcCell yes = caller.Cell(row, 63), no = caller.Cell(row, 68);
    if (yesSelected) {
      EXPECT_EQ(int(yes.fg), 0);
      EXPECT_EQ(int(yes.bg), 7);
      EXPECT_EQ(int(no.fg), 8);
      EXPECT_EQ(int(no.bg), 0);
    } else {
      EXPECT_EQ(int(yes.fg), 8);
      EXPECT_EQ(int(yes.bg), 0);
      EXPECT_EQ(int(no.fg), 0);
      if (VtScreen* console = run->console()) {
        EXPECT_EQ(int(console->Cell(row, 68).bg), 7);
      }
    }
  }

  // Reaches the number question: the stored voice number differs from the captured one.
  void StartAtQuestion(LineKind lineKind, DoorLaunch launch = {}) {
    node.record.voicePhone = "222-555-9999";
    ASSERT_NO_FATAL_FAILURE(Start(lineKind, launch));
    ASSERT_NO_FATAL_FAILURE(Checkpoint(kSplash));
    ASSERT_NO_FATAL_FAILURE(Checkpoint(kQuestionEnd));
    ExpectBar(true);
  }

  // The console's message when the carrier goes: on the sysop's screen in its colours, and
  // as plain text on standard error when the door has no screen of its own.
  void ExpectCarrierMessage() {
    const std::string text = "carrier dropped, returning to bbs ...";
    EXPECT_EQ(run->caller().Received().find("arrier"), std::string::npos)
        << "the carrier message went to the caller";
    if (line == LineKind::kStdio) {
      // The plain text follows the console's lines: a message that wrapped there is two.
      std::string plain = run->Stderr();
      std::erase(plain, '\n');
      EXPECT_NE(plain.find(text), std::string::npos) << run->Diagnostics();
    }
    VtScreen* console = run->console();
    if (!console) return;
    auto [row, col] = console->FindWrapped(text);
    ASSERT_GT(row, 0) << run->Diagnostics();
    // The first letter of each word cyan, the rest light cyan, the dots dark grey.
    EXPECT_EQ(int(console->CellAfter(row, col, 0).fg), 3);
    EXPECT_EQ(int(console->CellAfter(row, col, 1).fg), 11);
    EXPECT_EQ(int(console->CellAfter(row, col, 8).fg), 3);
    EXPECT_EQ(int(console->CellAfter(row, col, 34).fg), 8);
  }

  void ExpectRecordUnchanged() {
    EXPECT_TRUE(node.RecordBytes() == recordBefore) << "EXITINFO.BBS changed";
  }

  LineKind line = LineKind::kSerialPty;
  NodeDir node;
  std::string recordBefore;
  std::unique_ptr<DoorRun> run;
};

// ----- every outcome of the screening ---------------------------------------------------------

struct Step {
  std::string text;  // on both screens once the door has got there
  std::string key;   // what the caller then types; empty: the door goes on by itself
};

enum class RecordChange { kNone, kVoiceNumber, kRestricted };

struct Outcome {
  const char* name;
  void (*arrange)(NodeDir&);
  std::vector<Step> steps;
  bool lineDropped;
  RecordChange record;
  std::vector<std::string> log;
};

const std::string kProcessing = "Processing Caller ID for JOHN DOE";
const std::string kLevelRead = "Users Security Level : 20";
const std::string kDropped = "Carrier Dropped on User";
const std::string kEnd = "Normal Program Termination";
const std::string kRestrictedTo = "Security Level Set to : 5";

const std::vector<Outcome>& Outcomes() {
  static const std::vector<Outcome> outcomes = {
      {"Private",
       [](NodeDir& n) { n.captureValue = "P"; },
       {{"Private numbers are not accepted here.", ""}, {kPause, " "}},
       true,
       RecordChange::kNone,
       {kProcessing, "Phone Number is Private or Blocked.", kDropped, kEnd}},
      {"NoCallerId",
       [](NodeDir& n) { n.captureValue = "O"; },
       {{"No caller ID came with your call.", ""}, {kPause, "x"}},
       true,
       RecordChange::kNone,
       {kProcessing, "No CID Number received.", kDropped, kEnd}},
      {"Vip",
       // A VIP passes unchecked: a new number, a listed number and a listed name change nothing.
       [](NodeDir& n) {
         n.vip = {"john DOE"};
         n.record.voicePhone = "222-555-9999";
         n.badNumbers = {"5551234"};
         n.badNames = {"Jdoe"};
       },
       {{kSplash, ""}, {"VIP Access", ""}, {kPause, "\r"}},
       false,
       RecordChange::kNone,
       {kProcessing, kLevelRead, "User has VIP Access", kEnd}},
      {"SameNumber",
       [](NodeDir&) {},
       {{kSplash, ""}, {"Normal Access", ""}, {kPause, " "}},
       false,
       RecordChange::kNone,
       {kProcessing, kLevelRead, "User has Normal Access", kEnd}},
      {"NewNumberConfirmed",
       [](NodeDir& n) { n.record.voicePhone = "222-555-9999"; },
       {{kSplash, ""},
        {kQuestionEnd, "\r"},
        {"Voice Phone Number... 222-555-1234", ""},
        {kPause, " "}},
       false,
       RecordChange::kVoiceNumber,
       {kProcessing, kLevelRead, "User Updated their Voice Number", "User has Normal Access",
        kEnd}},
      {"NewNumberDeclined",
       [](NodeDir& n) { n.record.voicePhone = "222-555-9999"; },
       {{kSplash, ""}, {kQuestionEnd, "n"}, {"Security Level....... 5", ""}, {kPause, " "}},
       false,
       RecordChange::kRestricted,
       {kProcessing, kLevelRead, "User Did Not Update their Phone Number", kRestrictedTo,
        "User has Access Restricted", kEnd}},
      {"BadNumber",
       // Listed with another area code: both are laid out alike before they are compared.
       [](NodeDir& n) {
         n.badNumbers = {"1234567", "3335551234"};
         n.badNames = {"Jdoe"};
       },
       {{kSplash, ""}, {"Your number is not welcome here.", ""}},
       true,
       RecordChange::kNone,
       {kProcessing, kLevelRead, "User has Normal Access", "Phone Number is in BAD Numbers List.",
        kDropped, kEnd}},
      {"BadName",
       [](NodeDir& n) {
         n.badNames = {"nobody", "JDOE"};
       },
       {{kSplash, ""},
        {"That name is not welcome here.", ""},
        {kPause, " "},
        {"Access Restricted", ""},
        {kPause, " "}},
       false,
       RecordChange::kRestricted,
       {kProcessing, kLevelRead, "User has Normal Access", "User Name in BAD Names List",
        kRestrictedTo, "User Has Restricted Access.", kEnd}},
  };
  return outcomes;
}

class ScreeningOutcome : public ::testing::TestWithParam<std::tuple<LineKind, std::size_t>>,
                         protected Scenario {
 protected:
  void TearDown() override { CheckAtEnd(); }
};

TEST_P(ScreeningOutcome, BothScreensAgreeAndTheRunEndsAsItShould) {
  const Outcome& outcome = Outcomes()[std::get<1>(GetParam())];
  outcome.arrange(node);
  ASSERT_NO_FATAL_FAILURE(Start(std::get<0>(GetParam())));
  for (const Step& step : outcome.steps) {
    ASSERT_NO_FATAL_FAILURE(Checkpoint(step.text));
    if (!step.key.empty()) run->CallerTypes(step.key);
  }
  ASSERT_NO_FATAL_FAILURE(ExpectExit(0));
  EXPECT_EQ(run->DroppedWhileRunning(), outcome.lineDropped)
      << (outcome.lineDropped ? "the line was not dropped" : "the line was dropped");

  std::string after = node.RecordBytes();
  switch (outcome.record) {
    case RecordChange::kNone:
      ExpectRecordUnchanged();
      break;
    case RecordChange::kVoiceNumber:
      EXPECT_TRUE(SameOutside(recordBefore, after, {Span(kRecordVoicePhone)}));
      EXPECT_EQ(ParseRecord(after).voicePhone, "222-555-1234");
      break;
    case RecordChange::kRestricted:
      EXPECT_TRUE(
          SameOutside(recordBefore, after, {Span(kRecordComment), {kRecordLevelOffset, 2}}));
      EXPECT_EQ(ParseRecord(after).level, 5);
      EXPECT_EQ(ParseRecord(after).comment, "TANVEX Changed Users Security From 20 to 5");
      break;
  }
  EXPECT_EQ(LogMessages(node.ActivityLog()), outcome.log);
  // Every caller with a number is in the callers log, bad numbers included.
  bool screened = outcome.steps.front().text == kSplash;
  EXPECT_EQ(
      LogMessages(node.Read("CALLERS.LOG")),
      screened ? std::vector<std::string>{"222-555-1234    JOHN DOE"} : std::vector<std::string>{});
}

std::string OutcomeName(const ::testing::TestParamInfo<std::tuple<LineKind, std::size_t>>& p) {
  return std::string(Outcomes()[std::get<1>(p.param)].name) + "_" + LineName(std::get<0>(p.param));
}

INSTANTIATE_TEST_SUITE_P(Lines, ScreeningOutcome,
                         ::testing::Combine(::testing::Values(LineKind::kSerialPty,
                                                              LineKind::kSocket, LineKind::kStdio,
                                                              LineKind::kDoor32Tcp),
                                            ::testing::Range<std::size_t>(0, 8)),
                         OutcomeName);

// ----- prompts, hot keys and the ways a call ends ---------------------------------------------

class DoorScenario : public ::testing::TestWithParam<LineKind>, protected Scenario {
 protected:
  void TearDown() override { CheckAtEnd(); }
  static constexpr const char* kNoSysop =
      "the caller is on the door's standard input/output and no watcher is attached to the "
      "door, so there is no sysop keyboard to press the hot key on";
};

TEST_P(DoorScenario, NumberQuestionAnsweredWithArrowsAndEnter) {
  ASSERT_NO_FATAL_FAILURE(StartAtQuestion(GetParam()));
  auto toggleTo = [&](bool yes) {
    ASSERT_TRUE(run->WaitUntil([&] { return BarShowsYes() == yes; })) << "the bar did not move\n"
                                                                      << run->Diagnostics();
    ASSERT_NO_FATAL_FAILURE(Checkpoint(kQuestionEnd));
    ExpectBar(yes);
  };
  run->CallerKey(VTERM_KEY_RIGHT);
  ASSERT_NO_FATAL_FAILURE(toggleTo(false));
  run->CallerKey(VTERM_KEY_LEFT);
  ASSERT_NO_FATAL_FAILURE(toggleTo(true));
  run->CallerTypes(" ");
  ASSERT_NO_FATAL_FAILURE(toggleTo(false));
  if (SysopPresent()) {
    // The sysop's cursor keys move the same bar.
    run->SysopKey(VTERM_KEY_LEFT);
    ASSERT_NO_FATAL_FAILURE(toggleTo(true));
    run->SysopKey(VTERM_KEY_RIGHT);
    ASSERT_NO_FATAL_FAILURE(toggleTo(false));
  }
  // Up, down and other letters leave the answer alone.
  run->CallerKey(VTERM_KEY_UP);
  run->CallerTypes("q");
  run->Settle();
  ExpectBar(false);
  run->CallerTypes("\r");
  ASSERT_NO_FATAL_FAILURE(Checkpoint("Access Restricted"));
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kPause));
  run->CallerTypes(" ");
  ASSERT_NO_FATAL_FAILURE(ExpectExit(0));
  EXPECT_EQ(ParseRecord(node.RecordBytes()).level, 5);
  EXPECT_EQ(ParseRecord(node.RecordBytes()).voicePhone, "222-555-9999");
}

TEST_P(DoorScenario, CarrierLostAtTheQuestion) {
  ASSERT_NO_FATAL_FAILURE(StartAtQuestion(GetParam()));
  run->CallerHangsUp();
  ASSERT_NO_FATAL_FAILURE(ExpectExit(10));
  ExpectCarrierMessage();
  ExpectRecordUnchanged();
  auto log = LogMessages(node.ActivityLog());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), kLevelRead) << "the run went on after the carrier was lost";
}

TEST_P(DoorScenario, CarrierLostAtAPause) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam()));
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kInfoTitle));
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kPause));
  run->CallerHangsUp();
  ASSERT_NO_FATAL_FAILURE(ExpectExit(10));
  ExpectCarrierMessage();
  ExpectRecordUnchanged();
  auto log = LogMessages(node.ActivityLog());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "User has Normal Access");
}

TEST_P(DoorScenario, ChatFromBothSidesThenBackAtTheSamePrompt) {
  ASSERT_NO_FATAL_FAILURE(StartAtQuestion(GetParam()));
  if (!SysopPresent()) GTEST_SKIP() << kNoSysop;
  run->SysopAlt('c');
  ASSERT_NO_FATAL_FAILURE(Checkpoint("[chat mode initiated]"));
  run->CallerTypes("hi there");
  ASSERT_NO_FATAL_FAILURE(Checkpoint("hi there"));
  run->SysopTypes(" sysop");
  ASSERT_NO_FATAL_FAILURE(Checkpoint("hi there sysop"));
  // A DOS terminal's Backspace (Ctrl-H) from the caller rubs out on both screens.
  run->CallerRaw("\b\b");
  run->CallerTypes("!\r");
  ASSERT_NO_FATAL_FAILURE(Checkpoint("hi there sys!"));
  // The sysop's Backspace key (DEL from his terminal, 08h from a PC keyboard) rubs out too.
  run->SysopTypes("okx");
  ASSERT_TRUE(run->WaitForText(Side::kCaller, "okx")) << run->Diagnostics();
  run->SysopKey(VTERM_KEY_BACKSPACE);
  run->SysopTypes("!");
  ASSERT_NO_FATAL_FAILURE(Checkpoint("ok!"));
  VtScreen& caller = run->caller();
  int row = caller.FindRow("hi there sys!");
  // The caller's keys in light grey, the sysop's in white.
  EXPECT_EQ(int(caller.Cell(row, 1).fg), 7);
  EXPECT_EQ(int(caller.Cell(row, 10).fg), 15);
  EXPECT_EQ(int(caller.Cell(row + 1, 1).fg), 15);

  run->SysopAlt('c');
  ASSERT_TRUE(run->WaitForText(Side::kCaller, "[chat mode terminated]")) << run->Diagnostics();
  run->Settle();
  int endRow = caller.FindRow("[chat mode terminated]");
  // The closing Alt-C comes back from the chat's key read as a NUL, which is echoed: the
  // console puts it in a cell of its own, the caller's terminal ignores it.
  ASSERT_NO_FATAL_FAILURE(Checkpoint(
      "[chat mode terminated]",
      {{endRow, 1, 80, Allowance::Kind::kAnything,
        "the NUL echoed for the closing Alt-C fills a cell on the console and moves the rest "
        "of the row one column right; the caller's terminal ignores NUL"}}));
  VtScreen& console = *run->console();
  int cRow = console.FindRow("[chat mode terminated]");
  ASSERT_EQ(cRow, endRow);
  int callerCol = static_cast<int>(caller.RowText(endRow).find("[chat")) + 1;
  for (int col = callerCol; col < callerCol + 22; ++col) {
    EXPECT_TRUE(SameLook(caller.Cell(endRow, col), console.Cell(endRow, col + 1)))
        << "column " << col;
  }

  // The question still waits, with Yes still selected.
  run->CallerTypes("\r");
  ASSERT_NO_FATAL_FAILURE(Checkpoint("Voice Phone Number... 222-555-1234"));
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kPause));
  run->CallerTypes(" ");
  ASSERT_NO_FATAL_FAILURE(ExpectExit(0));
  EXPECT_EQ(ParseRecord(node.RecordBytes()).voicePhone, "222-555-1234");
}

TEST_P(DoorScenario, AltHHangsUp) {
  ASSERT_NO_FATAL_FAILURE(StartAtQuestion(GetParam()));
  if (!SysopPresent()) GTEST_SKIP() << kNoSysop;
  run->SysopAlt('h');
  ASSERT_NO_FATAL_FAILURE(ExpectExit(0));
  EXPECT_TRUE(run->DroppedWhileRunning()) << "the line was not dropped before the end";
  EXPECT_EQ(run->caller().Received().find("+++"), std::string::npos)
      << "the modem was sent to command mode though the line was already down";
  ExpectRecordUnchanged();
  auto log = LogMessages(node.ActivityLog());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), kLevelRead);
}

TEST_P(DoorScenario, AltKReturnsTheCallerToTheBbs) {
  ASSERT_NO_FATAL_FAILURE(StartAtQuestion(GetParam()));
  if (!SysopPresent()) GTEST_SKIP() << kNoSysop;
  run->SysopAlt('k');
  ASSERT_TRUE(run->WaitForText(Side::kCaller, "% returning to bbs %")) << run->Diagnostics();
  ASSERT_NO_FATAL_FAILURE(ExpectExit(69));
  EXPECT_FALSE(run->DroppedWhileRunning()) << "the caller's line was dropped";
  if (line == LineKind::kSocket || line == LineKind::kDoor32Tcp) {
    EXPECT_FALSE(run->LineDropped());
  }
  VtScreen& caller = run->caller();
  auto [row, col] = caller.FindWrapped("% returning to bbs %");
  EXPECT_EQ(int(caller.CellAfter(row, col, 0).fg), 8);
  EXPECT_EQ(int(caller.CellAfter(row, col, 2).fg), 7);
  EXPECT_EQ(int(caller.CellAfter(row, col, 19).fg), 8);
  FinalScreens();
  ExpectRecordUnchanged();
}

TEST_P(DoorScenario, AltZTogglesRow25WhileThePauseWaits) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam()));
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kInfoTitle));
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kPause));
  if (!SysopPresent()) GTEST_SKIP() << kNoSysop;
  std::size_t sent = run->caller().Received().size();
  run->SysopAlt('z');
  ASSERT_TRUE(run->WaitForText(Side::kConsole, kHotKeyBarText)) << run->Diagnostics();
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kPause, {}, Bottom::kHotKeyBar));
  run->SysopAlt('z');
  ASSERT_TRUE(run->WaitUntil([&] { return run->console()->FindRow("alt-z / help") == 25; }))
      << run->Diagnostics();
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kPause, {}, Bottom::kStatusLine));
  EXPECT_EQ(run->caller().Received().size(), sent) << "the caller was sent something";
  // The pause still waits for its key.
  EXPECT_TRUE(run->Running());
  run->CallerTypes(" ");
  ASSERT_NO_FATAL_FAILURE(ExpectExit(0));
  EXPECT_EQ(LogMessages(node.ActivityLog()).back(), kEnd);
}

TEST_P(DoorScenario, TimeUpWithAOneMinuteLimit) {
  node.minutesLeft = 1;
  DoorLaunch launch;
  launch.movableClock = true;
  ASSERT_NO_FATAL_FAILURE(StartAtQuestion(GetParam(), launch));
  // Half a minute on, the caller still has the minute.
  run->AdvanceClock(30s);
  run->Pump(300ms);
  ASSERT_TRUE(run->Running()) << run->Diagnostics();
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kQuestionEnd));
  int bells = run->caller().Bells();
  int consoleBells = run->console() ? run->console()->Bells() : 0;
  run->AdvanceClock(31s);
  const std::string timeUp = "Sorry, time's up!  Returning to BBS ...";
  ASSERT_TRUE(run->WaitForText(Side::kCaller, timeUp)) << run->Diagnostics();
  ASSERT_NO_FATAL_FAILURE(ExpectExit(0));
  EXPECT_GT(run->caller().Bells(), bells) << "no bell after the time-up text";
  if (run->console()) {
    EXPECT_GT(run->console()->Bells(), consoleBells) << "the console did not ring";
  }
  EXPECT_FALSE(run->DroppedWhileRunning()) << "the caller's line was dropped";
  VtScreen& caller = run->caller();
  auto [row, col] = caller.FindWrapped(timeUp);
  EXPECT_EQ(int(caller.CellAfter(row, col, 0).fg), 7);
  EXPECT_EQ(int(caller.CellAfter(row, col, 1).fg), 15);
  EXPECT_EQ(int(caller.CellAfter(row, col, 19).fg), 7);
  FinalScreens();
  ExpectRecordUnchanged();
}

TEST_P(DoorScenario, SigtermWhileWaiting) {
  ASSERT_NO_FATAL_FAILURE(StartAtQuestion(GetParam()));
  run->Signal(SIGTERM);
  ASSERT_NO_FATAL_FAILURE(ExpectExit(255));
  if (line == LineKind::kStdio) {
    EXPECT_NE(run->Stderr().find("^C"), std::string::npos) << run->Diagnostics();
  } else {
    EXPECT_TRUE(run->console()->Contains("^C")) << run->Diagnostics();
  }
  EXPECT_FALSE(run->DroppedWhileRunning()) << "the caller's line was dropped";
  ExpectRecordUnchanged();
}

INSTANTIATE_TEST_SUITE_P(Lines, DoorScenario,
                         ::testing::Values(LineKind::kSerialPty, LineKind::kSocket,
                                           LineKind::kStdio, LineKind::kDoor32Tcp),
                         LineParamName);

// ----- DOOR32.SYS: the caller's socket is the BBS's -------------------------------------------

// The BBS accepted the call, named its socket in DOOR32.SYS and waits for the door; the call
// is still the BBS's afterwards.
class Door32Socket : public ::testing::Test, protected Scenario {
 protected:
  void TearDown() override { CheckAtEnd(); }

  // The socket's file status flags are those the BBS gave it: the door shares the open file
  // with the BBS, so whatever it changed and left shows here.
  void ExpectFlagsAsTheBbsGaveThem() {
    ASSERT_GE(run->BbsSocket(), 0);
    EXPECT_EQ(fcntl(run->BbsSocket(), F_GETFL), run->BbsSocketFlags())
        << "the door left the BBS's socket with other flags";
  }

  // What the BBS reads from its socket within bound; eof set when the caller's side is gone.
  std::string BbsReads(Ms bound, bool* eof) {
    std::string got;
    *eof = false;
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{run->BbsSocket(), POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[256];
      ssize_t n = recv(run->BbsSocket(), buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) {
        *eof = true;
        break;
      }
      if (n > 0) {
        got.append(buf, static_cast<std::size_t>(n));
        break;
      }
    }
    return got;
  }
};

TEST_F(Door32Socket, AfterANormalEndTheBbsGoesOnWithTheCall) {
  ASSERT_NO_FATAL_FAILURE(StartAtQuestion(LineKind::kDoor32Tcp));
  run->CallerTypes("\r");
  ASSERT_NO_FATAL_FAILURE(Checkpoint("Voice Phone Number... 222-555-1234"));
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kPause));
  run->CallerTypes(" ");
  ASSERT_NO_FATAL_FAILURE(ExpectExit(0));
  EXPECT_EQ(ParseRecord(node.RecordBytes()).voicePhone, "222-555-1234");
  EXPECT_EQ(LogMessages(node.ActivityLog()),
            (std::vector<std::string>{kProcessing, kLevelRead, "User Updated their Voice Number",
                                      "User has Normal Access", kEnd}));
  EXPECT_FALSE(run->LineDropped()) << "the door ended the BBS's call";
  ExpectFlagsAsTheBbsGaveThem();

  // The BBS talks to its caller again, both ways.
  ASSERT_TRUE(harness::WriteAll(run->BbsSocket(), "\r\nBack at the BBS main menu\r\n"));
  EXPECT_TRUE(run->WaitForText(Side::kCaller, "Back at the BBS main menu")) << run->Diagnostics();
  run->CallerTypes("g");
  bool eof = false;
  EXPECT_EQ(BbsReads(Ms(3000), &eof), "g");
  EXPECT_FALSE(eof);
}

// The line carries telnet: a byte FFh in the door's text (the caller's location here) goes out
// doubled and reaches the caller's screen as one character, where the console shows it.
TEST_F(Door32Socket, FfhInTheTextArrivesAsOneCharacter) {
  node.record.location =
      "Spring\xFF"
      "field";
  ASSERT_NO_FATAL_FAILURE(Start(LineKind::kDoor32Tcp));
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kInfoTitle));
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kPause));
  EXPECT_NE(run->caller().Received().find(node.record.location), std::string::npos)
      << run->Diagnostics();
  run->CallerTypes("\r");
  ASSERT_NO_FATAL_FAILURE(ExpectExit(0));
  ExpectRecordUnchanged();
}

TEST_F(Door32Socket, AHangUpIsALostCarrierAndTheBbsKeepsItsSocket) {
  ASSERT_NO_FATAL_FAILURE(StartAtQuestion(LineKind::kDoor32Tcp));
  run->CallerHangsUp();
  ASSERT_NO_FATAL_FAILURE(ExpectExit(10));
  ExpectCarrierMessage();
  ExpectRecordUnchanged();
  auto log = LogMessages(node.ActivityLog());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), kLevelRead) << "the run went on after the carrier was lost";
  ExpectFlagsAsTheBbsGaveThem();
  // The BBS's socket is still its own, and tells it the caller has gone.
  bool eof = false;
  BbsReads(Ms(3000), &eof);
  EXPECT_TRUE(eof);
}

// ----- the caller as each BBS of today hands him over ------------------------------------------

using Way = BbsHandover::Way;

struct BbsCase {
  const char* name;
  BbsHandover bbs;
  bool callerUtf8 = false;
};

BbsHandover Handover(Way way, int kind, std::string handle, std::string software) {
  BbsHandover b;
  b.way = way;
  b.door32Kind = kind;
  b.door32Handle = std::move(handle);
  b.software = std::move(software);
  return b;
}

BbsCase Talisman() {
  BbsCase c{"Talisman_PtyRelaySocketStillOpen",
            Handover(Way::kStdioPty, 0, "", "Talisman v0.51-dev")};
  c.bbs.socketAlsoOpen = true;
  return c;
}

BbsCase WwivRawSocket() {
  BbsCase c{"Wwiv_RawTelnetSocket", Handover(Way::kTcpDescriptor, 0, "", "WWIV 5.9.0.3990")};
  c.bbs.callerTelnet = true;
  return c;
}

BbsCase Bbsdev(const char* name, Way way, const char* channel, const char* charset, bool utf8,
               bool byVariable) {
  BbsCase c{name, Handover(way, 0, "", "ENiGMA 0.6.0")};
  c.bbs.bbsdevChannel = channel;
  c.bbs.charset = charset;
  c.bbs.bbsdevByVariable = byVariable;
  c.callerUtf8 = utf8;
  return c;
}

// Each row of what today's Linux BBSes write and pass: DOOR32.SYS as the BBS writes it, its
// descriptor, port or stdio as the BBS passes it, no FOSSIL_COM1 and no wrapper.
const BbsCase kBbsCases[] = {
    {"Synchronet_StdioDoor", Handover(Way::kStdioPty, 0, "-1", "Synchronet 3.20a")},
    {"Synchronet_SocketDoor", Handover(Way::kTcpDescriptor, 2, "", "Synchronet 3.20a")},
    {"Enigma_Stdio", Handover(Way::kStdioPty, 2, "-1", "ENiGMA 0.0.13-beta")},
    {"Enigma_StdioNewer", Handover(Way::kStdioPty, 0, "0", "ENiGMA 0.5.0")},
    {"Enigma_SocketDoorConnects", Handover(Way::kConnect, 2, "-1", "ENiGMA 0.5.0")},
    {"Wwiv_PtyRelay", Handover(Way::kStdioPty, 0, "9", "WWIV 5.9.0.3990")},
    WwivRawSocket(),
    {"Wwiv_PortToConnectTo", Handover(Way::kConnect, 0, "9", "WWIV 5.9.0.3990")},
    Talisman(),
    {"Mystic_Unix", Handover(Way::kStdioPty, 2, "0", "Mystic 1.12 A48")},
    {"Mbse_ComPortNumber", Handover(Way::kStdioPty, 1, "1", "MBSE BBS v1.0.8")},
    Bbsdev("Bbsdev_SocketCp437", Way::kTcpDescriptor, "socket", "IBM437", false, false),
    Bbsdev("Bbsdev_StdioUtf8", Way::kStdioPty, "stdio", "UTF-8", true, true),
    Bbsdev("Bbsdev_SocketUtf8", Way::kTcpDescriptor, "socket", "UTF-8", true, false),
};

class BbsOfToday : public ::testing::TestWithParam<BbsCase>, protected Scenario {
 protected:
  void TearDown() override { CheckAtEnd(); }
  DoorLaunch Launch() const {
    DoorLaunch launch;
    launch.bbs = GetParam().bbs;
    launch.callerUtf8 = GetParam().callerUtf8;
    return launch;
  }
};

// The caller gets his screens (the boxes right in his character set), answers the number
// question with the arrow keys and Enter, has no hot key of the sysop's, and hangs up.
TEST_P(BbsOfToday, TheCallerAnswersWithTheArrowKeysAndHangsUp) {
  if (!GetParam().bbs.bbsdevChannel.empty()) {
    // BBSDEV.DRP has no real name and, without a log-off time, no limit.
    node.userName = "";
    node.minutesLeft = 32767;
  }
  ASSERT_NO_FATAL_FAILURE(StartAtQuestion(LineKind::kBbs, Launch()));
  // The splash box's corner and the question's bar reach the caller as the glyphs they are.
  EXPECT_GT(run->caller().FindRow("\u250C"), 0) << run->Diagnostics();
  // Alt-H from the caller's keyboard is no hang-up: the caller has no sysop's keys.
  run->CallerRaw("\x1bh");
  run->Pump(700ms);
  ASSERT_TRUE(run->Running()) << run->Diagnostics();
  EXPECT_FALSE(run->LineDropped());
  run->CallerKey(VTERM_KEY_RIGHT);
  ASSERT_TRUE(run->WaitUntil([&] { return !BarShowsYes(); })) << run->Diagnostics();
  run->CallerKey(VTERM_KEY_LEFT);
  ASSERT_TRUE(run->WaitUntil([&] { return BarShowsYes(); })) << run->Diagnostics();
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kQuestionEnd));
  run->CallerKey(VTERM_KEY_ENTER);
  ASSERT_NO_FATAL_FAILURE(Checkpoint("Voice Phone Number... 222-555-1234"));
  ASSERT_NO_FATAL_FAILURE(Checkpoint(kPause));
  EXPECT_EQ(ParseRecord(node.RecordBytes()).voicePhone, "222-555-1234");
  run->CallerHangsUp();
  ASSERT_NO_FATAL_FAILURE(ExpectExit(10));
  EXPECT_EQ(run->caller().Received().find("alt-h"), std::string::npos)
      << "the caller got the sysop's hot-key bar";
}

INSTANTIATE_TEST_SUITE_P(Bbs, BbsOfToday, ::testing::ValuesIn(kBbsCases),
                         [](const ::testing::TestParamInfo<BbsCase>& p) { return p.param.name; });

}  // namespace
}  // namespace e2e
