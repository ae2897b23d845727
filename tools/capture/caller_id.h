// A call as a caller-ID source reports it, what its number means for the door, and the capture
// line the door reads for it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace capture {

// The longest number written: E.164 numbers have at most 15 digits.
constexpr std::size_t kMaxDigits = 15;
// What is kept of a source's texts (number, name, line label) as they came.
constexpr std::size_t kMaxField = 64;

// One call, as its source gave it. The texts are cut to kMaxField bytes (the number to one
// more) and may hold anything.
struct CallerIdCall {
  std::string line;    // the tty, modem LINE or NCID LINE label
  std::string number;  // the number as reported; empty when the call had none
  std::string name;
  std::string date;  // MMDD from the source, or empty
  std::string time;  // HHMM from the source, or empty
  // A line of the report was cut (by the length bound or the end of the input): what the call
  // brought cannot be vouched for.
  bool doubtful = false;
};

enum class NumberKind { kNumber, kPrivate, kOutOfArea, kNone };

struct CallerNumber {
  NumberKind kind = NumberKind::kNone;
  std::string digits;  // kNumber: 1 to kMaxDigits digits
  // Why a reported number was not taken as one ("not a number", "longer than 15 digits").
  std::string problem;
};

// What a reported number means: digits, separators (blank - . ( )) and one leading + are a
// number and keep their digits; P and the words for a withheld number are private; O and the
// words for an unknown number are out of area; an empty report, "none" and "-" are no caller
// ID, and so is anything else (a report longer than kMaxField too), with the problem named.
CallerNumber ReadCallerNumber(std::string_view reported);

// The value after "NMBR = ": the digits, "P", "O", or empty.
std::string NumberValue(const CallerNumber& number);

// True for MMDD and HHMM texts that name a day of the year and a time of day.
bool IsMonthDay(std::string_view mmdd);
bool IsHourMinute(std::string_view hhmm);

// The capture line "DATE = MMDD TIME = HHMM NMBR = <value>" with CR LF; date and time are the
// call's own when it has valid ones, else nowMmdd and nowHhmm.
std::string CaptureLine(const CallerIdCall& call, const CallerNumber& number,
                        std::string_view nowMmdd, std::string_view nowHhmm);

// text with every byte outside printable ASCII replaced by '?', cut to max bytes ("..." marks
// the cut): what a log line or a message may show of outside bytes.
std::string Printable(std::string_view text, std::size_t max = kMaxField);

// The first max bytes of text.
inline std::string Bounded(std::string_view text, std::size_t max = kMaxField) {
  return std::string(text.substr(0, max));
}
// A reported number as kept: one byte more than a number may have, so that a longer report is
// still seen to be too long rather than read as its first part.
inline std::string BoundedNumber(std::string_view text) {
  return Bounded(text, kMaxField + 1);
}

}  // namespace capture
