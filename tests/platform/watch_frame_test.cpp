/*
 * Checks the byte messages that pass between a door and its watchers: encoded screens, refusals
 * and keys go through their encoder and come back through the matching decoder. Fixed byte strings
 * and offsets pin the layout as well, since an encoder and decoder that were wrong in the same way
 * would still agree with each other. The decoders' outputs start with values that differ from the
 * expected ones, so a field left unwritten, or written on failure, is noticed.
 */
#include "platform/watch_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

using plat::Frame;

// Every cell a different character and attribute, so that a swapped or shifted cell shows.
Frame Patterned(int seed) {
  Frame f;
  for (int y = 0; y < plat::kScreenRows; ++y) {
    for (int x = 0; x < plat::kScreenCols; ++x) {
      const int n = y * plat::kScreenCols + x + seed;
      // Both values are cut to their low byte, so the pattern repeats every 256 cells. As 7 is
      // odd, the attributes also run through all 256 values: n = 0 gives 0x00 and 0xF9, n = 1
      // gives 0x01 and 0xF2.
      f.cells[y][x] = plat::Cell{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(~n * 7)};
    }
  }
  return f;
}

// Cursor positions count from 1, unlike the cell indexes, and are stored unchecked, so a test can
// put the cursor at column 81.
Frame WithCursor(Frame f, int x, int y, bool visible) {
  f.curX = x;
  f.curY = y;
  f.cursorVisible = visible;
  return f;
}

bool SameFrame(const Frame& a, const Frame& b) {
  for (int y = 0; y < plat::kScreenRows; ++y) {
    for (int x = 0; x < plat::kScreenCols; ++x) {
      if (!(a.cells[y][x] == b.cells[y][x])) return false;
    }
  }
  return a.curX == b.curX && a.curY == b.curY && a.cursorVisible == b.cursorVisible;
}

TEST(WatchFrame, FramesComeBackAsTheyWereSent) {
  struct Case {
    const char* what;
    Frame frame;
    bool hasKeyboard;
    unsigned bells;
    unsigned bellsBack;  // only the low byte travels
  } cases[] = {
      {"a blank screen", Frame{}, true, 0, 0},
      {"every byte in every cell", Patterned(0), false, 3, 3},
      {"another pattern, cursor hidden", WithCursor(Patterned(77), 12, 5, false), true, 255, 255},
      {"the cursor in the last cell", WithCursor(Patterned(1), 80, 25, true), false, 256, 0},
      {"the cursor past the last column", WithCursor(Frame{}, 81, 25, true), true, 0x1234, 0x34},
  };
  for (const Case& c : cases) {
    const std::string msg = plat::EncodeWatchFrame(c.frame, c.hasKeyboard, c.bells);
    // Stops the test on a wrong size, before the type byte is read.
    ASSERT_EQ(msg.size(), plat::kWatchFrameSize) << c.what;
    EXPECT_EQ(msg[0], static_cast<char>(plat::kWatchFrame)) << c.what;
    Frame back = WithCursor(Patterned(200), 40, 10, !c.frame.cursorVisible);
    bool hasKeyboard = !c.hasKeyboard;
    // 999 does not fit in a byte, so it can never pass for a decoded count.
    unsigned bells = 999;
    ASSERT_TRUE(plat::DecodeWatchFrame(msg, back, hasKeyboard, bells)) << c.what;
    EXPECT_TRUE(SameFrame(back, c.frame)) << c.what;
    EXPECT_EQ(hasKeyboard, c.hasKeyboard) << c.what;
    EXPECT_EQ(bells, c.bellsBack) << c.what;
  }
}

// Where each part of a frame lies, as a watcher of the same build and the door's tests read it.
TEST(WatchFrame, CellsRowByRowThenCursorKeyboardAndBells) {
  Frame f = WithCursor(Frame{}, 7, 9, true);
  f.cells[1][2] = plat::Cell{'#', 0x1E};    // column 3, row 2
  f.cells[24][79] = plat::Cell{'$', 0x4F};  // the last cell
  const std::string msg = plat::EncodeWatchFrame(f, true, 5);
  // Skips the type byte, then two bytes per cell: 1 + (80 + 2) * 2 = 165.
  const std::size_t cell = 1 + ((2 - 1) * 80 + (3 - 1)) * 2;
  EXPECT_EQ(msg.substr(cell, 2), "#\x1E");
  // Two bytes of the last cell and five bytes of trailer make the 7.
  EXPECT_EQ(msg.substr(plat::kWatchFrameSize - 7, 2), "$\x4F");
  EXPECT_EQ(msg.substr(plat::kWatchFrameSize - 5), std::string("\x07\x09\x01\x01\x05", 5));
}

TEST(WatchFrame, WhatIsNoWholeFrameIsNotTakenForOne) {
  const std::string good = plat::EncodeWatchFrame(Patterned(3), true, 1);
  std::string otherType = good;
  // Size and contents stay those of a good frame, so only the type byte can cause the rejection.
  otherType[0] = static_cast<char>(plat::kWatchKeys);
  struct Case {
    const char* what;
    std::string msg;
  } cases[] = {
      {"nothing", ""},
      {"one byte short", good.substr(0, good.size() - 1)},
      {"one byte more", good + "x"},
      {"a refusal", plat::EncodeWatchRefusal(plat::kRefusedFull)},
      {"keys of a frame's size", otherType},
  };
  for (const Case& c : cases) {
    // Differs from the good frame in cells, cursor, keyboard and bells, so even a partial write
    // before the rejection shows.
    const Frame before = WithCursor(Patterned(9), 2, 3, false);
    Frame f = before;
    bool hasKeyboard = false;
    unsigned bells = 42;
    EXPECT_FALSE(plat::DecodeWatchFrame(c.msg, f, hasKeyboard, bells)) << c.what;
    EXPECT_TRUE(SameFrame(f, before)) << c.what << ": the frame was changed";
    EXPECT_FALSE(hasKeyboard) << c.what;
    EXPECT_EQ(bells, 42u) << c.what;
  }
}

TEST(WatchFrame, RefusalsSayTheirReason) {
  for (plat::WatchRefusal why : {plat::kRefusedUser, plat::kRefusedFull}) {
    const std::string msg = plat::EncodeWatchRefusal(why);
    EXPECT_EQ(msg, std::string({static_cast<char>(plat::kWatchRefused), static_cast<char>(why)}));
    // Starts as the other reason, so a decoder that returns true without storing anything fails.
    plat::WatchRefusal back = why == plat::kRefusedUser ? plat::kRefusedFull : plat::kRefusedUser;
    ASSERT_TRUE(plat::DecodeWatchRefusal(msg, back)) << int(why);
    EXPECT_EQ(back, why);
  }
  // A reason this watcher does not know is read as the stricter one.
  plat::WatchRefusal back = plat::kRefusedFull;
  ASSERT_TRUE(plat::DecodeWatchRefusal(std::string("R\x07", 2), back));
  EXPECT_EQ(back, plat::kRefusedUser);
  // A refusal is exactly two bytes: these are too short, too long, of another type, and empty.
  for (std::string_view notOne : {std::string_view("R"), std::string_view("R\x02x"),
                                  std::string_view("F\x02"), std::string_view("")}) {
    EXPECT_FALSE(plat::DecodeWatchRefusal(notOne, back)) << notOne;
  }
}

TEST(WatchFrame, KeysComeBackByteForByte) {
  // The explicit length keeps the zero byte and what follows it; without it the view would end
  // after "a". The lone "K" shows that only the first byte of a message is taken as its type.
  for (std::string_view keys : {std::string_view("q"), std::string_view("\x1b[A"),
                                std::string_view("a\0b\xff", 4), std::string_view("K")}) {
    const std::string msg = plat::EncodeWatchKeys(keys);
    EXPECT_EQ(msg, "K" + std::string(keys));
    std::string_view back;
    ASSERT_TRUE(plat::DecodeWatchKeys(msg, back)) << keys;
    EXPECT_EQ(back, keys);
  }
  std::string_view back = "untouched";
  // A type byte with no keys after it is rejected too.
  for (std::string_view notKeys :
       {std::string_view("K"), std::string_view(""), std::string_view("Fq")}) {
    EXPECT_FALSE(plat::DecodeWatchKeys(notKeys, back)) << notKeys;
  }
  EXPECT_EQ(back, "untouched");
}

}  // namespace
