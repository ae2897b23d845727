/*
 * Puts bytes into files in a temporary directory, runs them through the text reader and writer,
 * and compares the lines, the resulting bytes, the halt codes and console row 1. A file is
 * assigned a name, opened through one of the retrying opens, read or written, then closed. Line
 * splitting is covered by a table of cases fed through one read loop; writing, end of file, a
 * pending break and disk errors have tests of their own. A fatal error arrives as a thrown
 * HaltRequest, so those tests catch it and then look at the console. The clock, the console, the
 * break flag and the write function are process-wide.
 */
#include "support/textfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/console_write.h"
#include "platform/halt.h"
#include "platform/time_source.h"
#include "support/fileaccess.h"
#include "tempdir.h"

namespace {

using namespace std::string_literals;

std::string Row(int y) {
  std::string r = plat::RowText(y);
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
  // erased and the result is "".
  r.erase(r.find_last_not_of(' ') + 1);
  return r;
}

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With the manual clock, pauses between open attempts are only counted, not slept.
    plat::UseManualClock({1999, 3, 21}, {14, 5, 0, 0});
    plat::ResetProgramEnd();
    // Tests that check row 1 need a blank screen, whatever an earlier test printed.
    plat::ConsoleReset();
    ResetFileAccess();
  }
  // Every line up to the end, as the door's readers loop.
  std::vector<std::string> ReadAll(const std::string& bytes, std::size_t maxLen) {
    dir_.Write("IN.TXT", bytes);
    TextFile f;
    AssignText(f, "IN.TXT");
    OpenForReadRetry(f);
    // The cap of 100 lines ends the loop even if TextEof never turns true; the comparison then
    // fails instead of the test hanging.
    std::vector<std::string> lines;
    while (!TextEof(f) && lines.size() < 100) lines.push_back(TextReadLine(f, maxLen).str());
    // Past the end come empty lines, and the end stays.
    EXPECT_EQ(TextReadLine(f, maxLen).view(), "");
    EXPECT_EQ(TextReadLine(f, maxLen).view(), "");
    EXPECT_TRUE(TextEof(f));
    TextClose(f);
    return lines;
  }
  TempDir dir_;
};

struct ReadCase {
  const char* name;
  std::string bytes;
  // Characters past maxLen are dropped up to the line end, not carried into the next line:
  // "abcdefgh" with 5 gives "abcde". A limit above 255 still yields at most 255.
  std::size_t maxLen;
  std::vector<std::string> lines;
};
// GoogleTest finds this by argument type and prints the name instead of the bytes, which run past
// 69,000 in some cases.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class TextReading : public TextFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(TextReading, Lines) {
  const ReadCase& c = GetParam();
  EXPECT_EQ(ReadAll(c.bytes, c.maxLen), c.lines);
}

const std::string kLong4095(4095, 'x');
// A file is read 4 KB first, then 64 KB at a time: the blocks end at these offsets.
constexpr std::size_t kFirstRead = 4096;
// 4096 + 65536 = 69632. If the reader's block sizes change, change these too, or the cases below
// may still pass without touching a block edge.
constexpr std::size_t kSecondReadEnd = kFirstRead + 65536;
// A line of n characters and its CR LF, to put what follows at a chosen offset.
std::string Filler(std::size_t n) {
  // Takes n + 2 bytes: Filler(4091) fills offsets 0 to 4092, so "abcdef" after it starts at 4093
  // and is split as "abc" and "def" by the read ending at 4096.
  return std::string(n, 'x') + "\r\n";
}

// CR, LF and CR LF each end one line, but LF CR is two ends: "a\n\rb" gives "a", "" and "b". The
// suite's last lambda turns the case names into test names, so they must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextReading,
    ::testing::Values(
        ReadCase{"crlf", "one\r\ntwo\r\n", 255, {"one", "two"}},
        ReadCase{"cr", "one\rtwo\r", 255, {"one", "two"}},
        ReadCase{"lf", "one\ntwo\n", 255, {"one", "two"}},
        ReadCase{"noLastLineEnd", "one\r\ntwo", 255, {"one", "two"}},
        ReadCase{"emptyLines", "a\r\n\r\n\nb\r\n", 255, {"a", "", "", "b"}},
        ReadCase{"lfThenCr", "a\n\rb", 255, {"a", "", "b"}},
        ReadCase{"crCrLf", "a\r\r\nb", 255, {"a", "", "b"}},
        ReadCase{"ctrlZEndsTheFile", "one\r\n\x1Atwo\r\n", 255, {"one"}},
        ReadCase{"ctrlZInALine",
                 "on\x1A"
                 "e\r\ntwo",
                 255,
                 {"on"}},
        ReadCase{"ctrlZAfterCr", "one\r\x1A\n", 255, {"one"}}, ReadCase{"emptyFile", "", 255, {}},
        ReadCase{"onlyCtrlZ", "\x1A", 255, {}},
        ReadCase{"longLineCut", "abcdefgh\r\nij\r\n", 5, {"abcde", "ij"}},
        ReadCase{"longLineCutAtEnd", "abcdefgh", 5, {"abcde"}},
        ReadCase{
            "longerThan255", std::string(300, 'a') + "\r\nz", 1000, {std::string(255, 'a'), "z"}},
        ReadCase{"zeroLength", "ab\r\ncd", 0, {"", ""}},
        ReadCase{"bytesKept", "\xC4\x00\xFE\x09 \r\n"s, 255, {"\xC4\x00\xFE\x09 "s}},
        // The CR is the last byte of one read and its LF the first of the next.
        ReadCase{
            "lineEndAcrossReads", kLong4095 + "\r\nnext", 255, {std::string(255, 'x'), "next"}},
        ReadCase{"lineAcrossReads",
                 Filler(kFirstRead - 5) + "abcdef\r\nz",
                 255,
                 {std::string(255, 'x'), "abcdef", "z"}},
        ReadCase{"lineCutAcrossReads",
                 Filler(kFirstRead - 5) + "abcdefghij\r\nz",
                 5,
                 {"xxxxx", "abcde", "z"}},
        ReadCase{"blockEndsAtALineEnd",
                 Filler(kFirstRead - 2) + Filler(kSecondReadEnd - kFirstRead - 2) + "\rnext",
                 3,
                 {"xxx", "xxx", "", "nex"}},
        ReadCase{
            "crEndsTheSecondRead",
            Filler(kFirstRead - 2) + std::string(kSecondReadEnd - kFirstRead - 1, 'y') + "\r\nnext",
            2,
            {"xx", "yy", "ne"}},
        ReadCase{"ctrlZInALineAcrossReads",
                 Filler(kFirstRead - 4) + "on\x1A"
                                          "e\r\ntwo",
                 1,
                 {"x", "o"}},
        ReadCase{"lineOverThreeReads",
                 std::string(kSecondReadEnd + 10, 'y') + "\r\nz",
                 255,
                 {std::string(255, 'y'), "z"}}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(TextFileTest, EofAtTheStartOfAFile) {
  dir_.Write("ONE.TXT", "x");
  TextFile f;
  AssignText(f, "ONE.TXT");
  OpenForReadRetry(f);
  // Asked before anything has been read, so the answer cannot rest on an earlier read.
  EXPECT_FALSE(TextEof(f));
  EXPECT_EQ(TextReadLine(f).view(), "x");
  EXPECT_TRUE(TextEof(f));
  TextClose(f);
  EXPECT_FALSE(f.open);
  TextClose(f);  // closing twice is harmless
}

TEST_F(TextFileTest, WrittenLinesEndInCrLf) {
  // The log has to exist beforehand, as opening for append does not create a missing file.
  dir_.Write("OUT.LOG", "");
  TextFile f;
  AssignText(f, "OUT.LOG");
  OpenForAppendRetry(f);
  TextWrite(f, "first", true);
  // Without the line end the next write continues the same line, and bytes above 0x7F go out
  // unchanged.
  TextWrite(f, "\xC4\xC4", false);
  TextWrite(f, " end", true);
  TextClose(f);
  EXPECT_EQ(dir_.Read("OUT.LOG"), "first\r\n\xC4\xC4 end\r\n");
}

TEST_F(TextFileTest, AWriteToAFullDiskEndsTheProgramWith101) {
  dir_.Write("FULL.LOG", "");
  TextFile f;
  AssignText(f, "FULL.LOG");
  OpenForAppendRetry(f);
  plat::gFileWrite = [](int, const void*, std::size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  try {
    TextWrite(f, "line", true);
    FAIL() << "the write did not end the program";
  } catch (const plat::HaltRequest& h) {
    EXPECT_EQ(h.code, 101);
  }
  // The replacement would outlast this test, so the real write is put back before anything else
  // writes.
  plat::gFileWrite = ::write;
  EXPECT_EQ(Row(1), "Runtime error 101 (disk write error) in writing FULL.LOG");
  TextClose(f);
}

// A signal that comes while a file is read does not end the reading: the whole line is read,
// the file goes on after it, and the Ctrl-Break is acted on at the next console output.
TEST_F(TextFileTest, AnEndingSignalWaitsForTheNextConsoleOutput) {
  {
    std::ofstream out(dir_.File("LONG.TXT"), std::ios::binary);
    // The first line is 12288 characters, so it runs past the first 4096-byte read while the break
    // is pending.
    out << std::string(3 * 4096, 'a') << "\r\nnext\r\n";
  }
  TextFile f;
  AssignText(f, "LONG.TXT");
  OpenForReadRetry(f);
  // Setting the flag directly stands for a signal already received, without raising one.
  plat::gBreakPending = 1;
  EXPECT_EQ(TextReadLine(f).str(), std::string(255, 'a'));
  EXPECT_EQ(TextReadLine(f).str(), "next");
  TextClose(f);
  // Still 1, so the two reads neither acted on the break nor cleared it.
  EXPECT_EQ(plat::gBreakPending, 1);
  // Stays -1 if ConsoleMessage returns normally, which makes the check for 255 fail.
  int code = -1;
  try {
    plat::ConsoleMessage("shown");
  } catch (const plat::HaltRequest& h) {
    code = h.code;
  }
  EXPECT_EQ(code, 255);
  // The break comes before the text: row 1 holds "^C" and not "shown".
  EXPECT_EQ(Row(1), "^C");
}

TEST_F(TextFileTest, AFailedReadEndsTheProgramWith100) {
  dir_.Write("IN.TXT", "data\r\n");
  TextFile f;
  AssignText(f, "IN.TXT");
  // A descriptor that cannot be read from stands in for a failing disk.
  ASSERT_EQ(plat::DosOpen("IN.TXT", 0x01, f.file), plat::kDosOk);
  // DosOpen is handed only f.file, so the flag that OpenForReadRetry leaves true is set by hand.
  f.open = true;
  try {
    TextReadLine(f);
    FAIL() << "the read did not end the program";
  } catch (const plat::HaltRequest& h) {
    EXPECT_EQ(h.code, 100);
  }
  EXPECT_EQ(Row(1), "Runtime error 100 (disk read error) in reading IN.TXT");
  TextClose(f);
}

}  // namespace
