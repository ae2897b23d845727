/*
 * Turns the number text of a reported call into a kind with digits and builds the capture line
 * from it. ReadCallerNumber tests the text in a fixed order: length, nothing reported, withheld
 * words, undelivered words, then character by character. CaptureLine has NumberValue turn that
 * result into the field's text, and takes the current date or time where the call's own fails its
 * check. No state is kept between calls.
 */
#include "tools/capture/caller_id.h"

#include "platform/cp437.h"
#include "support/capture_line.h"

namespace capture {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Upper case with "_" and blanks as "-", so OUT_OF_AREA, Out of area and OUT-OF-AREA are one.
std::string WordForm(std::string_view s) {
  std::string w;
  for (char c : s) {
    c = plat::AsciiUpper(c);
    if (c == '_' || c == ' ') c = '-';
    w += c;
  }
  return w;
}

// The words modems, mgetty and Network Caller ID servers use for a number the caller withheld
// and for one the network did not deliver.
constexpr std::string_view kPrivateWords[] = {
    "P", "PRIVATE", "ANONYMOUS", "ANON", "BLOCKED", "RESTRICTED", "WITHHELD", "PRIVATE-NUMBER"};
// Entries in both lists must have the shape WordForm yields, upper case with hyphens, or they can
// never match: "no number" is looked up as NO-NUMBER.
constexpr std::string_view kOutOfAreaWords[] = {
    "O", "OUT-OF-AREA", "OUTOFAREA", "UNAVAILABLE", "UNKNOWN", "NO-NUMBER", "UNAVAIL"};

bool IsOneOf(std::string_view word, const std::string_view* words, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (word == words[i]) return true;
  return false;
}

bool IsSeparator(char c) {
  return c == ' ' || c == '-' || c == '.' || c == '(' || c == ')';
}

}  // namespace

CallerNumber ReadCallerNumber(std::string_view reported) {
  CallerNumber n;
  // Measured before trimming. BoundedNumber keeps 65 bytes of a longer report, which is what lets
  // this test see that it was cut.
  if (reported.size() > kMaxField) {
    n.problem = "too long";
    return n;
  }
  std::string_view s = Trim(reported);
  const std::string word = WordForm(s);
  if (s.empty() || word == "NONE" || word == "-") return n;
  if (IsOneOf(word, kPrivateWords, std::size(kPrivateWords))) {
    n.kind = NumberKind::kPrivate;
    return n;
  }
  if (IsOneOf(word, kOutOfAreaWords, std::size(kOutOfAreaWords))) {
    n.kind = NumberKind::kOutOfArea;
    return n;
  }
  std::string digits;
  // s is not empty here, so front() is valid. "+1 (555) 123-4567" gives 15551234567; a plus
  // further on is refused.
  std::size_t i = s.front() == '+' ? 1 : 0;
  for (; i < s.size(); ++i) {
    if (IsDigit(s[i])) {
      digits += s[i];
    } else if (!IsSeparator(s[i])) {
      n.problem = "not a number";
      return n;
    }
  }
  // Reached by text made of separators alone, such as "()" or a lone "+".
  if (digits.empty()) {
    n.problem = "not a number";
  } else if (digits.size() > kMaxDigits) {
    n.problem = "longer than 15 digits";
  } else {
    n.kind = NumberKind::kNumber;
    n.digits = digits;
  }
  return n;
}

std::string NumberValue(const CallerNumber& number) {
  switch (number.kind) {
    case NumberKind::kNumber:
      return number.digits;
    case NumberKind::kPrivate:
      return "P";
    case NumberKind::kOutOfArea:
      return "O";
    case NumberKind::kNone:
      break;
  }
  return "";
}

bool IsMonthDay(std::string_view mmdd) {
  if (mmdd.size() != 4 || !IsDigit(mmdd[0]) || !IsDigit(mmdd[1]) || !IsDigit(mmdd[2]) ||
      !IsDigit(mmdd[3]))
    return false;
  const int month = (mmdd[0] - '0') * 10 + (mmdd[1] - '0');
  const int day = (mmdd[2] - '0') * 10 + (mmdd[3] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool IsHourMinute(std::string_view hhmm) {
  if (hhmm.size() != 4 || !IsDigit(hhmm[0]) || !IsDigit(hhmm[1]) || !IsDigit(hhmm[2]) ||
      !IsDigit(hhmm[3]))
    return false;
  const int hour = (hhmm[0] - '0') * 10 + (hhmm[1] - '0');
  const int minute = (hhmm[2] - '0') * 10 + (hhmm[3] - '0');
  return hour <= 23 && minute <= 59;
}

std::string CaptureLine(const CallerIdCall& call, const CallerNumber& number,
                        std::string_view nowMmdd, std::string_view nowHhmm) {
  // Date and time are judged separately, so a call with date 1221 and time 2460 keeps its date and
  // gets nowHhmm.
  const std::string_view date = IsMonthDay(call.date) ? std::string_view(call.date) : nowMmdd;
  const std::string_view time = IsHourMinute(call.time) ? std::string_view(call.time) : nowHhmm;
  return EncodeCaptureLine(date, time, NumberValue(number));
}

std::string Printable(std::string_view text, std::size_t max) {
  std::string out;
  for (char c : text) {
    // Tested before appending, so text of exactly max bytes gets no dots, while a cut one comes
    // out as max + 3 bytes.
    if (out.size() == max) {
      out += "...";
      break;
    }
    // Bytes from 0x80 up fail one of the two bounds whether char is signed or not.
    out += c >= 0x20 && c < 0x7F ? c : '?';
  }
  return out;
}

}  // namespace capture
