/*
 * Runs the whole screening door against a node built from real files and a recording serial
 * driver, then checks what the run leaves behind: logs, user record, result file, screens, DTR
 * drops, delays and exit code. Cases sit in two tables, kOutcomes for screenings that run their
 * course and kFailures for runs cut short, and table-driven tests loop over them with a fresh node
 * per case. Order matters: reset the shared globals and install the driver, write the node's
 * files, read the record as it stands, schedule the caller's keys, then run, since the run does
 * not return until it is over.
 */
#include "screening/run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>

#include "platform/atomic_file.h"
#include "platform/halt.h"
#include "platform/keyboard.h"
#include "recording_driver.h"
#include "reset.h"
#include "screening_node.h"

namespace {

// What the caller can be shown, in the order a run may show it.
const char* const kSplash = "Caller ID Number:";
// The splash and this screen are recognised by words of their own text, the others by the marker
// of their file.
const char* const kUserInfo = "User Information Screen";
// ScreensSent can report just the texts listed here, so a screen left out of this list could be
// sent without a test noticing.
const std::vector<std::string>& Universe() {
  static const std::vector<std::string> all = {
      kSplash,
      ScreenMarker("PRIVATE.ANS"),
      ScreenMarker("NOCID.ANS"),
      ScreenMarker("CIDNOTOK.ANS"),
      ScreenMarker("BADNUMB.ANS"),
      ScreenMarker("BADNAME.ANS"),
      kUserInfo,
  };
  return all;
}

// The screens the caller was sent, in the order of their first appearance.
std::vector<std::string> ScreensSent(const std::string& sent) {
  // The offset comes first in the pair, so that the plain sort below orders the screens by where
  // they appear.
  std::vector<std::pair<std::size_t, std::string>> found;
  for (const std::string& s : Universe()) {
    // The first match is enough: a screen sent twice is reported once.
    std::size_t at = sent.find(s);
    if (at != std::string::npos) found.emplace_back(at, s);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

// True when each text appears on the console at some wait, in this order.
bool ConsoleShowedInOrder(const std::vector<std::string>& texts) {
  // Never goes back, which is what enforces the order. It also does not move on after a match, so
  // two texts may be found on the same snapshot.
  std::size_t shot = 0;
  for (const std::string& t : texts) {
    while (shot < gSnapshots.size() && !gSnapshots[shot].Shows(t)) ++shot;
    // The snapshots ran out before this text was seen. An empty list of texts never gets here and
    // counts as shown.
    if (shot == gSnapshots.size()) return false;
  }
  return true;
}

// Counts the driver calls that lower DTR: function 06h with AL zero. Calls that raise it have
// another AL and are left out.
int DtrDrops() {
  int n = 0;
  for (const RecordedCall& c : gRecorder.calls)
    if (c.ah == 0x06 && c.al == 0) ++n;
  return n;
}

// The framework calls SetUp once per test. A test that loops over cases therefore has to reset
// again for each of them, and the table-driven ones build their own node instead of using this
// one.
class ScreeningRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    InstallRecordingDriver();
    RecordConsoleSnapshots();
  }
  // The full-disk test swaps this global for a failing function; without putting the real write
  // back, later tests in the same process would fail at their record writes.
  void TearDown() override { plat::gReplaceWrite = ::write; }
  ScreeningNode node;
};

using Image = std::string;

// One way a screening can end, with all that is compared after it. The expected values build on
// the node's defaults: caller JOHN DOE, level 20, captured number 222-555-1234.
struct Outcome {
  // Also the key into the table of exit codes and result names, so a renamed case must be renamed
  // there too.
  const char* name;
  // Runs before the node's files are written, so it just changes the values that go into them.
  std::function<void(ScreeningNode&)> setup;
  std::vector<std::string> keys;  // the caller's answers, one per wait
  std::vector<std::string> activity;
  // When this is empty, the callers log must not even have been created.
  std::vector<std::string> callers;
  // Gets the whole record as it was before the run; comparing whole images also catches a change
  // to a field the case does not mention.
  std::function<Image(Image)> record;  // the expected record from the one written
  std::vector<std::string> screens;
  bool dropped;
  // Delays of 1 ms are filtered out before the comparison, so they are not listed here.
  std::vector<unsigned> waits;  // the run's own delays, in order
};

// For outcomes that must leave the record alone, byte for byte.
Image Unchanged(Image i) {
  return i;
}
// A restriction touches two fields, the level and a comment that tells the old and new level.
Image Restricted(Image i) {
  i = PutRecordText(i, exitinfo::kComment, "TANVEX Changed Users Security From 20 to 5");
  return PutRecordWord(i, exitinfo::kLevel, 5);
}
// The captured form is what gets stored: a record with "(222) 555-1234" ends up with
// "222-555-1234".
Image NewVoice(Image i) {
  return PutRecordText(i, exitinfo::kVoicePhone, "222-555-1234");
}

// Log messages that several cases share.
const std::string kStart = "Processing Caller ID for JOHN DOE";
const std::string kLevel = "Users Security Level : 20";
const std::string kSetTo = "Security Level Set to : 5";
const std::string kDropped = "Carrier Dropped on User";
const std::string kEnd = "Normal Program Termination";
const std::string kCaller = "222-555-1234    JOHN DOE";

// The waits follow the screens: 2000 opens each case that shows the splash, 2500 closes each one
// that drops the carrier, 1000 closes each one that reaches the user information, and 5000 goes
// with the bad-name screen.
const Outcome kOutcomes[] = {
    {"private",
     [](ScreeningNode& n) { n.captureValue = "P"; },
     {" "},
     {kStart, "Phone Number is Private or Blocked.", kDropped, kEnd},
     {},
     Unchanged,
     {ScreenMarker("PRIVATE.ANS")},
     true,
     {2500}},
    {"no caller id",
     [](ScreeningNode& n) { n.captureValue = ""; },
     {" "},
     {kStart, "No CID Number received.", kDropped, kEnd},
     {},
     Unchanged,
     {ScreenMarker("NOCID.ANS")},
     true,
     {1000, 2500}},
    {"vip, whose number differs and is bad and whose name is bad",
     [](ScreeningNode& n) {
       // The caller is the second entry, so the search has to go past the first. The three
       // settings below would each stop or question an ordinary caller; a VIP gets no question, no
       // screen and no change to the record.
       n.vip = {"Mary Major", "JOHN DOE"};
       n.user.voicePhone = "(222) 555-0000";
       n.badNumbers = {"5551234"};
       n.badNames = {"john doe"};
     },
     {" "},
     {kStart, kLevel, "User has VIP Access", kEnd},
     {kCaller},
     Unchanged,
     {kSplash, kUserInfo},
     false,
     {2000, 1000}},
    {"number equals the stored one",
     [](ScreeningNode&) {},
     {" "},
     {kStart, kLevel, "User has Normal Access", kEnd},
     {kCaller},
     Unchanged,
     {kSplash, kUserInfo},
     false,
     {2000, 1000}},
    {"number differs, caller confirms",
     [](ScreeningNode& n) { n.user.voicePhone = "(222) 555-1234"; },
     {"Y", " "},
     {kStart, kLevel, "User Updated their Voice Number", "User has Normal Access", kEnd},
     {kCaller},
     NewVoice,
     {kSplash, ScreenMarker("CIDNOTOK.ANS"), kUserInfo},
     false,
     {2000, 1000}},
    {"number differs, caller confirms the data number",
     [](ScreeningNode& n) {
       // With DATA the data number is compared and updated, and the voice number stays as it was.
       // Enter alone counts as yes.
       n.lines.phoneSelector = "DATA";
       n.user.dataPhone = "222-555-0000";
     },
     {"\r", " "},
     {kStart, kLevel, "User Updated their Data Number", "User has Normal Access", kEnd},
     {kCaller},
     [](Image i) { return PutRecordText(i, exitinfo::kDataPhone, "222-555-1234"); },
     {kSplash, ScreenMarker("CIDNOTOK.ANS"), kUserInfo},
     false,
     {2000, 1000}},
    {"no stored number selected, caller confirms",
     [](ScreeningNode& n) { n.lines.phoneSelector = "BOTH"; },
     {"y", " "},
     {kStart, kLevel, "User has Normal Access", kEnd},
     {kCaller},
     Unchanged,
     {kSplash, ScreenMarker("CIDNOTOK.ANS"), kUserInfo},
     false,
     {2000, 1000}},
    {"number differs, caller declines",
     [](ScreeningNode& n) { n.user.voicePhone = "222-555-0000"; },
     {"N", " "},
     {kStart, kLevel, "User Did Not Update their Phone Number", kSetTo,
      "User has Access Restricted", kEnd},
     {kCaller},
     Restricted,
     {kSplash, ScreenMarker("CIDNOTOK.ANS"), kUserInfo},
     false,
     {2000, 1000}},
    {"bad number",
     [](ScreeningNode& n) {
       // The first entry must not match. The second has area code 333 while the caller's is 222,
       // so the match rests on the last seven digits, 5551234.
       n.badNumbers = {"0000000", "3335551234"};
     },
     {},
     {kStart, kLevel, "User has Normal Access", "Phone Number is in BAD Numbers List.", kDropped,
      kEnd},
     {kCaller},
     Unchanged,
     {kSplash, ScreenMarker("BADNUMB.ANS")},
     true,
     {2000, 2000, 2500}},
    {"bad number and bad name: only the number counts",
     [](ScreeningNode& n) {
       // Both lists match, but the number is checked first and drops the carrier, so the name is
       // neither logged nor answered with a restriction, and the record keeps its level.
       n.badNumbers = {"5551234"};
       n.badNames = {"John Doe"};
     },
     {},
     {kStart, kLevel, "User has Normal Access", "Phone Number is in BAD Numbers List.", kDropped,
      kEnd},
     {kCaller},
     Unchanged,
     {kSplash, ScreenMarker("BADNUMB.ANS")},
     true,
     {2000, 2000, 2500}},
    {"bad number after a confirmed new number",
     [](ScreeningNode& n) {
       // The stored number lacks the area code, so the question is asked. The confirmed number is
       // written before the bad-number check, and the drop that follows does not take it back.
       n.user.voicePhone = "555-1234";
       n.badNumbers = {"5551234"};
     },
     {"Y"},
     {kStart, kLevel, "User Updated their Voice Number", "User has Normal Access",
      "Phone Number is in BAD Numbers List.", kDropped, kEnd},
     {kCaller},
     NewVoice,
     {kSplash, ScreenMarker("CIDNOTOK.ANS"), ScreenMarker("BADNUMB.ANS")},
     true,
     {2000, 2000, 2500}},
    {"bad name",
     [](ScreeningNode& n) {
       // The caller needs two keys: one for the pause after the bad-name screen and one for the
       // user information. Normal access is logged before the name is checked, so both messages
       // appear.
       n.badNames = {"nobody", "JOHN DOE"};
     },
     {" ", " "},
     {kStart, kLevel, "User has Normal Access", "User Name in BAD Names List", kSetTo,
      "User Has Restricted Access.", kEnd},
     {kCaller},
     Restricted,
     {kSplash, ScreenMarker("BADNAME.ANS"), kUserInfo},
     false,
     {2000, 5000, 1000}},
    {"bad handle after a declined number: restricted twice",
     [](ScreeningNode& n) {
       // An empty stored number differs from the captured one, so the question comes up; "N"
       // restricts the caller and the bad handle restricts again. The log shows the level set
       // twice, yet the record's comment still reads from 20 to 5, not from 5 to 5.
       n.user.voicePhone = "";
       n.badNames = {"jd"};
     },
     {"N", " ", " "},
     {kStart, kLevel, "User Did Not Update their Phone Number", kSetTo,
      "User has Access Restricted", "User Name in BAD Names List", kSetTo,
      "User Has Restricted Access.", kEnd},
     {kCaller},
     Restricted,
     {kSplash, ScreenMarker("CIDNOTOK.ANS"), ScreenMarker("BADNAME.ANS"), kUserInfo},
     false,
     {2000, 5000, 1000}},
};

// Compares the full trace of each run, so an extra log line, screen, delay or hang-up fails as
// surely as a missing one.
TEST_F(ScreeningRunTest, EveryOutcome) {
  for (const Outcome& o : kOutcomes) {
    SCOPED_TRACE(o.name);
    // Repeated for each case, or the calls, snapshots and delays of the case before would count in
    // this one's checks.
    ResetAll();
    InstallRecordingDriver();
    RecordConsoleSnapshots();
    ScreeningNode n;
    o.setup(n);
    n.WriteAll();
    // Read after the files are written and before the run, as the base from which the expected
    // record is made.
    const Image before = n.Record();
    ScheduleCallerKeys(o.keys);

    EXPECT_EQ(RunScreeningDoor(), 0);

    std::string activity = n.ActivityLog();
    EXPECT_EQ(LogMessages(activity), o.activity);
    // The last entry leaves an empty line behind it.
    EXPECT_EQ(activity.substr(activity.size() - 4), "\r\n\r\n");
    EXPECT_EQ(LogMessages(n.CallersLog()), o.callers);
    EXPECT_EQ(n.node.Exists("LOGS/CALLERS.LOG"), !o.callers.empty());
    EXPECT_EQ(n.Record(), o.record(before));
    // The caller's line and the local console are checked apart, since the sysop must see the same
    // screens in the same order.
    EXPECT_EQ(ScreensSent(gRecorder.sent), o.screens);
    EXPECT_TRUE(ConsoleShowedInOrder(o.screens));
    EXPECT_EQ(DtrDrops(), o.dropped ? 1 : 0);
    std::vector<unsigned> waits;
    for (unsigned ms : gDelays)
      if (ms > 1) waits.push_back(ms);  // not the retrying opens' 1 ms
    EXPECT_EQ(waits, o.waits);
    // Every answer was used, and the door waited for nothing more.
    EXPECT_TRUE(gRecorder.arrivals.empty());
    // Keys that arrived but were never read would remain here.
    EXPECT_TRUE(gRecorder.incoming.empty());
    // The run ends with a cleared screen.
    EXPECT_EQ(gRecorder.sent.substr(gRecorder.sent.size() - 7), "\x1B[2J\x1B[H");
  }
}

// Each outcome reaches the BBS: the result file beside the drop file names it with the levels,
// and the sysop's exit code for it is the door's.
TEST_F(ScreeningRunTest, EveryOutcomeEndsWithItsExitCodeAndResult) {
  // Keyed by the names in kOutcomes. Several cases share a result: a confirmed number still counts
  // as passed, and both ways to be restricted give 12.
  const std::map<std::string, std::pair<std::string, int>> told = {
      {"private", {"private", 14}},
      {"no caller id", {"nocid", 15}},
      {"vip, whose number differs and is bad and whose name is bad", {"vip", 11}},
      {"number equals the stored one", {"passed", 10}},
      {"number differs, caller confirms", {"passed", 10}},
      {"number differs, caller confirms the data number", {"passed", 10}},
      {"no stored number selected, caller confirms", {"passed", 10}},
      {"number differs, caller declines", {"restricted", 12}},
      {"bad number", {"badnumber", 16}},
      {"bad number and bad name: only the number counts", {"badnumber", 16}},
      {"bad number after a confirmed new number", {"badnumber", 16}},
      {"bad name", {"restricted", 12}},
      {"bad handle after a declined number: restricted twice", {"restricted", 12}},
  };
  // Without the setting each of these outcomes exits with 0 and the result file alone tells them
  // apart; with it the exit code tells them too.
  for (const bool withCodes : {false, true}) {
    for (const Outcome& o : kOutcomes) {
      SCOPED_TRACE(std::string(o.name) + (withCodes ? ", EXITCODES set" : ""));
      // Stops at a case added to kOutcomes without an entry here, before the lookup below would
      // throw.
      ASSERT_EQ(told.count(o.name), 1u);
      const auto& [outcome, code] = told.at(o.name);
      ResetAll();
      InstallRecordingDriver();
      ScreeningNode n;
      o.setup(n);
      if (withCodes) {
        // No case here ends with 13: private, nocid and badnumber callers are dropped as well, but
        // each takes the code of its own outcome.
        n.lines.options = {
            "EXITCODES=passed:10 vip:11 restricted:12 dropped:13 private:14 nocid:15 "
            "badnumber:16"};
      }
      n.WriteAll();
      ScheduleCallerKeys(o.keys);
      EXPECT_EQ(RunScreeningDoor(), withCodes ? code : 0);
      const std::string result = n.node.Read("KORVA1.RES");
      EXPECT_NE(result.find("KORVANE_OUTCOME=" + outcome + "\n"), std::string::npos) << result;
      // A restriction is what lowers the level; a caller dropped for a bad number still ends with
      // 20.
      EXPECT_NE(result.find("KORVANE_LEVEL_AFTER=" +
                            std::string(outcome == "restricted" ? "5" : "20") + "\n"),
                std::string::npos)
          << result;
      EXPECT_NE(result.find(std::string("KORVANE_DROPPED=") + (o.dropped ? "yes" : "no") + "\n"),
                std::string::npos)
          << result;
      // The file repeats the code the door returns, so it says 0 when no codes are set.
      EXPECT_NE(result.find("KORVANE_EXIT_CODE=" + std::to_string(withCodes ? code : 0) + "\n"),
                std::string::npos)
          << result;
    }
  }
}

// A caller who never answers the question is hung up after the inactivity text: DTR goes
// down, the record stays as it was, and the sysop's code for an idle call is the door's.
TEST_F(ScreeningRunTest, AnIdleCallerIsHungUpAndToldAsIdle) {
  // A differing number brings up the question. No keys are scheduled, so the wait for the answer
  // runs out.
  node.user.voicePhone = "222-555-0000";
  node.lines.options = {"EXITCODES=idle:9"};
  node.WriteAll();
  const Image before = node.Record();
  EXPECT_EQ(RunScreeningDoor(), 9);
  // The first letter is left out so that either case of it matches.
  EXPECT_NE(gRecorder.sent.find("nactivity"), std::string::npos);
  EXPECT_EQ(DtrDrops(), 1);
  EXPECT_EQ(node.Record(), before);
  const std::string result = node.node.Read("KORVA1.RES");
  // The single quotes around dtr are part of the file's text.
  for (const char* line : {"KORVANE_OUTCOME=idle\n", "KORVANE_DROPPED=yes\n",
                           "KORVANE_DROPPED_BY='dtr'\n", "KORVANE_EXIT_CODE=9\n"}) {
    EXPECT_NE(result.find(line), std::string::npos) << line << result;
  }
}

// A failure keeps its own exit code whatever the setting says, and a run ended by a missing
// list is no screening outcome; a sysop who turns the result file off gets none.
TEST_F(ScreeningRunTest, FailuresKeepTheirCodesAndTheResultFileCanBeOff) {
  node.lines.options = {"EXITCODES=passed:10", "RESULTFILE=no"};
  node.WriteAll();
  // Must come after WriteAll, which writes the list. The missing list ends the run with 2, a code
  // that EXITCODES does not replace.
  std::filesystem::remove(node.node.Path() + "/NUMBERS.BAD");
  EXPECT_EQ(RunScreeningDoor(), 2);
  EXPECT_FALSE(node.node.Exists("KORVA1.RES"));
}

// Keys typed while the door shows a screen and waits are thrown away before the next question.
TEST_F(ScreeningRunTest, KeysTypedAheadArePurgedBeforeEachQuestion) {
  // The differing number brings up the question and the bad name adds a second pause, which gives
  // two places where early keys could do harm.
  node.user.voicePhone = "222-555-0000";
  node.badNames = {"John Doe"};
  node.WriteAll();
  gRecorder.Type("N");           // before the start
  gRecorder.Arrive(1000, "N");   // during the splash
  gRecorder.Arrive(10000, "Y");  // the answer
  // The answer at 10 s leads to the bad-name screen, whose delay lasts 5 s. This key falls inside
  // it and must not end the pause that follows; the space at 20 s does.
  gRecorder.Arrive(12000, "x");  // during the bad-name screen's wait
  gRecorder.Arrive(20000, " ");  // its pause
  gRecorder.Arrive(30000, " ");  // the user-information pause
  EXPECT_EQ(RunScreeningDoor(), 0);
  // The third message, after the start and the level, tells which key was taken as the answer:
  // either early "N" would have put the declined message here.
  EXPECT_EQ(LogMessages(node.ActivityLog())[2], "User Updated their Voice Number");
  EXPECT_TRUE(gRecorder.arrivals.empty());
  EXPECT_TRUE(gRecorder.incoming.empty());
  EXPECT_EQ(RecordText(node.Record(), exitinfo::kVoicePhone), "222-555-1234");
}

// The clock moves with the run's delays, so the stamps show that an entry takes the time it is
// written and not the time the run began.
TEST_F(ScreeningRunTest, EntriesCarryTheTimeOfTheirMoment) {
  node.WriteAll();
  ScheduleCallerKeys({" "});
  EXPECT_EQ(RunScreeningDoor(), 0);
  std::vector<std::string> lines = LogLines(node.ActivityLog());
  // Four heading lines, four messages and the empty line that closes a run.
  ASSERT_EQ(lines.size(), 4u + 4u + 1u);
  EXPECT_EQ(lines[4], "> 03-21-99 14:05:00 KORVAN  Processing Caller ID for JOHN DOE");
  EXPECT_EQ(lines[5], "> 03-21-99 14:05:00 KORVAN  Users Security Level : 20");
  // The splash stands for two seconds before the VIP list is read.
  EXPECT_EQ(lines[6], "> 03-21-99 14:05:02 KORVAN  User has Normal Access");
  // The first 28 characters are the stamp and the program's name; the message after them is left
  // to the other tests.
  EXPECT_EQ(lines[7].substr(0, 28), "> 03-21-99 14:05:10 KORVAN  ");
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(LogLines(node.CallersLog())[4], "> 03-21-99 14:05:02 KORVAN  " + kCaller);
}

TEST_F(ScreeningRunTest, TheQuestionShowsTheCapturedNumber) {
  // The digits equal the captured ones, but the form differs, and that is enough to bring up the
  // question.
  node.user.voicePhone = "(222) 555-1234";
  node.WriteAll();
  ScheduleCallerKeys({"Y", " "});
  EXPECT_EQ(RunScreeningDoor(), 0);
  // Colour sequences may split the text, so they are taken out before the search. The leading
  // spaces belong to the layout and are checked with it.
  std::string text = StripAnsi(gRecorder.sent);
  EXPECT_NE(text.find("           Is 222-555-1234 the number you usually call from? "),
            std::string::npos);
  EXPECT_NE(text.find("                        Updating Your User Statistics"), std::string::npos);
  // The second text proves that the user information already shows the new number, not the one
  // read at the start.
  EXPECT_TRUE(ConsoleShowedInOrder(
      {"Is 222-555-1234 the number you usually call from?", "Voice Phone Number... 222-555-1234"}));
}

// A run that cannot finish. Unlike in Outcome, the setup runs after the node's files are written,
// because many cases delete or damage one; a case that changes a setting has to write the files
// again itself.
struct Failure {
  const char* name;
  std::function<void(ScreeningNode&)> setup;
  int code;
  // Ends at the last message before the failure, with no entry for a normal end.
  std::vector<std::string> activity;
  bool callersLog;
  const char* message;  // found in what the caller was sent, colours taken out; may be empty
};

// The exit code alone does not tell a failure from success: a missing capture file or VIP list
// ends with 0, a missing bad-number list with 2 and a missing bad-name list with 1.
const Failure kFailures[] = {
    // With DOOR.SYS and no setting, a missing record makes the drop file the record.
    {"record missing",
     [](ScreeningNode& n) {
       // The order counts: WriteAll puts the option into the configuration but also writes the
       // record, so the record is removed last.
       n.lines.options = {"RECORD=ra"};
       n.WriteAll();
       std::filesystem::remove(n.node.File("BBS/EXITINFO.BBS"));
     },
     2,
     {kStart},
     false,
     ""},
    {"record directory missing",
     [](ScreeningNode& n) {
       // A missing directory gives 3, where a missing file in an existing directory gives 2.
       n.lines.exitInfoDir = "NOBBS";
       n.WriteAll();
     },
     3,
     {kStart},
     false,
     ""},
    {"record short",
     [](ScreeningNode& n) { n.node.WriteBytes("BBS/EXITINFO.BBS", std::string(2362, 'x')); },
     100,
     {kStart},
     false,
     ""},
    {"capture file missing",
     [](ScreeningNode& n) {
       n.lines.captureFile = "NONE.TXT";
       n.WriteAll();
     },
     0,
     {kStart},
     false,
     "unable to find NONE.TXT!\r\n\r\n\a"},
    {"VIPUSER.LST missing",
     [](ScreeningNode& n) { std::filesystem::remove(n.node.File("VIPUSER.LST")); },
     0,
     {kStart, kLevel},
     false,
     "unable to find VIPUSER.LST!\r\n\r\n"},
    {"NUMBERS.BAD missing",
     [](ScreeningNode& n) { std::filesystem::remove(n.node.File("NUMBERS.BAD")); },
     2,
     {kStart, kLevel, "User has Normal Access"},
     true,
     "unable to find NUMBERS.BAD\r\n\r\n"},
    {"BADNAMES.LST missing",
     [](ScreeningNode& n) { std::filesystem::remove(n.node.File("BADNAMES.LST")); },
     1,
     {kStart, kLevel, "User has Normal Access"},
     true,
     "unable to find BADNAMES.LST\r\n\r\n"},
    {"screening lines of another node missing: DOOR.SYS names node 2",
     [](ScreeningNode& n) {
       // The log directory is itself one of the screening lines, so a run that cannot find them
       // has nowhere to log and the expected activity is empty.
       n.drop.nodeNumber = "2";
       n.WriteAll();
     },
     4,
     {},
     false,
     "unable to find KORVA2.CFG\r\n\r\n"},
};

// No keys are scheduled, because each of these runs ends before it would wait for the caller.
TEST_F(ScreeningRunTest, FailuresEndWithTheirCodes) {
  for (const Failure& f : kFailures) {
    SCOPED_TRACE(f.name);
    ResetAll();
    InstallRecordingDriver();
    ScreeningNode n;
    n.WriteAll();
    f.setup(n);
    // One case deletes the record; the empty image then skips the comparison below.
    const Image before = n.node.Exists("BBS/EXITINFO.BBS") ? n.Record() : Image();
    EXPECT_EQ(RunScreeningDoor(), f.code);
    EXPECT_EQ(LogMessages(n.ActivityLog()), f.activity);
    EXPECT_EQ(n.node.Exists("LOGS/CALLERS.LOG"), f.callersLog);
    if (!before.empty()) {
      EXPECT_EQ(n.Record(), before);
    }
    if (*f.message) {
      EXPECT_NE(StripAnsi(gRecorder.sent).find(f.message), std::string::npos);
    }
    // A failure of the setup is not the caller's fault, so the line stays up.
    EXPECT_EQ(DtrDrops(), 0);
  }
}

// Takes the place of ::write and fails as the system call does on a full disk: it returns -1 and
// leaves the reason in errno.
ssize_t DiskFull(int, const void*, std::size_t) {
  errno = ENOSPC;
  return -1;
}

// The log tells of the change the caller chose and then that the record could not take it,
// never only the first.
TEST_F(ScreeningRunTest, FullDiskAtTheRecordWriteKeepsTheOldRecordAndLogsTheFailure) {
  const struct {
    const char* answer;
    const char* chosen;
  } cases[] = {{"Y", "User Updated their Voice Number"},
               {"N", "User Did Not Update their Phone Number"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // Called by hand so that the second answer starts from clean globals and an empty recorder.
    SetUp();
    node.user.voicePhone = "222-555-0000";
    node.WriteAll();
    node.node.WriteBytes("LOGS/ACTIVITY.LOG", "");  // the disk fills after the log was made
    const Image before = node.Record();
    // Set after the files are in place. Log entries do not go through this pointer, so the failure
    // can still be logged.
    plat::gReplaceWrite = DiskFull;
    // The answer is the one key needed, as the run ends at the failed write before any pause.
    ScheduleCallerKeys({c.answer});
    EXPECT_EQ(RunScreeningDoor(), 101);
    EXPECT_EQ(node.Record(), before);
    EXPECT_EQ(LogMessages(node.ActivityLog()),
              (std::vector<std::string>{kStart, kLevel, c.chosen,
                                        "Unable to Update User Record, Error 101"}));
  }
}

// The recording driver is installed here too, so an empty list of calls proves that local mode
// leaves the serial line alone.
TEST_F(ScreeningRunTest, LocalModeScreensWithoutTheLine) {
  node.WriteAll();
  // /L logs in at the console: Enter takes the sysop's name; then the pause key.
  plat::PushKey('\r');
  plat::PushKey(' ');
  EXPECT_EQ(RunScreeningDoor({"korvane", "/L", "/N1"}), 0);
  EXPECT_TRUE(gRecorder.calls.empty());
  // The name comes from the console login, while the level and the captured number are still
  // checked as for a remote caller.
  EXPECT_EQ(LogMessages(node.ActivityLog()),
            (std::vector<std::string>{"Processing Caller ID for SAM SYSOP", kLevel,
                                      "User has Normal Access", kEnd}));
}

}  // namespace
