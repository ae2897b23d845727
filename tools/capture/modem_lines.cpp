/*
 * Follows a modem's result lines through four states and appends a CallerIdCall for each call it
 * makes out. ModemFeed first lets ModemTick settle what the elapsed time has ended, then cuts the
 * bytes into lines; OnLine classifies each and moves the state, with OnField filling the report.
 * FinishReport hands a report over and leaves the state in-call, so later RINGs add no second
 * call. The owner is expected to wait no longer than ModemWaitMs says, call ModemTick when that
 * runs out, and call ModemEnd at the end of the input.
 */
#include "tools/capture/modem_lines.h"

#include "platform/cp437.h"

namespace capture {

namespace {

using State = ModemReader::State;

// kOtherField is a report line whose value is not kept, yet it opens a report or prolongs its
// quiet time. kOther changes neither state nor lastMs.
enum class LineType { kRing, kCallEnd, kDate, kTime, kNumber, kName, kOtherField, kOther };

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = plat::AsciiUpper(c);
  return u;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The report fields by the names modems give them; their values follow "=" or ":".
struct FieldName {
  std::string_view name;
  LineType type;
};
constexpr FieldName kFields[] = {
    {"DATE", LineType::kDate},
    {"TIME", LineType::kTime},
    {"NMBR", LineType::kNumber},
    {"DDN_NMBR", LineType::kNumber},
    {"CALLER NUMBER", LineType::kNumber},
    {"CALLER'S NUMBER", LineType::kNumber},
    {"REASON FOR NO CALLER NUMBER", LineType::kNumber},
    {"NAME", LineType::kName},
    {"CALLER NAME", LineType::kName},
    {"MESG", LineType::kOtherField},
    {"REASON FOR NO CALLER NAME", LineType::kOtherField},
};

// Sets value for a known field and otherwise leaves it alone. The key is compared in upper case,
// but the value is cut from the original text and keeps its case. The first "=" or ":" separates
// them, so "Time: 23:46" gives "23:46".
LineType Classify(std::string_view text, std::string_view& value) {
  const std::string_view line = Trim(text);
  const std::string upper = Upper(line);
  // RING, also with a cadence or ring type after it; RINGING (a call going out) is not one.
  if (upper == "RING" || (StartsWith(upper, "RING") && (upper[4] == ' ' || upper[4] == ';' ||
                                                        (upper[4] >= '0' && upper[4] <= '9'))))
    return LineType::kRing;
  if (upper == "CONNECT" || StartsWith(upper, "CONNECT ") || upper == "NO CARRIER")
    return LineType::kCallEnd;
  const std::size_t sep = line.find_first_of("=:");
  if (sep == std::string_view::npos) return LineType::kOther;
  // Upper casing keeps the length, so a position found in line is also right in upper.
  const std::string key(Trim(std::string_view(upper).substr(0, sep)));
  for (const FieldName& f : kFields) {
    if (key != f.name) continue;
    value = Trim(line.substr(sep + 1));
    return f.type;
  }
  return LineType::kOther;
}

void StartReport(ModemReader& m, bool needsNumber) {
  m.report = CallerIdCall{};
  m.reportHasNumber = false;
  m.reportNeedsNumber = needsNumber;
  m.state = State::kReport;
}

// The report becomes a call, unless it came late in a call and brought no number.
void FinishReport(ModemReader& m, std::vector<CallerIdCall>& calls) {
  if (m.reportHasNumber || !m.reportNeedsNumber) calls.push_back(m.report);
  m.state = State::kInCall;
}

void CallWithoutCallerId(std::vector<CallerIdCall>& calls) {
  calls.push_back(CallerIdCall{});
}

void OnField(ModemReader& m, LineType type, std::string_view value, std::uint64_t nowMs,
             std::vector<CallerIdCall>& calls) {
  // From idle or ringing the report stands for the call even without a number. In a call already
  // handed over, it needs a number to count.
  if (m.state != State::kReport) {
    StartReport(m, m.state == State::kInCall);
  } else {
    // A field given twice begins the report of the next call.
    const bool again = (type == LineType::kNumber && m.reportHasNumber) ||
                       (type == LineType::kDate && !m.report.date.empty()) ||
                       (type == LineType::kTime && !m.report.time.empty());
    // After NMBR, a second NMBR hands over the first report and opens another. A field that came
    // with an empty date or time does not count as given.
    if (again) {
      FinishReport(m, calls);
      StartReport(m, true);
    }
  }
  m.lastMs = nowMs;
  switch (type) {
    case LineType::kDate:
      m.report.date = Bounded(value);
      break;
    case LineType::kTime:
      m.report.time = Bounded(value);
      break;
    case LineType::kNumber:
      m.report.number = BoundedNumber(value);
      // Set even when the value is empty: the field itself was there.
      m.reportHasNumber = true;
      break;
    case LineType::kName:
      m.report.name = Bounded(value);
      break;
    default:
      break;
  }
}

void OnLine(ModemReader& m, const InputLine& line, std::uint64_t nowMs,
            std::vector<CallerIdCall>& calls) {
  std::string_view value;
  // An overlong line still has its beginning, so its type can be told although its value is not
  // used.
  const LineType type = Classify(line.text, value);
  // A cut line is not read at all: its value could be any part of what was sent. Where it may
  // have been part of a report, the report cannot be vouched for.
  if (line.overlong || line.unended) {
    m.cutLines.push_back(line);
    if (m.state == State::kReport ||
        (type != LineType::kOther && type != LineType::kRing && type != LineType::kCallEnd)) {
      if (m.state != State::kReport) StartReport(m, false);
      m.report.doubtful = true;
      // Set although no number was read, so that FinishReport hands the doubtful report over even
      // late in a call.
      m.reportHasNumber = true;
      m.lastMs = nowMs;
    }
    return;
  }
  switch (type) {
    case LineType::kRing:
      if (m.state == State::kRinging) CallWithoutCallerId(calls);
      if (m.state == State::kReport) FinishReport(m, calls);
      // Reads the state as FinishReport may have left it. From idle, the first RING gives
      // kRinging, the second appends a call without caller ID and gives kInCall, and a third adds
      // nothing.
      m.state = m.state == State::kIdle ? State::kRinging : State::kInCall;
      m.lastMs = nowMs;
      break;
    case LineType::kCallEnd:
      if (m.state == State::kRinging) CallWithoutCallerId(calls);
      if (m.state == State::kReport) FinishReport(m, calls);
      m.state = State::kIdle;
      break;
    case LineType::kOther:
      break;
    default:
      OnField(m, type, value, nowMs, calls);
      break;
  }
}

}  // namespace

void ModemFeed(ModemReader& m, std::string_view bytes, std::uint64_t nowMs,
               std::vector<CallerIdCall>& calls) {
  // What the quiet before these bytes ended comes first.
  ModemTick(m, nowMs, calls);
  std::vector<InputLine> lines;
  FeedLines(m.lines, bytes, lines);
  for (const InputLine& line : lines) OnLine(m, line, nowMs, calls);
}

void ModemTick(ModemReader& m, std::uint64_t nowMs, std::vector<CallerIdCall>& calls) {
  // Unsigned, so a nowMs earlier than lastMs would wrap to a huge quiet and end the state at once.
  const std::uint64_t quiet = nowMs - m.lastMs;
  if (m.state == State::kReport && quiet >= kReportQuietMs) {
    FinishReport(m, calls);
    // The ring gap is counted from here, not from the last report line.
    m.lastMs = nowMs;
  } else if (m.state == State::kRinging && quiet >= kRingGapMs) {
    CallWithoutCallerId(calls);
    m.state = State::kIdle;
  } else if (m.state == State::kInCall && quiet >= kRingGapMs) {
    m.state = State::kIdle;
  }
}

void ModemEnd(ModemReader& m, std::vector<CallerIdCall>& calls) {
  std::vector<InputLine> lines;
  EndLines(m.lines, lines);
  // No clock is passed in, so lastMs stands in; the state is idle on return whatever the time.
  for (const InputLine& line : lines) OnLine(m, line, m.lastMs, calls);
  if (m.state == State::kReport) FinishReport(m, calls);
  // Cannot follow the line above with a second call, since FinishReport has left kInCall.
  if (m.state == State::kRinging) CallWithoutCallerId(calls);
  m.state = State::kIdle;
}

int ModemWaitMs(const ModemReader& m, std::uint64_t nowMs) {
  std::uint64_t bound;
  switch (m.state) {
    case State::kIdle:
      return -1;
    case State::kReport:
      bound = kReportQuietMs;
      break;
    default:
      bound = kRingGapMs;
      break;
  }
  const std::uint64_t quiet = nowMs - m.lastMs;
  // With a report whose last line came at 1000, a call at 1100 returns 150. The difference is at
  // most 8000, so it fits an int.
  return quiet >= bound ? 0 : static_cast<int>(bound - quiet);
}

}  // namespace capture
