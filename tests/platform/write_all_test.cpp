/*
 * Runs plat::WriteAll against a scripted write function and checks both its result and the bytes
 * that got through. ScriptedWrite keeps its place in the globals, so each case loads the script,
 * rewinds the step and empties the taken bytes before the call.
 */
#include "platform/write_all.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace {

// A descriptor that answers each write from a script: a byte count it takes (at most what is
// asked), or -errno.
std::vector<int> gScript;
std::size_t gStep = 0;
std::string gTaken;

ssize_t ScriptedWrite(int, const void* data, std::size_t len) {
  // Past the end of the script a write takes all it is asked, so {1, 2, 2} leaves one byte for a
  // fourth call.
  const int answer = gStep < gScript.size() ? gScript[gStep++] : static_cast<int>(len);
  if (answer < 0) {
    errno = -answer;
    return -1;
  }
  const std::size_t n = std::min(len, static_cast<std::size_t>(answer));
  gTaken.append(static_cast<const char*>(data), n);
  return static_cast<ssize_t>(n);
}

TEST(WriteAll, PiecesSignalsAndFailures) {
  struct Case {
    const char* what;
    std::vector<int> script;
    int result;
    std::string taken;
  } cases[] = {
      {"taken at once", {}, 0, "abcdef"},
      {"taken in pieces", {1, 2, 2}, 0, "abcdef"},
      {"a signal before any byte", {-EINTR, 4}, 0, "abcdef"},
      {"nothing taken: the disk is full", {3, 0}, ENOSPC, "abc"},
      {"a failing write", {2, -EIO}, EIO, "ab"},
  };
  for (const Case& c : cases) {
    gScript = c.script;
    gStep = 0;
    gTaken.clear();
    EXPECT_EQ(plat::WriteAll(7, "abcdef", 6, ScriptedWrite), c.result) << c.what;
    EXPECT_EQ(gTaken, c.taken) << c.what;
  }
}

}  // namespace
