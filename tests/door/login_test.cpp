/*
 * Checks the local login, which asks for a name at the console and fills CallerInfo with fixed
 * values in place of a drop file. Keys are queued with Type before LocalLogin runs, so the prompt
 * finds its input waiting, and the sysop's name has to be set earlier still because it is both
 * shown and used as the default.
 */
#include "door/login.h"

#include <gtest/gtest.h>

#include <string>

#include "door/door.h"
#include "door/dropfile.h"
#include "door_helpers.h"
#include "fixtures/reset.h"
#include "platform/console_write.h"
#include "platform/keyboard.h"

namespace {

class LocalLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    DoorSettings.SysopName = std::string_view("Sam Sysop");
  }
  static void Type(std::string_view keys) {
    for (char c : keys) plat::PushKey(static_cast<std::uint8_t>(c));
  }
};

// Thirty characters are kept: of the 40 typed, the alphabet and "0123". Backspace removes one
// character and Escape the whole line. Only an empty line selects the sysop's name; three blanks
// count as a name.
TEST_F(LocalLoginTest, TypedLineBecomesTheName) {
  const struct {
    const char* keys;
    const char* name;
  } cases[] = {
      {"Bob Smith\r", "Bob Smith"},
      {"\r", "Sam Sysop"},
      {"   \r", "   "},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCD\r", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"},
      {"Bobx\b\r", "Bob"},
      {"wrong\x1b"
       "Ann\r",
       "Ann"},
      {"", "Sam Sysop"},  // no keyboard, no keys: the empty line at once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    ResetDoor();
    // Drops keys an earlier case may have left unread, which would otherwise be taken as the start
    // of this name.
    plat::KeyboardReset();
    DoorSettings.SysopName = std::string_view("Sam Sysop");
    Type(c.keys);
    LocalLogin();
    EXPECT_EQ(CallerInfo.UserName.str(), c.name);
    EXPECT_TRUE(DoorState.LocalMode);
  }
}

TEST_F(LocalLoginTest, FixedValuesAndNodeKept) {
  CallerInfo.NodeNumber = 4;
  Type("Bob\r");
  LocalLogin();
  EXPECT_EQ(CallerInfo.NodeNumber, 4);
  EXPECT_EQ(CallerInfo.RecordNumber, 1);
  EXPECT_EQ(CallerInfo.Alias.str(), "SysOp");
  EXPECT_EQ(CallerInfo.City.str(), "Somewhere");
  EXPECT_EQ(CallerInfo.TimeLeft, 999);
  EXPECT_EQ(CallerInfo.ComPort, 0);
  EXPECT_EQ(CallerInfo.ConnectRate, 0);
  EXPECT_EQ(CallerInfo.PortRate, 0);
  EXPECT_EQ(CallerInfo.Phone.str(), "(000)000-0000");
  EXPECT_EQ(CallerInfo.BirthDate.str(), "01/01/80");
  EXPECT_EQ(CallerInfo.SecurityLevel, 0);
}

// No key is queued, so the default applies, and it is cut to 30 characters just like a typed name.
TEST_F(LocalLoginTest, LongSysopNameIsTheDefault) {
  DoorSettings.SysopName = std::string_view("An Extremely Long Sysop Name Indeed");
  LocalLogin();
  EXPECT_EQ(CallerInfo.UserName.str(), "An Extremely Long Sysop Name I");
}

TEST_F(LocalLoginTest, LoginScreen) {
  // Something on the screen before, to see it cleared.
  plat::TeletypeWrite("old text");
  Type("Bob\r");
  LocalLogin();

  // The rule is 2 + 74 + 2 = 78 characters wide, so column 79 must still be blank.
  const std::string rule = "\xF9-" + std::string(74, '\xC4') + "-\xF9";
  EXPECT_EQ(Row(1), rule);
  EXPECT_EQ(Row(2), "  local login");
  EXPECT_EQ(Row(3), rule);
  EXPECT_EQ(Row(4), "");
  EXPECT_EQ(Row(5), "enter your name (or <enter> for Sam Sysop");
  // Just the start of the row is compared, so whatever the input field shows behind the typed name
  // does not matter.
  EXPECT_EQ(Row(6).substr(0, 4), ":Bob");

  for (int x = 1; x <= 78; ++x) EXPECT_EQ(AttrAt(x, 1), 0x08) << "rule column " << x;
  EXPECT_EQ(plat::GetCell(79, 1).ch, ' ');
  EXPECT_EQ(AttrAt(3, 2), 0x07);   // l
  EXPECT_EQ(AttrAt(4, 2), 0x0F);   // ocal
  EXPECT_EQ(AttrAt(9, 2), 0x07);   // l
  EXPECT_EQ(AttrAt(10, 2), 0x0F);  // ogin
  EXPECT_EQ(AttrAt(1, 5), 0x0F);   // e
  EXPECT_EQ(AttrAt(2, 5), 0x07);   // nter
  EXPECT_EQ(AttrAt(17, 5), 0x08);  // (
  EXPECT_EQ(AttrAt(18, 5), 0x07);  // or <enter> for
  EXPECT_EQ(AttrAt(33, 5), 0x0F);  // the sysop's name in white
  EXPECT_EQ(AttrAt(41, 5), 0x0F);
  EXPECT_EQ(AttrAt(1, 6), 0x08);  // the colon
  EXPECT_EQ(AttrAt(2, 6), 0x07);  // what was typed, light grey
}

}  // namespace
