// The screening's configuration lines are read from the file as it is after the framework's
// start-up: a sysop who edits or removes KORVA<node>.CFG while a local log-in waits for a name
// gets what the file says then.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "door_process.h"
#include "node.h"
#include "screening_node.h"

namespace rel {
namespace {

bool Shows(const Door& door, const char* text) {
  return StripAnsi(door.TerminalOutput()).find(text) != std::string::npos;
}

TEST(ConfigDuringLogin, TheScreeningTakesTheFileAsItIsAfterTheLogin) {
  const struct {
    const char* what;
    bool remove;
    int code;
    int level;  // the record's level after a No; 20 is untouched
  } cases[] = {
      {"line 12 changed from 5 to 9", false, 0, 9},
      {"the file removed", true, 4, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NodeSetup s = NewNumberSetup();
    Node node(s);
    ASSERT_EQ(RecordWord(node.Record(), rec::kLevel), 20);
    Launch l = node.LaunchOn(Line::kNone);
    l.args = {"/L", "/N1"};
    l.sysop = Sysop::kTerminal;
    Door door(l);
    ASSERT_TRUE(door.PumpUntil([&] { return Shows(door, "enter your name"); }, Ms(10000)))
        << door.TerminalOutput();
    if (c.remove) {
      ASSERT_EQ(std::remove(node.File("KORVA1.CFG").c_str()), 0);
    } else {
      s.restrictedLevel = "9";
      node.WriteLines("KORVA1.CFG", ConfigLines(s));
    }
    door.Type("\r");
    if (!c.remove) {
      ASSERT_TRUE(door.PumpUntil([&] { return Shows(door, "usually call from"); }, Ms(10000)))
          << door.TerminalOutput();
      door.Type("N");
      ASSERT_TRUE(door.PumpUntil([&] { return Shows(door, "Press Any Key"); }, Ms(15000)))
          << door.TerminalOutput();
      door.Type(" ");
    }
    const Exit e = door.WaitExit(Ms(10000));
    ASSERT_TRUE(e.exited);
    EXPECT_EQ(e.code, c.code) << door.TerminalOutput();
    EXPECT_EQ(RecordWord(node.Record(), rec::kLevel), c.level);
  }
}

}  // namespace
}  // namespace rel
