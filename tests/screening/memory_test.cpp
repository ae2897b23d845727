// The door's memory of confirmed numbers and call outcomes, on a real SQLite file.
#include "screening/memory.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "reset.h"
#include "tempdir.h"

namespace {

// gtest builds the fixture before SetUp and destroys it after TearDown, so ResetMemory runs while
// the directory that dir stands for still exists.
class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetAll(); }
  void TearDown() override { ResetMemory(); }
  TempDir dir{true};
};

// The braces fill the fields by position, so this order must follow the struct. One date is given
// and the text field before it stays empty, yet rows read back carry both firstSeen and lastSeen.
ConfirmedNumber Confirmation(std::string caller, std::string name, std::string number,
                             std::string date, int node) {
  return {std::move(caller), std::move(name), std::move(number), "", std::move(date), node};
}

TEST_F(MemoryTest, ConfirmedNumbersAreKeptOncePerCallerAndNumber) {
  ASSERT_EQ(OpenMemory("KORVANE.DB"), "");
  EXPECT_FALSE(NumberConfirmedBefore("#17", "222-555-1234"));
  EXPECT_TRUE(RememberConfirmedNumber(
      Confirmation("#17", "John Doe", "222-555-1234", "2027-01-02", 1)));
  // Same caller and number again: the row is updated, not doubled. lastSeen moves to Jan 4 and
  // node from 1 to 3, while firstSeen stays Jan 2.
  EXPECT_TRUE(RememberConfirmedNumber(
      Confirmation("#17", "John Doe", "222-555-1234", "2027-01-04", 3)));
  EXPECT_TRUE(RememberConfirmedNumber(
      Confirmation("#17", "John Doe", "222-555-9999", "2027-01-04", 2)));
  EXPECT_TRUE(
      RememberConfirmedNumber(Confirmation("ANN ROE", "Ann Roe", "222-555-1234", "2027-01-03", 1)));
  CloseMemory();

  // Another process's view: the rows are on disk.
  ASSERT_EQ(OpenMemory("KORVANE.DB"), "");
  EXPECT_TRUE(NumberConfirmedBefore("#17", "222-555-1234"));
  EXPECT_FALSE(NumberConfirmedBefore("#18", "222-555-1234"));
  EXPECT_FALSE(NumberConfirmedBefore("#17", "222-555-0000"));

  // The filter matches a name in any letter case, or the caller text such as #17. An empty filter
  // lists the whole table, here three rows from four writes.
  const std::vector<ConfirmedNumber> john = ListConfirmedNumbers("john doe");
  ASSERT_EQ(john.size(), 2u);
  EXPECT_EQ(john[0].number, "222-555-1234");
  EXPECT_EQ(john[0].firstSeen, "2027-01-02");
  EXPECT_EQ(john[0].lastSeen, "2027-01-04");
  EXPECT_EQ(john[0].node, 3);
  EXPECT_EQ(john[1].number, "222-555-9999");
  EXPECT_EQ(ListConfirmedNumbers("#17").size(), 2u);
  EXPECT_EQ(ListConfirmedNumbers("").size(), 3u);
  EXPECT_EQ(ListConfirmedNumbers("Nobody").size(), 0u);

  // The result counts the rows removed, so a repeat gives 0; -1 means a closed memory. Ann Roe's
  // row holds the same number and must survive.
  EXPECT_EQ(ForgetConfirmedNumber("JOHN DOE", "222-555-1234"), 1);
  EXPECT_EQ(ForgetConfirmedNumber("JOHN DOE", "222-555-1234"), 0);
  EXPECT_FALSE(NumberConfirmedBefore("#17", "222-555-1234"));
  EXPECT_TRUE(NumberConfirmedBefore("ANN ROE", "222-555-1234"));
  EXPECT_EQ(MemoryProblem(), "");
}

TEST_F(MemoryTest, CallsOfTheLastDaysInTheOrderWritten) {
  ASSERT_EQ(OpenMemory("KORVANE.DB"), "");
  const char* dates[] = {"2026-12-31", "2027-01-01", "2027-01-03", "2027-01-04", "2027-01-05"};
  int n = 0;
  for (const char* date : dates) {
    ASSERT_TRUE(WriteCallOutcome({date, "14:05:02", ++n, "#17", "John Doe", "number",
                                  "222-555-1234", "declined", 20, 5}));
  }
  // Today counts as one of the days: 4 days ending Jan 4 begin on Jan 1, which leaves out Dec 31.
  // A span of 1 is today alone.
  const std::vector<CallOutcome> week = CallsOfLastDays("2027-01-04", 4);
  ASSERT_EQ(week.size(), 3u);  // Jan 1 to 4; the 5th lies after today
  EXPECT_EQ(week[0].date, "2027-01-01");
  EXPECT_EQ(week[2].date, "2027-01-04");
  EXPECT_EQ(week[2].node, 4);
  EXPECT_EQ(week[2].outcome, "declined");
  EXPECT_EQ(week[2].levelBefore, 20);
  EXPECT_EQ(week[2].levelAfter, 5);
  EXPECT_EQ(CallsOfLastDays("2027-01-04", 1).size(), 1u);
}

TEST_F(MemoryTest, AFileThatIsNoDatabaseLeavesTheMemoryClosed) {
  std::filesystem::create_directory("ADIR");
  // SQLite opens a file without reading it, and text like this is refused when a statement first
  // needs the header. OpenMemory has to report that itself, not leave it to a later call.
  dir.Write("TEXT.DB", std::string(4096, 'x'));
  const struct {
    const char* what;
    const char* name;
  } cases[] = {
      {"a directory", "ADIR"},
      {"a directory that is not there", "NODIR/KORVANE.DB"},
      {"a file that is no database", "TEXT.DB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(OpenMemory(c.name), "");
    EXPECT_FALSE(MemoryIsOpen());
    EXPECT_FALSE(NumberConfirmedBefore("#17", "222-555-1234"));
    EXPECT_FALSE(WriteCallOutcome({}));
    EXPECT_EQ(ForgetConfirmedNumber("#17", "222-555-1234"), -1);
  }
  EXPECT_EQ(dir.Read("TEXT.DB"), std::string(4096, 'x'));
}

TEST_F(MemoryTest, AMemoryHeldPastTheWaitIsClosedForTheRun) {
  ASSERT_EQ(OpenMemory("KORVANE.DB"), "");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open("KORVANE.DB", &other), SQLITE_OK);
  // BEGIN EXCLUSIVE takes the lock at once, without waiting for a first write, so the door's next
  // write meets a busy database.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(RememberConfirmedNumber(
      Confirmation("#17", "John Doe", "222-555-1234", "2027-01-04", 1)));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(kMemoryWaitMs - 100));
  EXPECT_LT(waited, std::chrono::milliseconds(kMemoryWaitMs + 3000));
  EXPECT_FALSE(MemoryIsOpen());
  EXPECT_NE(MemoryProblem().find("locked"), std::string::npos) << MemoryProblem();
  // Closed: nothing more waits.
  const auto again = std::chrono::steady_clock::now();
  // The other connection still holds its lock here, so a quick false shows that the call did not
  // wait for it. The rollback must stay after this check.
  EXPECT_FALSE(WriteCallOutcome({}));
  EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(100));
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
}

}  // namespace
