// The screening's use of the door's memory: whether it counts for this call's record, the
// caller as the BBS knows him across calls, and the call's outcome row. A memory that cannot be
// used is said once, on the console and in the activity log, and the call runs without it.
#pragma once

#include <string>
#include <string_view>

#include "screening/recordkinds.h"

// Whether a number confirmed before counts for a record of this kind (MEMORY and DATABASE).
bool MemoryCountsFor(const RecordKind* kind);
// Opens the memory when it counts for the record read; says so when it cannot be used.
void OpenCallMemory(const RecordKind* kind);

// The caller as the BBS tells its callers apart: "#" and the record number of a drop file that
// carries one, else the name in upper case.
std::string CallerKey(std::string_view nameUpper);

// The captured number was confirmed on an earlier call.
bool NumberConfirmedEarlier();
// The caller answered Yes: the captured number joins his confirmed numbers.
void RememberConfirmation();

// The call's outcome so far ("private", "no-caller-id", "vip", "match", "remembered",
// "confirmed", "declined", "bad-number", "bad-name"), the latest one standing.
void NoteOutcome(const char* outcome);
// One row for the call, when the memory counts for its record.
void WriteCallRow();

void ResetCallMemory();
