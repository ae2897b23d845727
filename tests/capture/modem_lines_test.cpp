// The modem's caller-ID report lines, in the shapes modems send them, one call at a time.
#include "tools/capture/modem_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using capture::CallerIdCall;
using namespace std::string_view_literals;

// Bytes arriving at a moment (ms from the start); no bytes: only time passes.
struct Step {
  std::uint64_t ms;
  std::string bytes;
};

// A call as expected: "number|name|date|time".
std::string Describe(const CallerIdCall& c) {
  // Fields the modem did not report stay empty, so a call with no caller ID reads "|||". The doubt
  // mark follows the time without a bar: a doubtful call with nothing in it reads "||| (cut)".
  return c.number + "|" + c.name + "|" + c.date + "|" + c.time + (c.doubtful ? " (cut)" : "");
}

// Runs one script through a fresh reader and returns the calls it gave, in order. All steps add to
// the same list, so a call reported twice shows as an extra entry.
std::vector<std::string> Feed(const std::vector<Step>& steps, bool end, bool byteByByte) {
  capture::ModemReader m;
  std::vector<CallerIdCall> calls;
  for (const Step& s : steps) {
    // A step without bytes goes to the tick, which lets time pass with no input at all.
    if (s.bytes.empty()) {
      capture::ModemTick(m, s.ms, calls);
    } else if (byteByByte) {
      // Each byte carries its step's time, so cutting the text up adds no quiet between the bytes.
      // The view covers only the loop's own copy of the byte, gone at the next turn: the reader
      // has to keep what it needs of an unfinished line itself.
      for (char c : s.bytes) capture::ModemFeed(m, std::string_view(&c, 1), s.ms, calls);
    } else {
      capture::ModemFeed(m, s.bytes, s.ms, calls);
    }
  }
  // Without an end, the calls expected have to come from bytes and passing time alone.
  if (end) capture::ModemEnd(m, calls);
  std::vector<std::string> out;
  for (const CallerIdCall& c : calls) out.push_back(Describe(c));
  return out;
}

// One script and exactly the calls it must give, in order; the name is printed when a comparison
// fails.
struct Shape {
  const char* what;
  std::vector<Step> steps;
  bool end;  // the input ends after the steps
  std::vector<std::string> calls;
};

// Holds no RING, so a shape can put it before the first ring, after it or behind another report.
// The expected text below puts the number first, whatever the order of the lines.
const std::string kReport = "DATE = 1221\r\nTIME = 2346\r\nNMBR = 5551234\r\nNAME = JOHN DOE\r\n";
const std::string k1 = "5551234|JOHN DOE|1221|2346";

// The RING that closes most shapes belongs to the call already reported and must not add a second.
// The shape of other spellings gives two calls, because its second step comes 20 seconds later.
TEST(ModemLines, RealReportShapesGiveOneCallEach) {
  const Shape shapes[] = {
      {"formatted with NAME, CR LF",
       {{0, "\r\nRING\r\n"}, {500, "\r\n" + kReport + "\r\n"}, {4000, "\r\nRING\r\n"}},
       false,
       {k1}},
      {"without NAME, LF only",
       {{0, "RING\n"}, {500, "DATE = 0102\nTIME = 0304\nNMBR = 3335551234\n"}, {4000, "RING\n"}},
       false,
       {"3335551234||0102|0304"}},
      {"CR only",
       {{0, "RING\r"}, {500, "NMBR = 5551234\rNAME = X\r"}, {4000, "RING\r"}},
       false,
       {"5551234|X||"}},
      {"private",
       {{0, "RING\r\n"}, {500, "DATE = 1221\r\nTIME = 2346\r\nNMBR = P\r\n"}, {4000, "RING\r\n"}},
       false,
       {"P||1221|2346"}},
      {"out of area",
       {{0, "RING\r\n"},
        {500, "DATE = 1221\r\nTIME = 2346\r\nNMBR = O\r\nNAME = O\r\n"},
        {4000, "RING\r\n"}},
       false,
       {"O|O|1221|2346"}},
      {"a RING without caller ID: the next RING tells",
       {{0, "RING\r\n"}, {6000, "RING\r\n"}, {12000, "RING\r\n"}, {18000, "RING\r\n"}},
       false,
       {"|||"}},
      {"garbage between the lines",
       {{0, "RING\r\n"},
        {400, std::string("\x00\xff\x1b[2J junk\r\nDATE = 1221\r\n~~~~\r\nOK\r\n"sv) +
                  "TIME = 2346\r\n\x01\x02\r\nNMBR = 5551234\r\nNAME = JOHN DOE\r\n"},
        {4000, "RING\r\n"}},
       false,
       {k1}},
      {"other spellings: no blanks, lower case, DDN_NMBR, CALLER NUMBER",
       {{0, "RING\r\nDATE=1221\r\ntime = 2346\r\nDDN_NMBR= 5551234\r\nRING\r\n"},
        {20000, "RING\r\nCALLER NUMBER: 5550000\r\nCALLER NAME: JANE\r\nRING\r\n"}},
       false,
       {"5551234||1221|2346", "5550000|JANE||"}},
      {"a reason instead of a number",
       {{0, "RING\r\nREASON FOR NO CALLER NUMBER: P\r\nRING\r\n"}},
       false,
       {"P|||"}},
      {"the report before the first RING",
       {{0, kReport}, {300, ""}, {2000, "RING\r\n"}, {8000, "RING\r\n"}},
       false,
       {k1}},
      {"RINGING is not a ring, RING 1 and RING;A are",
       {{0, "RINGING\r\nRINGING\r\n"}, {100, "RING 1\r\n"}, {6000, "RING;A\r\n"}},
       false,
       {"|||"}},
      {"a line too long to trust gives no number, and its call is doubtful",
       {{0, "RING\r\n"}, {300, "NMBR = " + std::string(600, '5') + "\r\n"}, {4000, "RING\r\n"}},
       false,
       {"||| (cut)"}},
      {"a long line of no report is only skipped",
       {{0, "RING\r\n" + std::string(600, 'x') + "\r\n"}, {500, kReport}, {4000, "RING\r\n"}},
       false,
       {k1}},
      {"the input ends after a report", {{0, "RING\r\n" + kReport}}, true, {k1}},
      {"the input ends after one RING", {{0, "RING\r\n"}}, true, {"|||"}},
      {"a report line cut short by the end of the input is no number",
       {{0, "RING\r\nDATE = 1221\r\nNMBR = 55512"}},
       true,
       {"||1221| (cut)"}},
  };
  // Both feeds must give the same calls: lines and their CR LF pairs arrive whole in one and split
  // in the other.
  for (const Shape& s : shapes) {
    EXPECT_EQ(Feed(s.steps, s.end, false), s.calls) << s.what;
    EXPECT_EQ(Feed(s.steps, s.end, true), s.calls) << s.what << " (fed byte by byte)";
  }
}

// Rings 6000 ms apart stay one call, while 9000 ms of silence starts another: in the second shape
// the ring at 10000 still belongs to the first call and the one at 19000 opens the next. A number
// that comes late adds an entry and leaves the earlier one in the list.
TEST(ModemLines, CallsFollowingEachOtherAreToldApart) {
  const Shape shapes[] = {
      {"answered, then a call without caller ID",
       {{0, "RING\r\n" + kReport},
        {4000, "RING\r\n"},
        {4100, "CONNECT 33600\r\n"},
        {60000, "NO CARRIER\r\n"},
        {90000, "RING\r\n"},
        {96000, "RING\r\n"}},
       false,
       {k1, "|||"}},
      {"the ringing stopped, then a call without caller ID",
       {{0, "RING\r\n" + kReport},
        {4000, "RING\r\n"},
        {10000, "RING\r\n"},
        {19000, "RING\r\n"},
        {25000, "RING\r\n"}},
       false,
       {k1, "|||"}},
      {"a report that follows one without a RING between",
       {{0, "RING\r\n" + kReport + "DATE = 1222\r\nTIME = 0101\r\nNMBR = 5550000\r\n"}},
       true,
       {k1, "5550000||1222|0101"}},
      {"a name that comes late changes nothing",
       {{0, "RING\r\nNMBR = 5551234\r\n"},
        {300, ""},
        {600, "NAME = LATE\r\n"},
        {900, ""},
        {4000, "RING\r\n"}},
       false,
       {"5551234|||"}},
      {"a number that comes late in the call replaces the first",
       {{0, "RING\r\n"}, {6000, "RING\r\n"}, {6500, "NMBR = 5551234\r\n"}, {7000, ""}},
       false,
       {"|||", "5551234|||"}},
  };
  for (const Shape& s : shapes) {
    EXPECT_EQ(Feed(s.steps, s.end, false), s.calls) << s.what;
    EXPECT_EQ(Feed(s.steps, s.end, true), s.calls) << s.what << " (fed byte by byte)";
  }
}

// One reader is taken through ring, report, quiet and idle, so the steps depend on their order and
// on times that only grow.
TEST(ModemLines, AReportIsCompleteAfterAShortQuiet) {
  capture::ModemReader m;
  std::vector<CallerIdCall> calls;
  capture::ModemFeed(m, "RING\r\n", 0, calls);
  // Asked at the moment of the ring, so the whole gap is still to run.
  EXPECT_EQ(capture::ModemWaitMs(m, 0), static_cast<int>(capture::kRingGapMs));
  capture::ModemFeed(m, kReport, 1000, calls);
  EXPECT_TRUE(calls.empty());
  // The report came at 1000, so at 1100 a hundred milliseconds of its quiet have passed.
  EXPECT_EQ(capture::ModemWaitMs(m, 1100), static_cast<int>(capture::kReportQuietMs - 100));
  // One millisecond short of the quiet gives nothing; the exact limit, next, gives the call.
  capture::ModemTick(m, 1000 + capture::kReportQuietMs - 1, calls);
  EXPECT_TRUE(calls.empty());
  capture::ModemTick(m, 1000 + capture::kReportQuietMs, calls);
  // Stops the test here if the call is absent, since the next line reads the first entry.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(Describe(calls[0]), k1);
  // Idle again once the ringing has stopped: nothing to wait for.
  capture::ModemTick(m, 1000 + capture::kReportQuietMs + capture::kRingGapMs, calls);
  // Minus one stands for no deadline, which is why the wait is a signed int.
  EXPECT_EQ(capture::ModemWaitMs(m, 20000), -1);
}

TEST(ModemLines, FieldsAreBounded) {
  capture::ModemReader m;
  std::vector<CallerIdCall> calls;
  // Everything arrives at time 0, so the second RING completes the report, not a quiet. The
  // number's line is 307 characters and still read, unlike the 607 of the line too long to trust
  // above.
  capture::ModemFeed(m,
                     "RING\r\nNMBR = " + std::string(300, '1') +
                         "\r\nNAME = " + std::string(300, 'N') + "\r\nRING\r\n",
                     0, calls);
  ASSERT_EQ(calls.size(), 1u);
  // The number keeps one character more than the bound, the name stops at it: a number that was
  // cut can be told by its length from one that just fits.
  EXPECT_EQ(calls[0].number.size(), capture::kMaxField + 1);
  EXPECT_EQ(calls[0].name.size(), capture::kMaxField);
}

}  // namespace
