// The optional NAME=value lines after line 14 of KORVA<node>.CFG: settings that the screening's
// fixed lines have no room for. A file without them runs as it always has.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "screening/outcome.h"

// RECORD: which caller's record the door reads. Auto takes EXITINFO.BBS, its size naming the
// layout; the others name the kind.
enum class RecordSetting : unsigned char { kAuto, kRa, kQuickBbs, kDropFile };
// MEMORY: whether a number the caller confirmed before counts as his usual number. Auto: with
// every record whose phones the BBS does not read back.
enum class MemorySetting : unsigned char { kAuto, kYes, kNo };

// Each setting's value; every field starts at the value that keeps today's behaviour.
struct ScreeningOptionsRecord {
  // The caller's record and the door's memory of confirmed numbers.
  RecordSetting record = RecordSetting::kAuto;
  std::string database = "KORVANE.DB";  // DATABASE: a DOS name; "none" gives an empty one
  MemorySetting memory = MemorySetting::kAuto;
  // CAPTURE_MAX_AGE: minutes after which a capture is another call's and taken as missing; 0
  // takes a capture of any age. Ten by default: an older capture is mended behaviour, not old.
  long captureMaxAge = 10;
  // How the call's outcome reaches the BBS. EXITCODES: the exit code of each outcome, -1 where
  // it keeps the code it always had. RESULTFILE: the result file's DOS name, empty for
  // KORVA<node>.RES in the drop file's directory; resultFileOff: none is written. HANGUPNOW:
  // whether a dropped line also leaves hangup.now in the drop file's directory, as Synchronet
  // reads it; auto where the drop file names Synchronet.
  std::array<std::int16_t, kOutcomeCount> exitCodes = [] {
    std::array<std::int16_t, kOutcomeCount> none{};
    none.fill(-1);
    return none;
  }();
  std::string resultFile;
  bool resultFileOff = false;
  MemorySetting hangupNow = MemorySetting::kAuto;
};

// Something wrong with an option line, for the console and --check: the line's number in the
// file and what is wrong. The line is ignored; its setting keeps its default.
struct OptionProblem {
  int line = 0;
  std::string text;
};

// One setting: its name (upper case, as written in the guide) and how a value goes into the
// record. The parse answers an empty text for a good value, otherwise what is wrong with it.
struct OptionRow {
  const char* name;
  std::string (*parse)(std::string_view value, ScreeningOptionsRecord& into);
};

// The settings the door knows, one row each.
std::span<const OptionRow> ScreeningOptionRows();

// Takes one line after line 14. Blank lines and lines that start with ";" or "#" are comments;
// names are matched without regard to case, blanks around the name and the value are dropped.
// A name given again keeps its first value. `seen` holds the names taken so far.
void TakeOptionLine(std::string_view line, int lineNumber, std::span<const OptionRow> rows,
                    ScreeningOptionsRecord& into, std::vector<std::string>& seen,
                    std::vector<OptionProblem>& problems);

// Value readers the rows share.
// yes/no, on/off, true/false, 1/0, in any case.
std::string ParseYesNoOption(std::string_view value, bool& into);
// A whole number from low to high.
std::string ParseNumberOption(std::string_view value, long low, long high, long& into);
