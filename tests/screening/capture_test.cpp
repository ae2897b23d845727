/*
 * Tests the caller-ID capture from its text helpers up to whole reads of a capture file.
 * DecodeCaptureValue cuts the value out of a line, ClassifyCapture sorts it into private, no
 * caller ID or a number, and FormatNumber lays digits out by template and area code;
 * CaptureCallerId is then run on real files and leaves its number in ScreeningState. The tests
 * share the global configuration, state and recorder, so SetUp starts each of them from ResetAll,
 * a recording driver and a ten-place template. A halt arrives as an exception, which lets a test
 * read the exit code and what the caller was sent.
 */
#include "screening/capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include "platform/atomic_file.h"
#include "platform/console.h"
#include "platform/halt.h"
#include "recording_driver.h"
#include "reset.h"
#include "screening/config.h"
#include "screening/state.h"
#include "screening_node.h"
#include "support/capture_line.h"

namespace {

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes first, so that the template and area code set by Layout are the ones in
    // force whatever ResetAll leaves in the configuration.
    ResetAll();
    InstallRecordingDriver();
    Layout("999-999-9999", "222");
  }
  static void Layout(std::string_view tmpl, std::string_view area) {
    ScreeningConfig.numberTemplate.assign(tmpl);
    ScreeningConfig.areaCode.assign(area);
  }
};

struct FormatCase {
  const char* tmpl;
  const char* area;
  const char* input;
  const char* expected;
};

// The row with 65536 shows the 16-bit reading: 65536 wraps to 0, so the area code goes over the
// first three characters and "65536" becomes "22236". 5551234 wraps to 46210, which is not 0, and
// stays as it is.
TEST_F(CaptureTest, FormatNumberLaysOutByTemplateAndAreaCode) {
  // The input is padded with zeros on the left to the template's digit places, the area code then
  // overwrites the leading places, and the dashes go in last. "5551234" becomes "0005551234", then
  // "2225551234", then "222-555-1234". Because the area code overwrites and is not put in front,
  // "3335551234" loses its own 333 and gives the same result.
  const FormatCase cases[] = {
      // The worked examples.
      {"999-999-9999", "222", "5551234", "222-555-1234"},
      {"999-999-9999", "222", "3335551234", "222-555-1234"},
      {"999-999-9999", "222", "", "222-000-0000"},
      {"999-9999", "", "5551234", "555-1234"},
      {"999-9999", "222", "5551234", "222-1234"},
      // Surplus digits stay at the end; dashes go in at the template's positions.
      {"999-9999", "", "12345678", "123-45678"},
      {"99-99-99-99", "", "12345678", "12-34-56-78"},
      {"999-", "", "12", "012-"},
      {"--99", "", "5", "--05"},
      // The character standing for a digit place makes no difference.
      {"XXX-XXX-XXXX", "222", "5551234", "222-555-1234"},
      // Without a dash only a 16-bit reading of 0 gets the area code.
      {"", "222", "0000000", "2220000"},
      {"", "222", "5551234", "5551234"},
      {"", "222", "65536", "22236"},
      {"9999999999", "222", "5551234", "0005551234"},
      {"", "12345", "0", "12345"},
      // An empty area code leaves the leading places as they are.
      {"999-999-9999", "", "5551234", "000-555-1234"},
      // Entries written with dashes or blanks keep them and so match nothing.
      {"999-999-9999", "222", "555-1234", "222-55--1234"},
      {"999-999-9999", "222", "555 1234", "222-55 -1234"},
  };
  for (const FormatCase& c : cases) {
    Layout(c.tmpl, c.area);
    // FormatNumber rewrites its argument in place, so each row needs a fresh String.
    String number(c.input);
    FormatNumber(number);
    EXPECT_EQ(number.str(), c.expected) << c.tmpl << " / " << c.area << " / " << c.input;
  }
}

TEST_F(CaptureTest, FormatNumberNeverGrowsPast255) {
  // The template would add seven dashes to 254 digits, 261 characters in all. The result stops at
  // 255, and the cut falls at the end: the dashes at the front are still in place.
  Layout("9-9-9-9-9-9-9-9", "");
  String number(std::string(254, '1'));
  FormatNumber(number);
  EXPECT_EQ(number.size(), 255u);
  EXPECT_EQ(number.str().substr(0, 8), "1-1-1-1-");
}

struct ValueCase {
  const char* line;
  const char* value;
};

TEST_F(CaptureTest, ValueStartsTwoCharactersAfterTheThirdEquals) {
  // The value is found by counting equals signs, not by looking for NMBR. The character after the
  // third one is skipped unseen, so "a=b=c=5551234" loses its first 5, while further blanks and
  // equals signs belong to the value. With fewer than three signs, or nothing after the skipped
  // character, the value is empty.
  const ValueCase cases[] = {
      {"DATE = 0321 TIME = 1405 NMBR = 5551234", "5551234"},
      {"a=b=c=5551234", "551234"},
      {"a=b=c=  P", " P"},
      {"a=b=c=d=e", "=e"},
      {"a=b=c= 555 ", "555 "},
      {"NMBR = 5551234", ""},
      {"a=b= 5551234", ""},
      {"a=b=c=", ""},
      {"a=b=c= ", ""},
      {"", ""},
  };
  for (const ValueCase& c : cases) EXPECT_EQ(DecodeCaptureValue(c.line).str(), c.value) << c.line;
}

TEST_F(CaptureTest, TheReaderTakesBackWhatTheWriterPutsInTheLine) {
  for (const char* value : {"5551234", "P", "O", "", "441632960123", "1"}) {
    const std::string line = EncodeCaptureLine("1221", "2346", value);
    EXPECT_EQ(line, "DATE = 1221 TIME = 2346 NMBR = " + std::string(value) + "\r\n");
    // The two characters cut off are the line's "\r\n"; left on, they would count as part of the
    // value.
    EXPECT_EQ(DecodeCaptureValue(line.substr(0, line.size() - 2)).str(), value);
  }
}

struct ClassCase {
  const char* value;
  CaptureResult result;
  const char* number;  // capturedNumber afterwards
};

TEST_F(CaptureTest, ClassifiesPrivateNoCallerIdAndNumbers) {
  using R = CaptureResult;
  // Only a lone P in either case is private. A number needs a value of at least 999999, may have
  // leading blanks but no trailing one, and keeps its last seven digits under the area code:
  // "1005551234" gives "222-555-1234". A value that is no number comes back in capturedNumber just
  // as it was read.
  const ClassCase cases[] = {
      {"P", R::kPrivate, "P"},
      {"p", R::kPrivate, "p"},
      {"PRIVATE", R::kNoCallerId, "PRIVATE"},
      {" P", R::kNoCallerId, " P"},
      {"P ", R::kNoCallerId, "P "},
      {"", R::kNoCallerId, ""},
      {"O", R::kNoCallerId, "O"},
      {"-", R::kNoCallerId, "-"},
      {"5551234 ", R::kNoCallerId, "5551234 "},
      {"-5551234", R::kNoCallerId, "-5551234"},
      {"999998", R::kNoCallerId, "999998"},
      // Beyond 32 bits a ten-digit number is still a caller's number.
      {"2147483648", R::kNumber, "222-748-3648"},
      {"3105559876", R::kNumber, "222-555-9876"},
      {"-3105559876", R::kNoCallerId, "-3105559876"},
      {"3105559876 ", R::kNoCallerId, "3105559876 "},
      {"1234567890123456789", R::kNoCallerId, "1234567890123456789"},
      {"999999", R::kNumber, "222-099-9999"},
      {"5551234", R::kNumber, "222-555-1234"},
      {"2147483647", R::kNumber, "222-748-3647"},
      {"1005551234", R::kNumber, "222-555-1234"},
      {"  5551234", R::kNumber, "222-555-1234"},
  };
  for (const ClassCase& c : cases) {
    String number;
    EXPECT_EQ(ClassifyCapture(c.value, number), c.result) << c.value;
    EXPECT_EQ(number.str(), c.number) << c.value;
  }
}

TEST_F(CaptureTest, ReadsOnlyTheFirstLineOfTheCaptureFile) {
  NodeDir node;
  // The second line has a single equals sign and would decode to an empty value, so reading it
  // instead of the first would give kNoCallerId.
  node.WriteLines("CID.TXT", {"DATE = 0321 TIME = 1405 NMBR = 5559876", "NMBR = P"});
  ScreeningConfig.captureFile.assign("CID.TXT");
  EXPECT_EQ(CaptureCallerId(), CaptureResult::kNumber);
  EXPECT_EQ(ScreeningState.capturedNumber.str(), "222-555-9876");
  // White on black is set for what follows.
  EXPECT_EQ(plat::gConsole.attr, 0x0F);
}

TEST_F(CaptureTest, EmptyCaptureFileIsNoCallerId) {
  NodeDir node;
  // A file that is there but empty returns a result; only a missing one halts, as the next test
  // shows.
  node.WriteBytes("CID.TXT", "");
  ScreeningConfig.captureFile.assign("CID.TXT");
  EXPECT_EQ(CaptureCallerId(), CaptureResult::kNoCallerId);
}

TEST_F(CaptureTest, MissingCaptureFileClearsSaysSoRingsAndEndsWithZero) {
  NodeDir node;
  ScreeningConfig.captureFile.assign("C:\\CID\\NONE.TXT");
  // -1 stands for "no halt seen", which keeps a call that simply returned apart from one that
  // halted with code 0.
  int code = -1;
  try {
    CaptureCallerId();
  } catch (const plat::HaltRequest& halt) {
    code = halt.code;
  }
  EXPECT_EQ(code, 0);
  std::string sent = gRecorder.sent;
  // The comparison starts at the clear-screen sequence, so whatever was sent before it does not
  // matter.
  ASSERT_NE(sent.find("\x1B[2J"), std::string::npos);
  std::string text = StripAnsi(sent.substr(sent.find("\x1B[2J")));
  EXPECT_EQ(text, "unable to find C:\\CID\\NONE.TXT!\r\n\r\n\a");
}

// A capture written seconds before now (after now, for a negative age).
void WriteCaptureAged(NodeDir& node, long seconds) {
  // The bytes are written before the times are set, since writing would move the modification time
  // back to now.
  node.WriteBytes("CID.TXT", "DATE = 0321 TIME = 1405 NMBR = 5559876\r\n");
  const timespec when[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, node.File("CID.TXT").c_str(), when, 0), 0);
}

struct AgeCase {
  long window;       // CAPTURE_MAX_AGE, minutes
  long seconds;      // the capture's age
  const char* said;  // the console's line when the door takes it as missing, or nullptr
};

TEST_F(CaptureTest, ACaptureOlderThanTheWindowIsAnotherCallsAndTakenAsMissing) {
  // Ages are reported in whole minutes: 620 seconds is 10 minutes and 90 seconds is 1, without the
  // plural s. The 20 seconds on either side of the ten-minute limit leave room for the time the
  // test itself takes.
  const AgeCase cases[] = {
      {10, 5, nullptr},
      {10, 10 * 60 - 20, nullptr},
      {10, 10 * 60 + 20, "the capture CID.TXT is 10 minutes old: it is another call's!"},
      {10, 3 * 86400, "the capture CID.TXT is 4320 minutes old: it is another call's!"},
      // The clock went back past the window: no fresher than an old one.
      {10, -11 * 60, "the capture CID.TXT is -11 minutes old: it is another call's!"},
      {1, 90, "the capture CID.TXT is 1 minute old: it is another call's!"},
      // 0: any age, as the door always read it.
      {0, 3 * 86400, nullptr},
  };
  for (const AgeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.window) + " minutes, " + std::to_string(c.seconds) + " s");
    // SetUp runs once for the test and not for each row, so its steps are repeated here.
    ResetAll();
    InstallRecordingDriver();
    Layout("999-999-9999", "222");
    NodeDir node;
    WriteCaptureAged(node, c.seconds);
    ScreeningConfig.captureFile.assign("CID.TXT");
    ScreeningConfig.options.captureMaxAge = c.window;
    int code = -1;
    CaptureResult result{};
    try {
      result = CaptureCallerId();
    } catch (const plat::HaltRequest& halt) {
      code = halt.code;
    }
    if (!c.said) {
      EXPECT_EQ(code, -1);
      EXPECT_EQ(result, CaptureResult::kNumber);
      EXPECT_EQ(ScreeningState.capturedNumber.str(), "222-555-9876");
      continue;
    }
    EXPECT_EQ(code, 0);
    const std::string sent = gRecorder.sent;
    ASSERT_NE(sent.find("\x1B[2J"), std::string::npos);
    EXPECT_EQ(StripAnsi(sent.substr(sent.find("\x1B[2J"))), std::string(c.said) + "\r\n\r\n\a");
  }
}

TEST_F(CaptureTest, ACaptureReplacedWhileTheDoorReadsItIsReadWholeNeverHalf) {
  NodeDir node;
  const std::string lines[] = {EncodeCaptureLine("1221", "2346", "5551111"),
                               EncodeCaptureLine("1221", "2347", "18005552222"),
                               "DATE = 1221 TIME = 2348 NMBR = P\r\n"};
  // The first capture is in place before the fork, so that the reader cannot meet a missing file
  // and halt.
  ASSERT_EQ(plat::DosReplaceFile(node.File("CID.TXT"), lines[0]), plat::kDosOk);
  // Another process writes the capture over and over, as korvane-capture writes it for calls.
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // The child never leaves this loop and so never returns into the test framework; only the
    // SIGKILL below ends it.
    for (unsigned i = 1;; ++i) plat::DosReplaceFile(node.File("CID.TXT"), lines[i % 3]);
  }
  ScreeningConfig.captureFile.assign(node.File("CID.TXT"));
  int seen[3] = {};
  for (int i = 0; i < 3000; ++i) {
    gRecorder.sent.clear();
    const CaptureResult r = CaptureCallerId();
    const std::string n = ScreeningState.capturedNumber.str();
    if (r == CaptureResult::kPrivate && n == "P") {
      ++seen[2];
    } else if (r == CaptureResult::kNumber && n == "222-555-1111") {
      ++seen[0];
    } else if (r == CaptureResult::kNumber && n == "222-555-2222") {
      ++seen[1];
    } else {
      // A half-read line would end up here: "1800" cut from 18005552222 is below 999999 and gives
      // kNoCallerId. The failure is recorded and the loop left, rather than the test ended by a
      // fatal assertion, so that the writer is still killed and reaped.
      ADD_FAILURE() << "read " << n << " (class " << static_cast<int>(r) << ")";
      break;
    }
  }
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  // The reads met the writer at work: more than one of the captures was read.
  EXPECT_GT((seen[0] > 0) + (seen[1] > 0) + (seen[2] > 0), 1)
      << seen[0] << " " << seen[1] << " " << seen[2];
}

}  // namespace
