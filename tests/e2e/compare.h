// Cell-by-cell comparison of the caller's screen with the sysop's console, and the side-by-side
// picture printed when they differ.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vt_screen.h"

namespace e2e {

// A stretch of one row where the two screens may differ, with the reason they must.
struct Allowance {
  enum class Kind {
    kBackground,  // same characters and foregrounds; the backgrounds may differ
    kAnything,    // the cells may differ in every way
  };
  int row;
  int fromCol;
  int toCol;
  Kind kind;
  std::string why;
};

// Cells that look the same on a PC screen: same character and background, and for a visible
// character the same foreground and blink (a blank shows no foreground).
bool SameLook(const PcCell& a, const PcCell& b);

// Rows 1..rows of both screens, cell by cell. On failure the message holds both screens side
// by side, the differing rows marked, with their colours and the first differing cells spelt
// out. Allowances name caller rows.
::testing::AssertionResult ScreensMatch(const VtScreen& caller, const VtScreen& console, int rows,
                                        const std::vector<Allowance>& allowed = {});

// The same after the console's terminal scrolled its picture up by shift rows: caller row r is
// compared with console row r - shift, and the caller's first shift rows are not compared.
::testing::AssertionResult ScreensMatchShifted(const VtScreen& caller, const VtScreen& console,
                                               int rows, int shift,
                                               const std::vector<Allowance>& allowed = {});

// Both screens side by side, every row; rows listed in marked get a '*' and their colours.
// Left row r stands beside right row r - rightShift.
std::string SideBySide(const VtScreen& left, const VtScreen& right, int rows,
                       const std::vector<int>& marked, const std::string& leftTitle,
                       const std::string& rightTitle, int rightShift = 0);

// One screen, every row, for messages about a single side.
std::string ScreenPicture(const VtScreen& screen, const std::string& title);

}  // namespace e2e
