/*
 * Keeps confirmed numbers and call outcomes in one SQLite file behind a single connection.
 * OpenMemory makes the tables and must succeed first; each operation then prepares a Statement,
 * binds its values and steps it through Run or EachRow. A failure on the way goes through Fail,
 * which notes the reason and closes the connection, so later operations find the memory closed and
 * do nothing.
 */
#include "screening/memory.h"

#include <sqlite3.h>

#include "platform/dosfile.h"
#include "platform/fileinfo.h"
#include "platform/reset.h"

namespace {

// Null means closed, and that is the only open or closed state there is.
sqlite3* gDb = nullptr;
// Outlives the connection: CloseMemory leaves it alone, so the reason can still be asked for after
// a failure.
std::string gProblem;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS confirmed_numbers("
    " caller TEXT NOT NULL, name TEXT NOT NULL, number TEXT NOT NULL,"
    " first_seen TEXT NOT NULL, last_seen TEXT NOT NULL, node INTEGER NOT NULL,"
    " PRIMARY KEY (caller, number));"
    "CREATE TABLE IF NOT EXISTS calls("
    " id INTEGER PRIMARY KEY, date TEXT NOT NULL, time TEXT NOT NULL, node INTEGER NOT NULL,"
    " caller TEXT NOT NULL, name TEXT NOT NULL, number_class TEXT NOT NULL,"
    " number TEXT NOT NULL, outcome TEXT NOT NULL, level_before INTEGER NOT NULL,"
    " level_after INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS calls_by_date ON calls(date);";

// A failure closes the memory for the rest of the run: a node that holds it past the wait
// costs a call that wait once, not at every step.
bool Fail(const char* what) {
  // The text is copied before the close, because sqlite3_errmsg needs the connection.
  gProblem = std::string(what) + ": " + (gDb ? sqlite3_errmsg(gDb) : "no database");
  // Run and EachRow come here while their Statement still lives. sqlite3_close_v2 allows that and
  // frees the connection once the statement is finalized; plain sqlite3_close would refuse.
  if (gDb) sqlite3_close_v2(gDb);
  gDb = nullptr;
  return false;
}

// A statement with its texts and numbers bound in order; finalized when it goes.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  Statement(const char* sql) {
    // A failed prepare, or a closed memory, leaves stmt null: the binds then do nothing, and Run
    // or EachRow reports the failure.
    if (gDb && sqlite3_prepare_v2(gDb, sql, -1, &stmt, nullptr) != SQLITE_OK) stmt = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& Text(int at, std::string_view text) {
    if (stmt)
      sqlite3_bind_text(stmt, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Number(int at, int n) {
    if (stmt) sqlite3_bind_int(stmt, at, n);
    return *this;
  }
  std::string Column(int at) const {
    // Text first, then its byte count, the order SQLite asks for; a NULL column reads as empty.
    const auto* text = sqlite3_column_text(stmt, at);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_column_bytes(stmt, at)))
                : std::string();
  }
  int ColumnNumber(int at) const { return sqlite3_column_int(stmt, at); }
};

// Runs a statement that gives no rows; false (and the memory closed) when it failed.
bool Run(Statement& s, const char* what) {
  if (!s.stmt) return Fail(what);
  if (sqlite3_step(s.stmt) != SQLITE_DONE) return Fail(what);
  return true;
}

bool Exec(const char* sql, const char* what) {
  if (!gDb) return false;
  if (sqlite3_exec(gDb, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return Fail(what);
  return true;
}

// Steps through the rows, calling row for each; false (and closed) on a failure.
template <typename Row>
bool EachRow(Statement& s, const char* what, Row row) {
  if (!s.stmt) return Fail(what);
  for (;;) {
    const int rc = sqlite3_step(s.stmt);
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_ROW) return Fail(what);
    row(s);
  }
}

}  // namespace

std::string OpenMemory(std::string_view dosName) {
  CloseMemory();
  gProblem.clear();
  const std::string host = plat::DosToHostPath(dosName);
  // Asked before the open, which would otherwise create the file there.
  if (const std::string net = plat::NetworkFileSystem(dosName); !net.empty()) {
    gProblem = "lies on a network file system (" + net +
               "), where SQLite's locks do not hold between machines; give it a local directory";
    return gProblem;
  }
  // No URI names, no extensions: the name is a plain path.
  if (sqlite3_open_v2(host.c_str(), &gDb,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // SQLite usually hands back a connection even when the open fails, so Fail can take its
    // message and must close it.
    Fail("cannot be opened");
    return gProblem;
  }
  sqlite3_extended_result_codes(gDb, 1);
  // Set before the first statement, since the switch to WAL and BEGIN IMMEDIATE can themselves
  // meet another node's lock.
  sqlite3_busy_timeout(gDb, kMemoryWaitMs);
  // WAL lets the other nodes read while one writes; FULL makes each row reach the disk before
  // the call goes on.
  if (!Exec("PRAGMA journal_mode=WAL", "cannot be opened") ||
      !Exec("PRAGMA synchronous=FULL", "cannot be opened") ||
      !Exec("BEGIN IMMEDIATE", "cannot be opened")) {
    return gProblem;
  }
  if (!Exec(kSchema, "cannot be opened")) return gProblem;
  if (!Exec("COMMIT", "cannot be opened")) return gProblem;
  return {};
}

bool MemoryIsOpen() {
  return gDb != nullptr;
}

const std::string& MemoryProblem() {
  return gProblem;
}

void CloseMemory() {
  if (gDb) sqlite3_close_v2(gDb);
  gDb = nullptr;
}

bool NumberConfirmedBefore(std::string_view caller, std::string_view number) {
  // An empty number never counts as confirmed, whatever the table holds.
  if (!gDb || number.empty()) return false;
  Statement s("SELECT 1 FROM confirmed_numbers WHERE caller = ?1 AND number = ?2");
  s.Text(1, caller).Text(2, number);
  bool found = false;
  // Caller and number are the key, so at most one row comes. A read that fails before it also
  // answers false; MemoryProblem tells the two apart.
  EachRow(s, "cannot be read", [&](Statement&) { found = true; });
  return found;
}

bool RememberConfirmedNumber(const ConfirmedNumber& c) {
  if (!gDb) return false;
  // One statement: two nodes confirming the same number at once leave one row.
  Statement s(
      "INSERT INTO confirmed_numbers(caller, name, number, first_seen, last_seen, node)"
      " VALUES (?1, ?2, ?3, ?4, ?4, ?5) ON CONFLICT(caller, number) DO UPDATE SET"
      " name = excluded.name, last_seen = excluded.last_seen, node = excluded.node");
  // ?4 fills both dates of a new row, so c.firstSeen is not used. When the row exists, the update
  // leaves first_seen out and the day of the first Yes stays.
  s.Text(1, c.caller).Text(2, c.name).Text(3, c.number).Text(4, c.lastSeen).Number(5, c.node);
  return Run(s, "cannot be written");
}

bool WriteCallOutcome(const CallOutcome& c) {
  if (!gDb) return false;
  // No id is given: SQLite assigns it, and CallsOfLastDays sorts by it.
  Statement s(
      "INSERT INTO calls(date, time, node, caller, name, number_class, number, outcome,"
      " level_before, level_after) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  s.Text(1, c.date).Text(2, c.time).Number(3, c.node).Text(4, c.caller).Text(5, c.name);
  s.Text(6, c.numberClass).Text(7, c.number).Text(8, c.outcome);
  s.Number(9, c.levelBefore).Number(10, c.levelAfter);
  return Run(s, "cannot be written");
}

std::vector<ConfirmedNumber> ListConfirmedNumbers(std::string_view who) {
  std::vector<ConfirmedNumber> out;
  // An empty ?1 makes the condition true for every row. SQLite's built-in upper() raises only a to
  // z, so other letters must match exactly.
  Statement s(
      "SELECT caller, name, number, first_seen, last_seen, node FROM confirmed_numbers"
      " WHERE ?1 = '' OR upper(name) = upper(?1) OR upper(caller) = upper(?1)"
      " ORDER BY upper(name), number");
  s.Text(1, who);
  // A failure midway leaves the rows read so far in out; a caller that needs the full list has to
  // look at MemoryProblem.
  EachRow(s, "cannot be read", [&](Statement& r) {
    out.push_back(
        {r.Column(0), r.Column(1), r.Column(2), r.Column(3), r.Column(4), r.ColumnNumber(5)});
  });
  return out;
}

int ForgetConfirmedNumber(std::string_view who, std::string_view number) {
  Statement s(
      "DELETE FROM confirmed_numbers WHERE number = ?2 AND"
      " (upper(name) = upper(?1) OR upper(caller) = upper(?1))");
  s.Text(1, who).Text(2, number);
  if (!Run(s, "cannot be written")) return -1;
  // More than one row can go when callers with different keys share a name; 0 means that nothing
  // matched.
  return sqlite3_changes(gDb);
}

std::vector<CallOutcome> CallsOfLastDays(std::string_view today, int days) {
  std::vector<CallOutcome> out;
  // The lower bound is left out and today is counted: with days 7 and today the 10th, the rows run
  // from the 4th to the 10th. Dates compare as text, which works because year, month and day stand
  // in that order at fixed width.
  Statement s(
      "SELECT date, time, node, caller, name, number_class, number, outcome, level_before,"
      " level_after FROM calls WHERE date > date(?1, '-' || ?2 || ' days') AND date <= ?1"
      " ORDER BY id");
  s.Text(1, today).Number(2, days);
  EachRow(s, "cannot be read", [&](Statement& r) {
    out.push_back({r.Column(0), r.Column(1), r.ColumnNumber(2), r.Column(3), r.Column(4),
                   r.Column(5), r.Column(6), r.Column(7), r.ColumnNumber(8), r.ColumnNumber(9)});
  });
  return out;
}

void ResetMemory() {
  CloseMemory();
  // CloseMemory keeps the last problem, so a full reset has to clear it as well.
  gProblem.clear();
}

namespace {
// Registers the reset while the program's statics are set up; the bool exists only to make that
// call happen.
[[maybe_unused]] const bool kResetRegistered = plat::RegisterReset(plat::kResetLayers, ResetMemory);
}  // namespace
