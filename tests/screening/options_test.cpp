/*
 * Feeds setting lines one at a time to TakeOptionLine and compares the stored values and the
 * reported problems with a table of cases. The first test brings its own option rows, whose
 * parsers write to a global; the other two use the rows from ScreeningOptionRows, which fill a
 * ScreeningOptionsRecord. Each case starts with a fresh record, an empty list of seen names and an
 * empty problem list. Within a case these carry over from line to line, which is how a repeated
 * setting is noticed.
 */
#include "screening/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The table's mechanics with two settings of the tests' own, so they hold whatever the door's
// rows are.
struct Taken {
  bool flag = false;
  // No case sets 7, so finding it afterwards shows that nothing was stored.
  long number = 7;
};
// A row's function gets just the value and a ScreeningOptionsRecord, which these two test settings
// ignore; their results go here instead.
Taken gTaken;

// The returned text is the problem, empty when the value was taken. The parser is not told the
// setting's name, so the "FLAG: " in front of a reported problem is added by TakeOptionLine.
std::string TakeFlag(std::string_view value, ScreeningOptionsRecord&) {
  return ParseYesNoOption(value, gTaken.flag);
}
std::string TakeNumber(std::string_view value, ScreeningOptionsRecord&) {
  return ParseNumberOption(value, 0, 600, gTaken.number);
}
constexpr OptionRow kTestRows[] = {{"FLAG", TakeFlag}, {"MINUTES", TakeNumber}};

struct Case {
  std::vector<std::string> lines;
  bool flag;
  long number;
  std::vector<std::string> problems;  // "line: text"
};

TEST(OptionLines, TakeValuesAndTellWhatIsWrong) {
  const Case cases[] = {
      {{}, false, 7, {}},
      {{"FLAG=yes", "MINUTES=10"}, true, 10, {}},
      {{"  flag = On ", "minutes=0"}, true, 0, {}},
      {{"", "   ", "; FLAG=yes", "# MINUTES=1"}, false, 7, {}},
      {{"FLAG=maybe"}, false, 7, {"15: FLAG: \"maybe\" is neither yes nor no"}},
      {{"MINUTES=601"}, false, 7, {"15: MINUTES: 601 is beyond 0 to 600"}},
      {{"MINUTES=-1"}, false, 7, {"15: MINUTES: -1 is beyond 0 to 600"}},
      {{"MINUTES=5x"}, false, 7, {"15: MINUTES: \"5x\" is no whole number"}},
      {{"MINUTES="}, false, 7, {"15: MINUTES: \"\" is no whole number"}},
      {{"MINUTES=3", "MINUTES=4"}, false, 3, {"16: MINUTES is given again; its first value holds"}},
      {{"COLOUR=red", "=5", "FLAG"},
       false,
       7,
       {"15: unknown setting \"COLOUR\"", "16: unknown setting \"\"",
        "17: \"FLAG\" is no NAME=value setting"}},
      // A bad value still counts as given: a second line does not slip in behind it.
      {{"FLAG=perhaps", "FLAG=yes"},
       false,
       7,
       {"15: FLAG: \"perhaps\" is neither yes nor no",
        "16: FLAG is given again; its first value holds"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.empty() ? std::string("(none)") : c.lines.front());
    // The global outlives a case, so without this a value taken earlier would pass for the
    // default.
    gTaken = Taken{};
    ScreeningOptionsRecord options;
    std::vector<std::string> seen;
    std::vector<OptionProblem> problems;
    int n = 15;
    for (const std::string& line : c.lines)
      TakeOptionLine(line, n++, kTestRows, options, seen, problems);
    EXPECT_EQ(gTaken.flag, c.flag);
    EXPECT_EQ(gTaken.number, c.number);
    std::vector<std::string> told;
    // Joining number and text lets one comparison check the wording, the line and the order of the
    // problems.
    for (const OptionProblem& p : problems) told.push_back(std::to_string(p.line) + ": " + p.text);
    EXPECT_EQ(told, c.problems);
  }
}

// The door's rows for the caller's record and its memory.
TEST(OptionLines, RecordDatabaseAndMemory) {
  // Each case gives one line and expects the other two settings to keep their defaults. An empty
  // database name is what NONE, in any letter case, stores; a bare "DATABASE=" is refused instead
  // and KORVANE.DB stays. "ra" is a valid RECORD value but no MEMORY value.
  const struct {
    const char* line;
    RecordSetting record;
    const char* database;
    MemorySetting memory;
    const char* problem;  // empty: none
  } cases[] = {
      {"RECORD=quickbbs", RecordSetting::kQuickBbs, "KORVANE.DB", MemorySetting::kAuto, ""},
      {"record = DropFile", RecordSetting::kDropFile, "KORVANE.DB", MemorySetting::kAuto, ""},
      {"RECORD=pcboard", RecordSetting::kAuto, "KORVANE.DB", MemorySetting::kAuto,
       "RECORD: \"pcboard\" is not auto, ra, quickbbs or dropfile"},
      {"DATABASE=/var/lib/korvane/K.DB", RecordSetting::kAuto, "/var/lib/korvane/K.DB",
       MemorySetting::kAuto, ""},
      {"DATABASE=None", RecordSetting::kAuto, "", MemorySetting::kAuto, ""},
      {"DATABASE=", RecordSetting::kAuto, "KORVANE.DB", MemorySetting::kAuto,
       "DATABASE: names no file (NONE runs without the memory)"},
      {"MEMORY=on", RecordSetting::kAuto, "KORVANE.DB", MemorySetting::kYes, ""},
      {"MEMORY=0", RecordSetting::kAuto, "KORVANE.DB", MemorySetting::kNo, ""},
      {"MEMORY=Auto", RecordSetting::kAuto, "KORVANE.DB", MemorySetting::kAuto, ""},
      {"MEMORY=ra", RecordSetting::kAuto, "KORVANE.DB", MemorySetting::kAuto,
       "MEMORY: \"ra\" is neither auto, yes nor no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ScreeningOptionsRecord options;
    std::vector<std::string> seen;
    std::vector<OptionProblem> problems;
    TakeOptionLine(c.line, 15, ScreeningOptionRows(), options, seen, problems);
    EXPECT_EQ(options.record, c.record);
    EXPECT_EQ(options.database, c.database);
    EXPECT_EQ(options.memory, c.memory);
    // A case without problems compares as an empty string, so an unexpected problem fails here
    // too.
    EXPECT_EQ(problems.empty() ? std::string() : problems[0].text, c.problem);
  }
}

// The settings that tell the BBS the outcome, through the door's own rows.
struct OutcomeSettingCase {
  std::vector<std::string> lines;
  std::vector<std::pair<OutcomeKind, int>> codes;  // every other outcome keeps -1
  // Kept apart from the file name: an empty resultFile with this false means that no name was set,
  // while RESULTFILE=off sets this and leaves the name empty.
  bool resultOff;
  std::string resultFile;
  MemorySetting hangupNow;
  std::vector<std::string> problems;
};

TEST(OptionLines, ExitCodesResultFileAndHangupNow) {
  using O = OutcomeKind;
  constexpr MemorySetting A = MemorySetting::kAuto, Y = MemorySetting::kYes, N = MemorySetting::kNo;
  // Pairs may be parted by commas or blanks. A list is taken whole or not at all: in
  // "passed:1,bogus:2" the bad name also keeps passed at -1. The group name "dropped" gives 3 to
  // four outcomes here, and badnumber ends with 4.
  const OutcomeSettingCase cases[] = {
      {{}, {}, false, "", A, {}},
      {{"EXITCODES=passed:0, restricted:20 vip:1"},
       {{O::kPassed, 0}, {O::kRestricted, 20}, {O::kVip, 1}},
       false,
       "",
       A,
       {}},
      // "dropped" names every outcome that drops the line; a later pair overrides it.
      {{"exitcodes = Dropped:3,badnumber:4"},
       {{O::kPrivate, 3}, {O::kNoCallerId, 3}, {O::kIdle, 3}, {O::kHangUp, 3}, {O::kBadNumber, 4}},
       false,
       "",
       A,
       {}},
      {{"EXITCODES=kicked:5"}, {}, false, "", A, {"15: EXITCODES: kicked keeps its own exit code"}},
      {{"EXITCODES=restricted:256"},
       {},
       false,
       "",
       A,
       {"15: EXITCODES: restricted: 256 is beyond 0 to 255"}},
      {{"EXITCODES=passed:1,bogus:2"},
       {},
       false,
       "",
       A,
       {"15: EXITCODES: no outcome is named \"bogus\""}},
      {{"EXITCODES=restricted"},
       {},
       false,
       "",
       A,
       {"15: EXITCODES: \"restricted\" is no outcome:code"}},
      {{"EXITCODES= , "}, {}, false, "", A, {"15: EXITCODES: no outcome:code is given"}},
      {{"RESULTFILE=off", "HANGUPNOW=yes"}, {}, true, "", Y, {}},
      {{"HANGUPNOW=no"}, {}, false, "", N, {}},
      {{"HANGUPNOW=Auto"}, {}, false, "", A, {}},
      {{"RESULTFILE=C:\\BBS\\NODE1\\RESULT.TXT"}, {}, false, "C:\\BBS\\NODE1\\RESULT.TXT", A, {}},
      {{"RESULTFILE=", "HANGUPNOW=sometimes"},
       {},
       false,
       "",
       A,
       {"15: RESULTFILE: no file is named",
        "16: HANGUPNOW: \"sometimes\" is neither auto, yes nor no"}},
  };
  for (const OutcomeSettingCase& c : cases) {
    SCOPED_TRACE(c.lines.empty() ? std::string("(none)") : c.lines.front());
    ScreeningOptionsRecord options;
    std::vector<std::string> seen;
    std::vector<OptionProblem> problems;
    int n = 15;
    for (const std::string& line : c.lines)
      TakeOptionLine(line, n++, ScreeningOptionRows(), options, seen, problems);
    // The expectation covers the whole array, starting from -1 for "not set", so a code stored for
    // an outcome that the case does not list is caught as well. 0 cannot mark "not set", as
    // passed:0 is a valid pair.
    std::array<std::int16_t, kOutcomeCount> codes{};
    codes.fill(-1);
    for (const auto& [outcome, code] : c.codes)
      codes[static_cast<std::size_t>(outcome)] = static_cast<std::int16_t>(code);
    EXPECT_EQ(options.exitCodes, codes);
    EXPECT_EQ(options.resultFileOff, c.resultOff);
    EXPECT_EQ(options.resultFile, c.resultFile);
    EXPECT_EQ(options.hangupNow, c.hangupNow);
    std::vector<std::string> told;
    for (const OptionProblem& p : problems) told.push_back(std::to_string(p.line) + ": " + p.text);
    EXPECT_EQ(told, c.problems);
  }
}

}  // namespace
