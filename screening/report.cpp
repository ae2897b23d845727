/*
 * Turns past calls into the sysop's report. ReportRun finds the nodes' configurations, fills one
 * list of ReportCall either from the databases they name or from their logs, and hands it to
 * ReportText, which filters by date, counts and formats. Both sources bring outcomes to the same
 * short names, so the counting does not depend on where a call came from. Text is built in CP437,
 * one byte per column, which lets padding count bytes; Print alone converts it to UTF-8. A
 * database must be open while its calls are fetched and is closed before the next is opened.
 */
#include "screening/report.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "platform/view.h"
#include "screening/config.h"
#include "screening/memory.h"
#include "screening/outcome.h"
#include "support/fileaccess.h"
#include "support/textfile.h"

namespace {

constexpr int kDefaultDays = 7;
// About ten years. The day table is keyed by MM-DD-YY without the century, so the range must stay
// below a hundred years for two dates never to share a key.
constexpr int kMostDays = 3660;
constexpr std::size_t kBarWidth = 40;

// Days since 1970-01-01 of a civil date.
long DayNumber(const plat::Date& d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at the year's end, where it shifts no later month.
  const int y = d.year - (d.month <= 2);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int m = d.month;
  // Days since 1 March: (153 * months + 2) / 5 yields the uneven month lengths in integers. For 1
  // March 2024 this is 0, yoe is 24, doe is 8766, and the result is 5 * 146097 + 8766 - 719468 =
  // 19783.
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<long>(era) * 146097 + doe - 719468;
}

std::string Two(int n) {
  // Only the last two digits survive: 7 gives "07". The caller takes the year modulo 100 itself.
  return std::string(1, static_cast<char>('0' + n / 10 % 10)) + static_cast<char>('0' + n % 10);
}

std::string DateText(const plat::Date& d) {
  return Two(d.month) + "-" + Two(d.day) + "-" + Two(d.year % 100);
}

// "> MM-DD-YY HH:MM:SS KORVAN  message", as the logs write every entry.
bool ParseEntry(const std::string& line, plat::Date& date, std::string& time,
                std::string& message) {
  static const std::string kTag = " KORVAN  ";
  // The length is tested first, because the fixed positions read below, up to index 18, and the
  // substr at 28 rely on it. An entry with an empty message is exactly 28 long and still accepted.
  if (line.size() < 28 || line.compare(0, 2, "> ") != 0 || line.compare(19, 9, kTag) != 0)
    return false;
  const auto digit = [&](std::size_t i) { return line[i] >= '0' && line[i] <= '9'; };
  // Only the digits of date and time are checked, not the separators between them nor the ranges,
  // so number() can work on plain characters.
  for (std::size_t i : {2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u})
    if (!digit(i)) return false;
  const auto number = [&](std::size_t i) { return (line[i] - '0') * 10 + (line[i + 1] - '0'); };
  const int yy = number(8);
  // The logs keep two digits of the year: a year ahead of today belongs to the last century.
  const int thisYear = plat::GetDate().year;
  int year = thisYear / 100 * 100 + yy;
  // One year ahead is still accepted. With 2024 as the current year, 25 stays 2025, while 99
  // becomes 2099 and is moved back to 1999.
  if (year > thisYear + 1) year -= 100;
  date = plat::Date{static_cast<std::uint16_t>(year), static_cast<std::uint16_t>(number(2)),
                    static_cast<std::uint16_t>(number(5))};
  time = line.substr(11, 8);
  message = line.substr(28);
  return true;
}

bool StartsWith(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// What a message of the activity log makes of the run's outcome so far.
void TakeMessage(const std::string& message, std::string& outcome) {
  static const std::pair<std::string_view, std::string_view> kMessages[] = {
      {"Phone Number is Private or Blocked.", "private"},
      {"No CID Number received.", "nocid"},
      {"User has Normal Access", "passed"},
      {"User has VIP Access", "vip"},
      {"User has Access Restricted", "restricted"},
      {"User Has Restricted Access.", "restricted"},
      {"Phone Number is in BAD Numbers List.", "badnumber"},
  };
  for (const auto& [text, name] : kMessages) {
    if (message == text) outcome = name;
  }
}

// A name that OutcomeNamed does not know counts as not dropping the line; o is read only after the
// lookup succeeded.
bool Dropping(const std::string& outcome) {
  OutcomeKind o{};
  return OutcomeNamed(outcome, o) && OutcomeOf(o).dropsLine;
}

bool Listed(const std::string& outcome) {
  return outcome == "restricted" || Dropping(outcome);
}

// The columns of the tables: the outcomes a report can tell, in this order.
const std::vector<std::string>& Columns() {
  // Built once from the outcome table, so a new outcome row gets its column without a change here.
  // "ended" is added by hand because it is the report's own name for a run without an end.
  static const std::vector<std::string> columns = [] {
    std::vector<std::string> c;
    for (const OutcomeRow& row : OutcomeRows()) c.push_back(row.name);
    c.push_back("ended");
    return c;
  }();
  return columns;
}

std::string PadRight(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

std::string PadLeft(const std::string& s, std::size_t width) {
  return s.size() < width ? std::string(width - s.size(), ' ') + s : s;
}

// A bar of value against most, in full blocks and a half block for the rest.
std::string Bar(std::size_t value, std::size_t most) {
  if (most == 0 || value == 0) return {};
  // Counts in half blocks, rounded to the nearest: 1 of 3 gives (80 + 1) / 3 = 27 halves, drawn as
  // 13 full blocks and one half. The minimum of 1 keeps a small count visible: 1 of 1000 would
  // otherwise round to nothing.
  const std::size_t halves = std::max<std::size_t>(1, (value * kBarWidth * 2 + most / 2) / most);
  return std::string(halves / 2, '\xDB') + (halves % 2 ? "\xDD" : "");
}

struct Counts {
  std::map<std::string, std::size_t> byOutcome;
  std::size_t total = 0;
};

// A table of rows (node or day) by the outcomes that occur, with the total and its bar.
std::string Table(const std::string& heading, const std::vector<std::string>& order,
                  const std::map<std::string, Counts>& rows, const std::vector<std::string>& used) {
  std::size_t most = 0;
  for (const auto& [key, counts] : rows) most = std::max(most, counts.total);
  std::string t = PadRight(heading, 10) + PadLeft("calls", 6);
  for (const std::string& c : used) t += PadLeft(c, std::max<std::size_t>(c.size(), 5) + 1);
  t += "\n";
  for (const std::string& key : order) {
    const Counts& counts = rows.at(key);
    t += PadRight(key, 10) + PadLeft(std::to_string(counts.total), 6);
    for (const std::string& c : used) {
      const auto it = counts.byOutcome.find(c);
      t += PadLeft(it == counts.byOutcome.end() ? "." : std::to_string(it->second),
                   std::max<std::size_t>(c.size(), 5) + 1);
    }
    t += "  " + Bar(counts.total, most) + "\n";
  }
  return t;
}

}  // namespace

// Works in passes: the callers log becomes a list of numbers, the activity log is cut into runs,
// then numbers are joined to runs. Lines must be in the order they were written, because a run is
// recognised only by what stands before and after it. Lines that do not parse are skipped.
std::vector<ReportCall> CallsFromLogs(const std::vector<std::string>& activity,
                                      const std::vector<std::string>& callers,
                                      const std::string& node) {
  struct NumberEntry {
    long day;
    std::string time, number, name;
  };
  std::vector<NumberEntry> numbers;
  for (const std::string& line : callers) {
    plat::Date d;
    std::string time, message;
    if (!ParseEntry(line, d, time, message)) continue;
    // The first run of four spaces parts number from name, so a number may hold single spaces. The
    // rest is compared with the run's name exactly, further spaces included.
    const std::size_t gap = message.find("    ");
    if (gap == std::string::npos) continue;
    numbers.push_back({DayNumber(d), time, message.substr(0, gap), message.substr(gap + 4)});
  }

  std::vector<ReportCall> calls;
  // Runs parallel to calls, index for index: both get their element at a run's start, and the join
  // below reads lastTimes[i] for calls[i].
  std::vector<std::string> lastTimes;  // of each run's last entry
  bool open = false;
  // A run the log shows no end of was ended by the framework (inactivity, time up, a lost
  // carrier) or by a failure: whatever it logged before does not say how it came out.
  const auto close = [&] {
    if (open) calls.back().outcome = "ended";
    open = false;
  };
  for (const std::string& line : activity) {
    plat::Date d;
    std::string time, message;
    if (!ParseEntry(line, d, time, message)) continue;
    static const std::string kStart = "Processing Caller ID for ";
    if (StartsWith(message, kStart)) {
      // A new start while a run is still open means the earlier one never logged its end, so it is
      // closed as "ended" before the new call is appended; afterwards back() would be the wrong
      // call.
      close();
      // A run counts as "passed" until a message says otherwise.
      calls.push_back({d, time, node, message.substr(kStart.size()), "", "passed"});
      lastTimes.push_back(time);
      open = true;
      continue;
    }
    if (!open) continue;
    ReportCall& call = calls.back();
    // Set before the termination test, so that the closing entry's time also belongs to the window
    // in which a number is looked for.
    lastTimes.back() = time;
    if (StartsWith(message, "Normal Program Termination")) {
      open = false;
      continue;
    }
    std::string outcome = call.outcome;
    TakeMessage(message, outcome);
    // A restriction or a bad number outweighs the access the record gave at first.
    if (call.outcome == "ended" || call.outcome == "passed" || call.outcome == "vip" ||
        outcome == "badnumber" || (outcome == "restricted" && call.outcome != "badnumber")) {
      call.outcome = outcome;
    }
  }
  close();
  // The callers log's entry of a run: the same name on the same day, between the run's first
  // and last entries, not taken by another run.
  std::vector<bool> taken(numbers.size(), false);
  // Times are HH:MM:SS with leading zeros, so comparing them as text orders them by clock. Marking
  // an entry as taken gives two runs of the same caller on one day their own numbers, earliest run
  // first.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    ReportCall& call = calls[i];
    if (call.outcome == "private" || call.outcome == "nocid") continue;
    const long day = DayNumber(call.date);
    for (std::size_t k = 0; k < numbers.size(); ++k) {
      const NumberEntry& n = numbers[k];
      if (!taken[k] && n.day == day && n.name == call.name && n.time >= call.time &&
          n.time <= lastTimes[i]) {
        call.number = n.number;
        taken[k] = true;
        break;
      }
    }
  }
  return calls;
}

std::string ReportText(const std::vector<ReportCall>& all, plat::Date today, int days,
                       std::string_view source) {
  const long last = DayNumber(today);
  // Both ends count: with 7 days and today as day 100 the window is 94 to 100. Calls dated after
  // today fall out as well.
  const long first = last - days + 1;
  std::vector<ReportCall> calls;
  for (const ReportCall& c : all) {
    const long day = DayNumber(c.date);
    if (day >= first && day <= last) calls.push_back(c);
  }
  // The day table takes its order from this sort, as MM-DD-YY text would not sort by date across
  // years. Being stable, it keeps calls of the same second in the order of their source.
  std::stable_sort(calls.begin(), calls.end(), [](const ReportCall& a, const ReportCall& b) {
    const long da = DayNumber(a.date), db = DayNumber(b.date);
    return da != db ? da < db : a.time < b.time;
  });

  std::string t = "KORVANE report: " + std::to_string(calls.size()) + " call" +
                  (calls.size() == 1 ? "" : "s") + " in " + std::to_string(days) + " day" +
                  (days == 1 ? "" : "s") + " to " + DateText(today) + ", from " +
                  std::string(source) + "\n";
  // Past this point there is at least one call, so the largest count that scales the bars is never
  // 0.
  if (calls.empty()) return t;

  Counts overall;
  std::map<std::string, Counts> byNode, byDay;
  std::vector<std::string> nodeOrder, dayOrder;
  for (const ReportCall& c : calls) {
    const std::string day = DateText(c.date);
    // The count() tests must come before the loop below, whose operator[] creates the rows; after
    // it no key would look new and the orders would stay empty.
    if (!byNode.count(c.node)) nodeOrder.push_back(c.node);
    if (!byDay.count(day)) dayOrder.push_back(day);
    for (Counts* counts : {&overall, &byNode[c.node], &byDay[day]}) {
      ++counts->byOutcome[c.outcome];
      ++counts->total;
    }
  }
  // Shorter first, then by text, puts node "2" before "10" without parsing numbers. Shared logs
  // such as "1,2" come after the one- and two-digit nodes.
  std::sort(nodeOrder.begin(), nodeOrder.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  std::vector<std::string> used;
  for (const std::string& c : Columns())
    if (overall.byOutcome.count(c)) used.push_back(c);

  t += "\nCalls per outcome\n";
  std::size_t most = 0;
  for (const auto& [name, n] : overall.byOutcome) most = std::max(most, n);
  for (const std::string& c : used) {
    const std::size_t n = overall.byOutcome[c];
    t += "  " + PadRight(c, 12) + PadLeft(std::to_string(n), 6) + "  " + Bar(n, most) + "\n";
  }
  t += "\nCalls per node\n" + Table("node", nodeOrder, byNode, used);
  t += "\nCalls per day\n" + Table("day", dayOrder, byDay, used);

  std::string listed;
  for (const ReportCall& c : calls) {
    if (!Listed(c.outcome)) continue;
    // The widths here must agree with the heading line below: 8 for the date, 8 for the time, then
    // 5, 11 and 15.
    listed += DateText(c.date) + " " + c.time + "  " + PadRight(c.node, 5) + " " +
              PadRight(c.outcome, 11) + " " + PadRight(c.number.empty() ? "-" : c.number, 15) +
              " " + c.name + "\n";
  }
  if (!listed.empty()) {
    t += "\nCallers restricted or dropped\n";
    t += "date     time      node  outcome     number          caller\n" + listed;
  }
  return t;
}

std::vector<ReportCall> CallsFromDatabase(const std::vector<CallOutcome>& rows) {
  // The database tells the screening's outcomes more finely than the report counts them.
  static const std::pair<std::string_view, std::string_view> kNames[] = {
      {"no-caller-id", "nocid"},   {"match", "passed"},        {"remembered", "passed"},
      {"confirmed", "passed"},     {"declined", "restricted"}, {"bad-name", "restricted"},
      {"bad-number", "badnumber"},
  };
  std::vector<ReportCall> calls;
  for (const CallOutcome& row : rows) {
    ReportCall c;
    // YYYY-MM-DD
    c.date = plat::Date{static_cast<std::uint16_t>(TextToLong(row.date.substr(0, 4))),
                        static_cast<std::uint16_t>(TextToLong(row.date.substr(5, 2))),
                        static_cast<std::uint16_t>(TextToLong(row.date.substr(8, 2)))};
    c.time = row.time;
    c.node = std::to_string(row.node);
    // Upper case matches the names as the logs give them, so a report looks the same from either
    // source.
    c.name = std::string(UpperText(row.name).view());
    c.number = row.numberClass == "number" ? row.number : "";
    c.outcome = row.outcome;
    // An outcome not in the table keeps its own name.
    for (const auto& [from, to] : kNames)
      if (row.outcome == from) c.outcome = to;
    calls.push_back(c);
  }
  return calls;
}

bool WantsReport(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && UpperText(argv[i]).view() == "--REPORT") return true;
  }
  return false;
}

namespace {

// A log that does not exist reads as no lines, so a node that has not logged anything yet adds no
// calls and causes no error.
std::vector<std::string> ReadLogLines(const std::string& name) {
  std::vector<std::string> lines;
  if (!FileExists(name)) return lines;
  TextFile f;
  AssignText(f, name);
  OpenForReadRetry(f);
  while (!TextEof(f)) lines.push_back(TextReadLine(f).str());
  TextClose(f);
  return lines;
}

void Print(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out += plat::Cp437TextToUtf8(std::string_view(text).substr(at, end - at)) + "\n";
    // Steps over the line feed, so text that ends in one gets no extra blank line, while text
    // without one still ends in a line feed.
    at = end + 1;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int ReportRun(int argc, char** argv) {
  plat::ViewOpen(plat::ChooseView(false), 1, 2);
  int days = kDefaultDays;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = UpperText(argv[i] ? argv[i] : "").str();
    if (arg != "--DAYS") continue;
    // A --days without a value reads as 0 and is refused by the range test. If the parameter is
    // given more than once, the last one counts.
    const long n = i + 1 < argc ? TextToLong(argv[i + 1]) : 0;
    if (n < 1 || n > kMostDays) {
      Print("korvane: --days takes a number of days from 1 to " + std::to_string(kMostDays));
      return 1;
    }
    days = static_cast<int>(n);
    ++i;
  }
  // Every node's configuration names its log directory; nodes that share one share its log,
  // whose lines do not say which node wrote them.
  std::map<std::string, std::vector<int>> nodesOfLog;
  std::vector<std::string> logOrder;
  std::vector<std::string> databases;
  for (int node = 1; node <= 255; ++node) {
    const std::string config = std::string(kScreeningConfigBase) + std::to_string(node) + ".CFG";
    if (!FileExists(config)) continue;
    TextFile f;
    AssignText(f, config);
    OpenForReadRetry(f);
    const ScreeningConfigRecord c = ReadScreeningLines(f);
    TextClose(f);
    const std::string& db = c.options.database;
    if (!db.empty() && FileExists(db) &&
        std::find(databases.begin(), databases.end(), db) == databases.end()) {
      databases.push_back(db);
    }
    const std::string dir(c.logDir.view());
    // Keyed by the host path, so nodes whose directories lead to the same file share one entry.
    // The file name is appended directly, so logDir has to bring its own trailing separator.
    const std::string key = plat::DosToHostPath(dir + "ACTIVITY.LOG");
    if (!nodesOfLog.count(key)) logOrder.push_back(dir);
    nodesOfLog[key].push_back(node);
  }
  if (logOrder.empty()) {
    Print("korvane: no " + std::string(kScreeningConfigBase) +
          "<node>.CFG in this directory names a log");
    return 1;
  }
  const plat::Date today = plat::GetDate();
  // The door's database where the nodes have one: it knows each call's node.
  std::vector<ReportCall> calls;
  std::string source;
  for (const std::string& db : databases) {
    // One database that does not open sends the whole report to the logs. The calls already
    // gathered are dropped, because the logs would tell them a second time.
    const std::string why = OpenMemory(db);
    if (!why.empty()) {
      Print("korvane: " + db + ": " + why + "; the report is read from the logs");
      calls.clear();
      source.clear();
      break;
    }
    const std::string iso = std::to_string(today.year) + "-" + (today.month < 10 ? "0" : "") +
                            std::to_string(today.month) + "-" + (today.day < 10 ? "0" : "") +
                            std::to_string(today.day);
    const auto found = CallsFromDatabase(CallsOfLastDays(iso, days));
    CloseMemory();
    calls.insert(calls.end(), found.begin(), found.end());
    source += (source.empty() ? "the database " : ", ") + db;
  }
  // A source was named for each database read, even one with no calls in the window; the report
  // then says 0 calls and the logs are not consulted.
  if (!source.empty()) {
    Print(ReportText(calls, today, days, source));
    return 0;
  }
  for (const std::string& dir : logOrder) {
    // The key must be built exactly as when the map was filled, because operator[] would answer a
    // different key with an empty list and the calls would carry no node.
    const std::vector<int>& nodes = nodesOfLog[plat::DosToHostPath(dir + "ACTIVITY.LOG")];
    std::string node;
    for (int n : nodes) node += (node.empty() ? "" : ",") + std::to_string(n);
    const auto found =
        CallsFromLogs(ReadLogLines(dir + "ACTIVITY.LOG"), ReadLogLines(dir + "CALLERS.LOG"), node);
    calls.insert(calls.end(), found.begin(), found.end());
  }
  Print(ReportText(calls, today, days, "the logs (ACTIVITY.LOG, CALLERS.LOG)"));
  return 0;
}
