// What a call came to, for the BBS and the sysop: one name per outcome, used by the result file,
// the exit-code setting and the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

enum class OutcomeKind : std::uint8_t {
  kPassed,       // normal access: the number matched or was confirmed
  kVip,          // in VIPUSER.LST
  kRestricted,   // declined the new number, or a bad name
  kPrivate,      // private or blocked number: line dropped
  kNoCallerId,   // no number received: line dropped
  kBadNumber,    // number in NUMBERS.BAD: line dropped
  kIdle,         // no key within the inactivity limit: line dropped
  kTimeUp,       // the caller's time ran out
  kHangUp,       // the sysop hung up (alt-h)
  kKicked,       // the sysop sent the caller back (alt-k)
  kCarrierLost,  // the caller went
  kFailed,       // a missing file or another failure ended the run
};

inline constexpr std::size_t kOutcomeCount = 12;

struct OutcomeRow {
  OutcomeKind outcome;
  const char* name;   // lower case, as the result file, the setting and the report write it
  bool dropsLine;     // the door cuts the line at this outcome
  bool codeSettable;  // its exit code may be set; the others keep codes with meanings of their own
};

// Every outcome, in the order of the enum.
std::span<const OutcomeRow> OutcomeRows();
const OutcomeRow& OutcomeOf(OutcomeKind outcome);
// The outcome of a name in any case; false for none.
bool OutcomeNamed(std::string_view name, OutcomeKind& outcome);
