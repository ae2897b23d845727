#include "screening/outcome.h"

#include <iterator>

namespace {

constexpr OutcomeRow kRows[] = {
    {CallOutcome::kPassed, "passed", false, true},
    {CallOutcome::kVip, "vip", false, true},
    {CallOutcome::kRestricted, "restricted", false, true},
    {CallOutcome::kPrivate, "private", true, true},
    {CallOutcome::kNoCallerId, "nocid", true, true},
    {CallOutcome::kBadNumber, "badnumber", true, true},
    {CallOutcome::kIdle, "idle", true, true},
    {CallOutcome::kTimeUp, "timeup", false, true},
    {CallOutcome::kHangUp, "hangup", true, true},
    {CallOutcome::kKicked, "kicked", false, false},
    {CallOutcome::kCarrierLost, "carrierlost", false, false},
    {CallOutcome::kFailed, "failed", false, false},
};

bool SameInAnyCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

static_assert(std::size(kRows) == kOutcomeCount);

}  // namespace

std::span<const OutcomeRow> OutcomeRows() {
  return kRows;
}

const OutcomeRow& OutcomeOf(CallOutcome outcome) {
  return kRows[static_cast<std::size_t>(outcome)];
}

bool OutcomeNamed(std::string_view name, CallOutcome& outcome) {
  for (const OutcomeRow& row : kRows) {
    if (SameInAnyCase(name, row.name)) {
      outcome = row.outcome;
      return true;
    }
  }
  return false;
}
