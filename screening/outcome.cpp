/*
 * Keeps what is fixed about each outcome in one table and finds a row by enum value or by name,
 * which the EXITCODES setting relies on.
 */
#include "screening/outcome.h"

#include <iterator>

namespace {

// The rows have to stand in the enum's order, because OutcomeOf uses the enum value as an index.
constexpr OutcomeRow kRows[] = {
    {OutcomeKind::kPassed, "passed", false, true},
    {OutcomeKind::kVip, "vip", false, true},
    {OutcomeKind::kRestricted, "restricted", false, true},
    {OutcomeKind::kPrivate, "private", true, true},
    {OutcomeKind::kNoCallerId, "nocid", true, true},
    {OutcomeKind::kBadNumber, "badnumber", true, true},
    {OutcomeKind::kIdle, "idle", true, true},
    {OutcomeKind::kTimeUp, "timeup", false, true},
    {OutcomeKind::kHangUp, "hangup", true, true},
    {OutcomeKind::kKicked, "kicked", false, false},
    {OutcomeKind::kCarrierLost, "carrierlost", false, false},
    {OutcomeKind::kFailed, "failed", false, false},
};

// Lowers only a, so b has to be in lower case already, as the table's names are.
bool SameInAnyCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// Catches a missing or extra row, but not two rows in the wrong order.
static_assert(std::size(kRows) == kOutcomeCount);

}  // namespace

std::span<const OutcomeRow> OutcomeRows() {
  return kRows;
}

const OutcomeRow& OutcomeOf(OutcomeKind outcome) {
  return kRows[static_cast<std::size_t>(outcome)];
}

// Leaves outcome untouched when no row matches.
bool OutcomeNamed(std::string_view name, OutcomeKind& outcome) {
  for (const OutcomeRow& row : kRows) {
    if (SameInAnyCase(name, row.name)) {
      outcome = row.outcome;
      return true;
    }
  }
  return false;
}
