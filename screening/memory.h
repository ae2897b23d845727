// The door's own memory, one database file shared by every node of the BBS: the numbers each
// caller confirmed with Yes, and the outcome of each call. No BBS keeps a number the door
// stores in its record, so a caller who confirmed one is known by it here on his next call.
//
// The file is SQLite's, in write-ahead-log mode, so that nodes read while one writes and a
// process killed at any moment leaves it whole. Its tables, for `sqlite3 KORVANE.DB`:
//   confirmed_numbers(caller TEXT, name TEXT, number TEXT, first_seen TEXT, last_seen TEXT,
//                     node INTEGER), one row a caller and number (caller and number its key);
//                     dates "YYYY-MM-DD", node the one of the last confirmation
//   calls(id INTEGER, date TEXT, time TEXT, node INTEGER, caller TEXT, name TEXT,
//         number_class TEXT, number TEXT, outcome TEXT, level_before INTEGER,
//         level_after INTEGER), one row a call, in the order written; time "HH:MM:SS"
// `caller` is how the BBS tells its callers apart across calls ("#17" for record 17, else the
// name in upper case); `name` the caller's name as the record gave it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct ConfirmedNumber {
  std::string caller;
  std::string name;
  std::string number;
  std::string firstSeen;  // YYYY-MM-DD
  std::string lastSeen;
  int node = 0;
};

// number_class: "number", "private" or "none"; outcome: one of the screening's outcomes.
struct CallOutcome {
  std::string date;  // YYYY-MM-DD
  std::string time;  // HH:MM:SS
  int node = 0;
  std::string caller;
  std::string name;
  std::string numberClass;
  std::string number;
  std::string outcome;
  int levelBefore = 0;
  int levelAfter = 0;
};

// Opens (and makes, when new) the memory at a DOS name. Answers an empty text, or why it
// cannot be used: then every operation below does nothing and answers as an empty memory. A
// file on a network file system is refused, as SQLite's locks do not hold there.
std::string OpenMemory(std::string_view dosName);
bool MemoryIsOpen();
// Why the last operation failed (the memory is closed after it); empty when none did.
const std::string& MemoryProblem();
void CloseMemory();

// Each write and read waits at most this long for a node that holds the file; a memory held
// longer is closed for the rest of the run.
inline constexpr int kMemoryWaitMs = 5000;

// Whether the caller confirmed this number on an earlier call.
bool NumberConfirmedBefore(std::string_view caller, std::string_view number);
// Notes a Yes: a new row, or the row's last date and node. False when it could not be written.
bool RememberConfirmedNumber(const ConfirmedNumber& confirmed);
// One row for the call; false when it could not be written.
bool WriteCallOutcome(const CallOutcome& call);

// The confirmed numbers of callers whose name or caller key is `who` (any case), or of every
// caller when `who` is empty; ordered by name, then number.
std::vector<ConfirmedNumber> ListConfirmedNumbers(std::string_view who);
// Removes the number of the caller so named; answers how many rows went, -1 on a failure.
int ForgetConfirmedNumber(std::string_view who, std::string_view number);
// The calls of the last `days` days up to today (YYYY-MM-DD; 1: today alone), oldest first.
std::vector<CallOutcome> CallsOfLastDays(std::string_view today, int days);

void ResetMemory();
