/*
 * Checks the caller against the VIP, bad name and bad number lists. The lookups take no arguments
 * and return nothing: a test writes the list file into the node directory, fills in the caller in
 * ScreeningState, calls the lookup and reads the flag it leaves there. A missing list file ends
 * the lookup with a HaltRequest instead, whose code tells the lists apart. The fixture resets the
 * shared state before each test.
 */
#include "screening/lists.h"

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/halt.h"
#include "recording_driver.h"
#include "reset.h"
#include "screening/config.h"
#include "screening/state.h"
#include "screening_node.h"

namespace {

class ListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    InstallRecordingDriver();
    ScreeningConfig.numberTemplate.assign("999-999-9999");
    ScreeningConfig.areaCode.assign("222");
    ScreeningState.capturedNumber.assign("222-555-1234");
  }
  void Caller(std::string_view name, std::string_view handle) {
    ScreeningState.recordName.assign(name);
    ScreeningState.handle.assign(handle);
  }
  NodeDir node;
};

struct NameCase {
  std::vector<std::string> list;
  const char* name;
  const char* handle;
  bool vip;  // IsVipUser on this list
  bool bad;  // IsBadName on this list
};

TEST_F(ListsTest, NamesCompareUpperCasedWholeLines) {
  // Case does not matter on either side, but blanks do: "John Doe " with its trailing blank is
  // another name.
  const NameCase cases[] = {
      {{"john doe"}, "John Doe", "JD", true, true},
      {{"JOHN DOE"}, "john doe", "JD", true, true},
      {{"John Doe "}, "John Doe", "JD", false, false},
      {{" John Doe"}, "John Doe", "JD", false, false},
      {{}, "John Doe", "JD", false, false},
      {{"Other", "John Doe", "Another"}, "John Doe", "JD", true, true},
      {{"John Doe", "John Doe"}, "John Doe", "JD", true, true},
      // The handle counts for the bad names only.
      {{"shadow"}, "John Doe", "Shadow", false, true},
      // An empty line matches an empty handle (and an empty name).
      {{"Other", ""}, "John Doe", "", false, true},
      {{"Other", ""}, "John Doe", "JD", false, false},
      {{""}, "", "JD", true, true},
      // Only a to z change case: CP437 o-umlaut and O-umlaut stay different.
      {{"J\x94rg"}, "J\x99RG", "", false, false},
      {{"j\x94rg"}, "J\x94RG", "", true, true},
  };
  for (const NameCase& c : cases) {
    Caller(c.name, c.handle);
    node.WriteLines("VIPUSER.LST", c.list);
    node.WriteLines("BADNAMES.LST", c.list);
    // Both flags start as the opposite of what is expected, so a lookup that sets only one of the
    // two outcomes fails.
    ScreeningState.isVip = !c.vip;
    ScreeningState.isBadName = !c.bad;
    IsVipUser();
    IsBadName();
    std::string where = (c.list.empty() ? std::string("(empty)") : c.list.front()) + " / " +
                        c.name + " / " + c.handle;
    EXPECT_EQ(ScreeningState.isVip, c.vip) << where;
    EXPECT_EQ(ScreeningState.isBadName, c.bad) << where;
  }
}

TEST_F(ListsTest, BadNumberEntriesAreFormattedBeforeTheComparison) {
  // Seven digits get the configured area code: 5551234 becomes 222-555-1234 and matches. Entries
  // starting with 333 or 999 match as well, so their own area code does not count. An entry that
  // already has dashes or blanks does not match, not even 222-555-1234 itself.
  const struct {
    std::vector<std::string> list;
    bool bad;
  } cases[] = {
      {{"5551234"}, true},
      {{"3335551234"}, true},
      {{"9995551234"}, true},
      {{"0000000", "5551234", "1111111"}, true},
      {{"5551235"}, false},
      {{"555-1234"}, false},
      {{"555 1234"}, false},
      {{"222-555-1234"}, false},
      {{}, false},
      {{""}, false},
  };
  for (const auto& c : cases) {
    node.WriteLines("NUMBERS.BAD", c.list);
    ScreeningState.isBadNumber = !c.bad;
    IsBadNumber();
    EXPECT_EQ(ScreeningState.isBadNumber, c.bad) << (c.list.empty() ? "(empty)" : c.list[0]);
  }
}

TEST_F(ListsTest, ListWithoutFinalLineEndStillCountsItsLastEntry) {
  Caller("John Doe", "JD");
  node.WriteLines("VIPUSER.LST", {"Other", "John Doe"}, false);
  IsVipUser();
  EXPECT_TRUE(ScreeningState.isVip);
}

struct MissingCase {
  void (*lookup)();
  const char* file;
  int code;
  const char* text;  // what the caller is sent, colours taken out
  bool cleared;
};

TEST_F(ListsTest, MissingListsAreReportedEachWithItsOwnCode) {
  const MissingCase cases[] = {
      {IsVipUser, "VIPUSER.LST", 0, "unable to find VIPUSER.LST!\r\n\r\n", true},
      {IsBadName, "BADNAMES.LST", 1, "unable to find BADNAMES.LST\r\n\r\n", false},
      {IsBadNumber, "NUMBERS.BAD", 2, "unable to find NUMBERS.BAD\r\n\r\n", false},
  };
  for (const MissingCase& c : cases) {
    // The previous lookup ended in the middle by throwing, so what it sent and its tone must not
    // carry over.
    ResetAll();
    InstallRecordingDriver();
    // Zero is a real halt code here, the one for VIPUSER.LST, so "no halt" needs another value.
    int code = -1;
    try {
      c.lookup();
    } catch (const plat::HaltRequest& halt) {
      code = halt.code;
    }
    EXPECT_EQ(code, c.code) << c.file;
    // The clear-screen sequence is looked for in the raw output, because StripAnsi takes it out
    // before the text is compared.
    EXPECT_EQ(gRecorder.sent.find("\x1B[2J") != std::string::npos, c.cleared) << c.file;
    EXPECT_EQ(StripAnsi(gRecorder.sent), c.text) << c.file;
    EXPECT_GT(plat::gConsole.toneMs, 0u) << c.file;  // the error chime, not a bell
    EXPECT_EQ(gRecorder.sent.find('\a'), std::string::npos) << c.file;
  }
}

}  // namespace
