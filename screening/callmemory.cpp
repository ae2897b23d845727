/*
 * Ties a call's screening to the memory of confirmed numbers: opens it at most once per call, asks
 * it about a number, stores a confirmation and writes a closing row with the outcome. The progress
 * of this lives in gCall, which a reset clears. After a memory operation a failure is looked for
 * and told to the console and the log, while the screening carries on.
 */
#include "screening/callmemory.h"

#include "door/door.h"
#include "door/dropfile.h"
#include "platform/console_write.h"
#include "platform/reset.h"
#include "platform/time_source.h"
#include "screening/config.h"
#include "screening/logs.h"
#include "screening/memory.h"
#include "screening/state.h"

namespace {

struct CallMemoryState {
  bool tried = false;     // the memory was opened (or found unusable) for this call
  bool reported = false;  // its failure was said
  const char* outcome = "";
};
CallMemoryState gCall;

// Gives the last two digits, zero-filled: 7 becomes 07 and 2024 becomes 24; n must not be
// negative.
std::string Two(int n) {
  return std::string(1, static_cast<char>('0' + n / 10 % 10)) + static_cast<char>('0' + n % 10);
}

std::string IsoDate(const plat::Date& d) {
  return std::to_string(d.year) + "-" + Two(d.month) + "-" + Two(d.day);
}

// A memory that failed is said once; the call goes on as without it.
void SayIfFailed() {
  if (MemoryIsOpen() || gCall.reported || MemoryProblem().empty()) return;
  gCall.reported = true;
  const std::string& db = ScreeningConfig.options.database;
  plat::ConsoleMessage(db + ": " + MemoryProblem() +
                       "; the screening runs without its memory of confirmed numbers\r\n");
  LogActivity(db + ": " + MemoryProblem() + "; screening without the number memory");
}

}  // namespace

bool MemoryCountsFor(const RecordKind* kind) {
  const ScreeningOptionsRecord& o = ScreeningConfig.options;
  if (o.database.empty() || !kind) return false;
  // kYes counts for whatever kind of record was found, kAuto only for one whose phonesReadBack is
  // false.
  return o.memory == MemorySetting::kYes ||
         (o.memory == MemorySetting::kAuto && !kind->phonesReadBack);
}

void OpenCallMemory(const RecordKind* kind) {
  if (gCall.tried || !MemoryCountsFor(kind)) return;
  // Set before the open, so a failed one is not tried again in this call; a kind the memory does
  // not count for returns earlier and leaves it unset.
  gCall.tried = true;
  OpenMemory(ScreeningConfig.options.database);
  SayIfFailed();
}

// Lookup and storing both take their key from here and so agree: record 12 gives #12 whatever the
// name, and record number 0 falls back to the name.
std::string CallerKey(std::string_view nameUpper) {
  if (CallerInfo.RecordNumber != 0) return "#" + std::to_string(CallerInfo.RecordNumber);
  return std::string(nameUpper);
}

bool NumberConfirmedEarlier() {
  const ScreeningStateRecord& st = ScreeningState;
  const bool known =
      NumberConfirmedBefore(CallerKey(st.recordNameUpper.view()), st.capturedNumber.view());
  SayIfFailed();
  return known;
}

void RememberConfirmation() {
  const ScreeningStateRecord& st = ScreeningState;
  if (!MemoryIsOpen()) return;
  RememberConfirmedNumber({CallerKey(st.recordNameUpper.view()), st.recordName.str(),
                           st.capturedNumber.str(), "", IsoDate(plat::GetDate()),
                           CallerInfo.NodeNumber});
  SayIfFailed();
}

void NoteOutcome(const char* outcome) {
  // Only the pointer is kept, so the text has to last until WriteCallRow reads it.
  gCall.outcome = outcome;
}

void WriteCallRow() {
  const ScreeningStateRecord& st = ScreeningState;
  if (!gCall.tried) {
    // A call that never reached the record (private, no caller ID): the kind it would have met.
    std::string why;
    OpenCallMemory(FindRecordKind(why));
  }
  if (!MemoryIsOpen()) return;
  const plat::TimeOfDay& t = DoorState.StartTime;
  const bool number = !st.isPrivate && !st.noCallerId;
  // A call that read no record is known by the drop file's name.
  const bool read = !st.oldLevelText.empty();
  // A record read at level 10 and now at 30 puts 10 and 30 in the row; without one, the drop
  // file's level fills both places.
  const int before = read ? TextToLong(st.oldLevelText) : CallerInfo.SecurityLevel;
  WriteCallOutcome(
      {IsoDate(plat::GetDate()), Two(t.hour) + ":" + Two(t.minute) + ":" + Two(t.second),
       CallerInfo.NodeNumber,
       CallerKey(read ? st.recordNameUpper.view() : UpperText(CallerInfo.UserName).view()),
       read ? st.recordName.str() : CallerInfo.UserName.str(),
       st.isPrivate ? "private"
       : number     ? "number"
                    : "none",
       st.capturedNumber.str(), gCall.outcome, before, read ? st.recordLevel : before});
  SayIfFailed();
}

void ResetCallMemory() {
  gCall = CallMemoryState{};
}

namespace {
// The constant exists for its initialiser, which registers the reset during static initialisation.
[[maybe_unused]] const bool kResetRegistered =
    plat::RegisterReset(plat::kResetLayers, ResetCallMemory);
}  // namespace
