/*
 * Turns the NAME=value lines of the configuration into a ScreeningOptionsRecord. TakeOptionLine
 * cuts a line into name and value, finds the name in the table of rows and hands the value to that
 * row's parse function. A parse function answers with an empty text when it took the value and
 * with the complaint otherwise, and TakeOptionLine files the complaint under the line's number.
 * The caller keeps the record, the names seen and the problems from line to line, so repeated
 * names are noticed.
 */
#include "screening/options.h"

#include <algorithm>
#include <charconv>

namespace {

// The result is a view into the same text, so it is good only as long as that text is. Only blanks
// and tabs go.
std::string_view Trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Changes a to z only, so letters beyond ASCII have to match exactly.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string ParseCaptureMaxAge(std::string_view value, ScreeningOptionsRecord& into) {
  return ParseNumberOption(value, 0, 1440, into.captureMaxAge);
}

// A value that is one of a few words, any case; the words in the order of the enum.
template <typename Enum, std::size_t N>
std::string ParseWordOption(std::string_view value, const char* const (&words)[N], Enum& into) {
  const std::string v = Upper(value);
  // Collects the words passed over, so that a value matching none of them can be answered with the
  // full choice, as in "auto, ra, quickbbs or dropfile".
  std::string list;
  for (std::size_t i = 0; i < N; ++i) {
    if (v == Upper(words[i])) {
      // The word's position becomes the enum value; a word array in another order than its enum
      // would set the wrong setting.
      into = static_cast<Enum>(i);
      return {};
    }
    list += (i ? (i + 1 == N ? " or " : ", ") : "") + std::string(words[i]);
  }
  return "\"" + std::string(value) + "\" is not " + list;
}

// Same order as RecordSetting: "quickbbs" at position 2 is kQuickBbs.
constexpr const char* kRecordWords[] = {"auto", "ra", "quickbbs", "dropfile"};

std::string ParseRecord(std::string_view value, ScreeningOptionsRecord& into) {
  return ParseWordOption(value, kRecordWords, into.record);
}
std::string ParseDatabase(std::string_view value, ScreeningOptionsRecord& into) {
  // An empty value is refused because an empty database name in the record already stands for
  // NONE.
  if (value.empty()) return "names no file (NONE runs without the memory)";
  into.database = Upper(value) == "NONE" ? std::string() : std::string(value);
  return {};
}
// auto, or a yes/no value.
std::string ParseAutoYesNo(std::string_view value, MemorySetting& into) {
  bool yes = false;
  if (Upper(value) == "AUTO") {
    into = MemorySetting::kAuto;
  } else if (ParseYesNoOption(value, yes).empty()) {
    into = yes ? MemorySetting::kYes : MemorySetting::kNo;
  } else {
    // The complaint of ParseYesNoOption is replaced, since it would not mention auto.
    return "\"" + std::string(value) + "\" is neither auto, yes nor no";
  }
  return {};
}
std::string ParseMemory(std::string_view value, ScreeningOptionsRecord& into) {
  return ParseAutoYesNo(value, into.memory);
}

// How the outcome reaches the BBS: the exit code per outcome, the result file, hangup.now.
// EXITCODES lists outcome:code pairs, parted by commas or blanks; "dropped" names every
// outcome that drops the line.
std::string TakeExitCodes(std::string_view value, ScreeningOptionsRecord& into) {
  // The pairs go into a copy, so one bad pair leaves the record as it was: "passed:1,vip:300" sets
  // neither code.
  auto codes = into.exitCodes;
  std::size_t at = 0;
  bool any = false;
  while (at < value.size()) {
    const std::size_t end = value.find_first_of(", \t", at);
    const std::string_view pair = value.substr(at, end == std::string_view::npos ? end : end - at);
    at = end == std::string_view::npos ? value.size() : end + 1;
    // A comma followed by a blank yields an empty piece: "passed:5, vip:6" is cut into "passed:5",
    // "" and "vip:6".
    if (pair.empty()) continue;
    // Blanks part the pairs, so none may stand next to the colon: "passed: 5" is cut after the
    // colon and fails for want of a number.
    const std::size_t colon = pair.find(':');
    if (colon == std::string_view::npos) return "\"" + std::string(pair) + "\" is no outcome:code";
    const std::string_view name = pair.substr(0, colon);
    long code = 0;
    // The range keeps -1, the mark for an outcome without a code of its own, out of reach, and
    // fits the 16-bit field.
    if (std::string wrong = ParseNumberOption(pair.substr(colon + 1), 0, 255, code); !wrong.empty())
      return std::string(name) + ": " + wrong;
    OutcomeKind outcome{};
    // "dropped" is no row's name but a group, so it skips the lookup by name and the codeSettable
    // test. The rows that drop the line all have codeSettable set.
    const bool dropped = Upper(name) == "DROPPED";
    if (!dropped && !OutcomeNamed(name, outcome))
      return "no outcome is named \"" + std::string(name) + "\"";
    if (!dropped && !OutcomeOf(outcome).codeSettable)
      return std::string(OutcomeOf(outcome).name) + " keeps its own exit code";
    // Later pairs overwrite earlier ones: "dropped:9,idle:4" leaves idle at 4, while
    // "idle:4,dropped:9" leaves it at 9.
    for (const OutcomeRow& row : OutcomeRows()) {
      if (dropped ? row.dropsLine : row.outcome == outcome)
        codes[static_cast<std::size_t>(row.outcome)] = static_cast<std::int16_t>(code);
    }
    any = true;
  }
  // Reached with an empty value or one made of separators alone.
  if (!any) return "no outcome:code is given";
  into.exitCodes = codes;
  return {};
}

std::string TakeResultFile(std::string_view value, ScreeningOptionsRecord& into) {
  bool on = true;
  // The yes/no words are tried first, so none of them can serve as a file name. A yes leaves the
  // name as it stands, and an empty name means the default file.
  if (ParseYesNoOption(value, on).empty()) {
    into.resultFileOff = !on;
    return {};
  }
  if (value.empty()) return "no file is named";
  into.resultFile = std::string(value);
  return {};
}

std::string TakeHangupNow(std::string_view value, ScreeningOptionsRecord& into) {
  return ParseAutoYesNo(value, into.hangupNow);
}

// The settings' rows, in the order the guide lists them.
constexpr OptionRow kOptionRows[] = {
    {"RECORD", ParseRecord},
    {"DATABASE", ParseDatabase},
    {"MEMORY", ParseMemory},
    {"EXITCODES", TakeExitCodes},
    {"RESULTFILE", TakeResultFile},
    {"HANGUPNOW", TakeHangupNow},
    {"CAPTURE_MAX_AGE", ParseCaptureMaxAge},
};

}  // namespace

std::span<const OptionRow> ScreeningOptionRows() {
  return kOptionRows;
}

void TakeOptionLine(std::string_view line, int lineNumber, std::span<const OptionRow> rows,
                    ScreeningOptionsRecord& into, std::vector<std::string>& seen,
                    std::vector<OptionProblem>& problems) {
  const std::string_view text = Trimmed(line);
  if (text.empty() || text.front() == ';' || text.front() == '#') return;
  // The first "=" parts name and value, so a value may hold further ones.
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) {
    problems.push_back({lineNumber, "\"" + std::string(text) + "\" is no NAME=value setting"});
    return;
  }
  const std::string name = Upper(Trimmed(text.substr(0, eq)));
  const std::string_view value = Trimmed(text.substr(eq + 1));
  // Only the line's name was put in upper case, so a row with a lower-case name would never be
  // found.
  const auto row =
      std::find_if(rows.begin(), rows.end(), [&](const OptionRow& r) { return name == r.name; });
  if (name.empty() || row == rows.end()) {
    problems.push_back({lineNumber, "unknown setting \"" + name + "\""});
    return;
  }
  if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
    problems.push_back({lineNumber, name + " is given again; its first value holds"});
    return;
  }
  // The name counts as taken before its value is judged. After "MEMORY=maybe" a later "MEMORY=yes"
  // is reported as a repeat, and the setting stays at auto.
  seen.push_back(name);
  // A bad value leaves the default, which a parse keeps by writing only a good value.
  if (std::string wrong = row->parse(value, into); !wrong.empty())
    problems.push_back({lineNumber, name + ": " + wrong});
}

std::string ParseYesNoOption(std::string_view value, bool& into) {
  const std::string v = Upper(value);
  if (v == "YES" || v == "ON" || v == "TRUE" || v == "1") {
    into = true;
    return {};
  }
  if (v == "NO" || v == "OFF" || v == "FALSE" || v == "0") {
    into = false;
    return {};
  }
  return "\"" + std::string(value) + "\" is neither yes nor no";
}

// Both limits are allowed values, and into changes only on success, which lets callers pass a
// field of the record directly.
std::string ParseNumberOption(std::string_view value, long low, long high, long& into) {
  long n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // The number has to fill the whole value, so "10min" is refused, as are "+5" and a number too
  // large for a long.
  if (value.empty() || ec != std::errc{} || end != value.data() + value.size()) {
    return "\"" + std::string(value) + "\" is no whole number";
  }
  if (n < low || n > high) {
    return std::to_string(n) + " is beyond " + std::to_string(low) + " to " + std::to_string(high);
  }
  into = n;
  return {};
}
