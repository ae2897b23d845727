// A call's capture, written where the node's configuration says and read back by the door's
// own reader, and the log line kept for it.
#include "tools/capture/record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "door/door.h"
#include "door/dropfile.h"
#include "platform/dosfile.h"
#include "recording_driver.h"
#include "reset.h"
#include "screening/capture.h"
#include "screening/config.h"
#include "screening/state.h"
#include "screening_node.h"

namespace {

using capture::CallerIdCall;

// RecordCall writes into the node directory of sn. A test then reads the files raw through Capture
// and Log, or lets DoorReads run the door's own configuration and capture readers over them.
// Writer and reader share one process and its global door state, so a test that records again
// after DoorReads calls ResetAll first.
class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    InstallRecordingDriver();
    sn.WriteAll();
    // Line ttyS0 belongs to node 1, which makes KORVA1.CFG the configuration that RecordCall
    // consults. DoorReads sets the same node number by hand, and the two must agree.
    recorder.map.entries = {{"ttyS0", 1}};
    recorder.source = "mgetty";
  }

  // Date and time stay unset, so a capture made from this call carries the clock's 0321 and 1405,
  // the values expected throughout the tests.
  static CallerIdCall Call(std::string number, std::string name = "") {
    CallerIdCall call;
    call.line = "ttyS0";
    call.number = std::move(number);
    call.name = std::move(name);
    return call;
  }

  // What the door makes of the capture now on disk: its class and its number.
  static std::pair<CaptureResult, std::string> DoorReads() {
    // Start as a freshly started door would, so that the result can come only from the files on
    // disk and not from state left by the writer or an earlier read.
    ResetAll();
    InstallRecordingDriver();
    DoorSettings.ConfigBaseName.assign(kScreeningConfigBase);
    // Base name and node number together select the configuration file, so both must be set before
    // ReadScreeningConfig. CaptureCallerId comes last because it depends on the configuration just
    // read.
    CallerInfo.NodeNumber = 1;
    ReadScreeningConfig();
    const CaptureResult result = CaptureCallerId();
    return {result, ScreeningState.capturedNumber.str()};
  }

  std::string Capture() const { return sn.node.Read("CID/CALLERID.TXT"); }
  std::vector<std::string> Log() const { return LogLines(sn.node.Read("CAPTURE.LOG")); }

  ScreeningNode sn;
  capture::Recorder recorder;
};

// One reported number followed through both halves: the text RecordCall must put into the file,
// then the class and the formatted number the door must get out of it.
struct RoundTrip {
  const char* reported;
  const char* written;  // the value after "NMBR = "
  CaptureResult door;
  const char* doorNumber;  // formatted by 999-999-9999 and area code 222
};

// The door shows the last seven digits behind its own area code. "+1 (555) 123-4567" is written as
// 15551234567 and read back as 222-123-4567, so country and area code are dropped by the door and
// not by the writer. Words such as PRIVATE shrink to the single letter the door knows.
TEST_F(RecordTest, EveryKindOfNumberReadsBackThroughTheDoor) {
  const RoundTrip cases[] = {
      {"5551234", "5551234", CaptureResult::kNumber, "222-555-1234"},
      {"+1 (555) 123-4567", "15551234567", CaptureResult::kNumber, "222-123-4567"},
      {"4930123456789", "4930123456789", CaptureResult::kNumber, "222-345-6789"},
      {"9876543210", "9876543210", CaptureResult::kNumber, "222-654-3210"},
      {"P", "P", CaptureResult::kPrivate, "P"},
      {"PRIVATE", "P", CaptureResult::kPrivate, "P"},
      {"anonymous", "P", CaptureResult::kPrivate, "P"},
      {"O", "O", CaptureResult::kNoCallerId, "O"},
      {"OUT-OF-AREA", "O", CaptureResult::kNoCallerId, "O"},
      {"none", "", CaptureResult::kNoCallerId, ""},
      {"", "", CaptureResult::kNoCallerId, ""},
      // Longer than any telephone number, or no number at all: no caller ID, never a guess.
      {"1234567890123456", "", CaptureResult::kNoCallerId, ""},
      {"555 12x4", "", CaptureResult::kNoCallerId, ""},
      {"5551234 = 7", "", CaptureResult::kNoCallerId, ""},
  };
  for (const RoundTrip& c : cases) {
    // The previous round's DoorReads left the door's state filled in, so clear it before recording
    // again.
    ResetAll();
    ASSERT_TRUE(capture::RecordCall(recorder, Call(c.reported))) << c.reported;
    // Compares the whole file, which pins the spacing, the CR LF and the absence of any second
    // line. An empty value still leaves "NMBR = " with its trailing blank.
    EXPECT_EQ(Capture(), std::string("DATE = 0321 TIME = 1405 NMBR = ") + c.written + "\r\n")
        << c.reported;
    auto [result, number] = DoorReads();
    EXPECT_EQ(result, c.door) << c.reported;
    EXPECT_EQ(number, c.doorNumber) << c.reported;
  }
}

// If a call without a number left the file alone, the door would greet this caller with the last
// one's number. RecordCall therefore has to write an empty NMBR and still report success.
TEST_F(RecordTest, ACallWithoutCallerIdReplacesThePreviousCallersNumber) {
  ASSERT_TRUE(capture::RecordCall(recorder, Call("5551234")));
  EXPECT_EQ(DoorReads().first, CaptureResult::kNumber);
  ResetAll();
  ASSERT_TRUE(capture::RecordCall(recorder, Call("none")));
  EXPECT_EQ(DoorReads().first, CaptureResult::kNoCallerId);
}

// 1221 and 2346 are taken over as they stand. 1321 and "23=6" are no date and no time, so the
// clock's 0321 and 1405 replace them and the call is still recorded.
TEST_F(RecordTest, TheCallsOwnDateAndTimeGoFirstWhenTheyAreReal) {
  CallerIdCall call = Call("5551234");
  call.date = "1221";
  call.time = "2346";
  ASSERT_TRUE(capture::RecordCall(recorder, call));
  EXPECT_EQ(Capture(), "DATE = 1221 TIME = 2346 NMBR = 5551234\r\n");
  call.date = "1321";  // no month 13
  call.time = "23=6";
  ASSERT_TRUE(capture::RecordCall(recorder, call));
  EXPECT_EQ(Capture(), "DATE = 0321 TIME = 1405 NMBR = 5551234\r\n");
}

TEST_F(RecordTest, TheCaptureIsFoundByTheDoorsPathRules) {
  // Another case and a drive letter, as a DOS setup writes line 5.
  setenv("DOS_DRIVE_X", sn.node.Path().c_str(), 1);
  // Both spellings must lead to the existing CID/CALLERID.TXT. The second gets there through
  // DOS_DRIVE_X, which points drive X: at the node directory.
  for (const char* line5 : {"cid\\callerid.txt", "X:\\Cid\\CallerId.Txt"}) {
    sn.lines.captureFile = line5;
    sn.WriteAll();
    ASSERT_TRUE(capture::RecordCall(recorder, Call("5557777"))) << line5;
    EXPECT_EQ(Capture(), "DATE = 0321 TIME = 1405 NMBR = 5557777\r\n") << line5;
    // A lower-case "cid" would mean the path was taken literally and a second directory made
    // beside the real one.
    EXPECT_FALSE(std::filesystem::exists(sn.node.File("cid"))) << line5;
  }
  unsetenv("DOS_DRIVE_X");
}

// The descriptor stays open across the second call. It must still deliver 5551111 while the path
// already yields 5552222, which works only if a new file takes over the name. Truncating and
// rewriting would let a reader see an empty or mixed line.
TEST_F(RecordTest, TheCaptureIsReplacedWholeNeverRewrittenInPlace) {
  ASSERT_TRUE(capture::RecordCall(recorder, Call("5551111")));
  // A door that opened the capture a moment ago reads the old line to its end.
  const int reader = open(sn.node.File("CID/CALLERID.TXT").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  struct stat before {};
  fstat(reader, &before);
  ASSERT_TRUE(capture::RecordCall(recorder, Call("5552222")));
  char buf[128] = {};
  ASSERT_GT(read(reader, buf, sizeof buf - 1), 0);
  close(reader);
  EXPECT_STREQ(buf, "DATE = 0321 TIME = 1405 NMBR = 5551111\r\n");
  EXPECT_EQ(Capture(), "DATE = 0321 TIME = 1405 NMBR = 5552222\r\n");
  struct stat after {};
  stat(sn.node.File("CID/CALLERID.TXT").c_str(), &after);
  // The old inode was still held open when the new file was created, so its number could not have
  // been reused and a difference is certain.
  EXPECT_NE(before.st_ino, after.st_ino);
  // Nothing is left beside it.
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(sn.node.File("CID"))) {
    (void)e;
    ++files;
  }
  // The capture alone may remain, so a temporary file used for the replacement must be gone.
  EXPECT_EQ(files, 1u);
}

// Directory listings made to match a name's case, counted through the platform's seam.
int gListings = 0;

struct Lookup {
  const char* what;
  const char* onDisk;  // the capture before the call, under this name; nullptr: none
  bool doubtful;       // a cut report: the old capture is only removed
  const char* after;   // the capture after the call; nullptr: none
  int listings;
};

// A BBS keeps thousands of files beside the capture: listing its directory is the one cost
// that grows with them, so a call lists it once at most, only when the capture is not there
// as written.
TEST_F(RecordTest, TheCapturesDirectoryIsListedOnceAtMostForACall) {
  const Lookup cases[] = {
      {"no capture yet", nullptr, false, "CID/CALLERID.TXT", 1},
      {"no capture to remove", nullptr, true, nullptr, 1},
      {"the capture in another case", "CID/callerid.txt", false, "CID/callerid.txt", 1},
      {"the capture as written", "CID/CALLERID.TXT", false, "CID/CALLERID.TXT", 0},
      {"the capture as written, removed", "CID/CALLERID.TXT", true, nullptr, 0},
  };
  recorder.logName.clear();  // the log's own look-ups are not the capture's
  plat::gCaseListing = [] { ++gListings; };
  for (const Lookup& c : cases) {
    std::filesystem::remove(sn.node.File("CID/CALLERID.TXT"));
    std::filesystem::remove(sn.node.File("CID/callerid.txt"));
    if (c.onDisk) sn.node.WriteBytes(c.onDisk, "DATE = 0320 TIME = 0900 NMBR = 5550000\r\n");
    CallerIdCall call = Call("5551234");
    call.doubtful = c.doubtful;
    gListings = 0;
    EXPECT_EQ(capture::RecordCall(recorder, call), !c.doubtful) << c.what;
    EXPECT_EQ(gListings, c.listings) << c.what;
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(sn.node.File("CID"))) {
      ++files;
      EXPECT_EQ(e.path(), sn.node.File(c.after ? c.after : "")) << c.what;
    }
    EXPECT_EQ(files, c.after ? 1u : 0u) << c.what;
    if (c.after) {
      EXPECT_EQ(sn.node.Read(c.after), "DATE = 0321 TIME = 1405 NMBR = 5551234\r\n") << c.what;
    }
  }
  plat::gCaseListing = [] {};
}

// The name part appears only when a name was reported: the first line ends with name "JOHN DOE",
// the second stops after the path.
TEST_F(RecordTest, EachCallGetsALogLineWithTimeLineNodeAndWhatWasWritten) {
  ASSERT_TRUE(capture::RecordCall(recorder, Call("5551234", "JOHN DOE")));
  ASSERT_TRUE(capture::RecordCall(recorder, Call("P")));
  const auto log = Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0],
            "1999-03-21 14:05:00 mgetty ttyS0 node 1: \"DATE = 0321 TIME = 1405 NMBR = 5551234\" "
            "to CID/CALLERID.TXT; name \"JOHN DOE\"");
  EXPECT_EQ(log[1],
            "1999-03-21 14:05:00 mgetty ttyS0 node 1: \"DATE = 0321 TIME = 1405 NMBR = P\" to "
            "CID/CALLERID.TXT");
  EXPECT_EQ(sn.node.Read("CAPTURE.LOG").back(), '\n');
}

TEST_F(RecordTest, OutsideBytesNeverReachTheLogAsControlBytes) {
  testing::internal::CaptureStderr();
  CallerIdCall call = Call("555\x1b[2J\x07", "EVIL\r\nFAKE LINE\x1b]0;x\x07");
  call.line = "ttyS0";
  ASSERT_TRUE(capture::RecordCall(recorder, call));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Capture(), "DATE = 0321 TIME = 1405 NMBR = \r\n");
  const std::string log = sn.node.Read("CAPTURE.LOG");
  // Still a single line, so the name's line break did not start another one.
  ASSERT_EQ(Log().size(), 1u);
  // The last two bytes are the line's own end and are left out. Bytes from 0x80 up fail this test
  // whether char is signed or not.
  for (char c : log.substr(0, log.size() - 2)) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << int(c);
  EXPECT_NE(log.find("the number \"555?[2J?\" is not a number, written as none"),
            std::string::npos);
  EXPECT_NE(log.find("name \"EVIL??FAKE LINE?]0;x?\""), std::string::npos);
  for (char c : err) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
}

// arrange spoils one thing in a working set-up. message is shared by both outputs: standard error
// puts the program's name before it, the log puts date and time.
struct Failure {
  const char* what;
  void (*arrange)(ScreeningNode& sn, capture::Recorder& r);
  const char* message;
};

TEST_F(RecordTest, WhatGoesWrongIsSaidAndNothingIsWritten) {
  const Failure cases[] = {
      {"unknown line", [](ScreeningNode&, capture::Recorder& r) { r.map.entries.clear(); },
       "mgetty ttyS0: not mapped to a node (-m LINE=NODE or -f FILE), nothing written"},
      {"no configuration",
       [](ScreeningNode&, capture::Recorder& r) {
         r.map.entries = {{"ttyS0", 7}};
       },
       "mgetty ttyS0 node 7: nothing written: the door's directory has no KORVA7.CFG"},
      {"empty line 5",
       [](ScreeningNode& n, capture::Recorder&) {
         n.lines.captureFile = "";
         n.WriteAll();
       },
       "mgetty ttyS0 node 1: nothing written: line 5 of KORVA1.CFG names no capture file"},
      {"no such directory",
       [](ScreeningNode& n, capture::Recorder&) {
         n.lines.captureFile = "NOWHERE\\CALLERID.TXT";
         n.WriteAll();
       },
       "mgetty ttyS0 node 1: nothing written: cannot write NOWHERE/CALLERID.TXT (path not "
       "found); there is no old capture at NOWHERE/CALLERID.TXT"},
  };
  for (const Failure& c : cases) {
    ScreeningNode fresh;
    fresh.WriteAll();
    capture::Recorder r = recorder;
    c.arrange(fresh, r);
    const std::string before = fresh.node.Read("CID/CALLERID.TXT");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(capture::RecordCall(r, Call("5551234"))) << c.what;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string("korvane-capture: ") + c.message + "\n") << c.what;
    EXPECT_EQ(fresh.node.Read("CID/CALLERID.TXT"), before) << c.what;
    const auto log = LogLines(fresh.node.Read("CAPTURE.LOG"));
    ASSERT_EQ(log.size(), 1u) << c.what;
    EXPECT_EQ(log[0], std::string("1999-03-21 14:05:00 ") + c.message) << c.what;
  }
}

// A lock held by another program, on a descriptor of the test's own.
struct HeldLock {
  int fd;
  // flock belongs to the open file, so this separate open conflicts with RecordCall's even within
  // one process. O_CREAT lets a log be locked before it exists.
  HeldLock(const std::string& path, int how) : fd(open(path.c_str(), O_RDWR | O_CREAT, 0644)) {
    flock(fd, how);
  }
  // Closing the only descriptor releases the lock, so the enclosing block decides how long the
  // file is held.
  ~HeldLock() { close(fd); }
};

TEST_F(RecordTest, HeldFilesAreWaitedForBrieflyNeverForGood) {
  {
    // The configuration being rewritten: no capture, said so.
    HeldLock config(sn.node.File("KORVA1.CFG"), LOCK_EX);
    testing::internal::CaptureStderr();
    const std::uint64_t start = plat::MonotonicMs();
    EXPECT_FALSE(capture::RecordCall(recorder, Call("5551234")));
    EXPECT_LE(plat::MonotonicMs() - start, capture::kLockWaitMs + 50);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("KORVA1.CFG cannot be read"),
              std::string::npos);
    // The capture of the call before is not this call's: it is taken away.
    EXPECT_FALSE(sn.node.Exists("CID/CALLERID.TXT"));
  }
  {
    // A held log: the capture is written all the same, the log line is given up.
    HeldLock log(sn.node.File("CAPTURE.LOG"), LOCK_EX);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(capture::RecordCall(recorder, Call("5559999")));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("the log CAPTURE.LOG stayed held"),
              std::string::npos);
    EXPECT_EQ(Capture(), "DATE = 0321 TIME = 1405 NMBR = 5559999\r\n");
  }
  // The door's own readers hold shared locks: they share with this one.
  HeldLock reader(sn.node.File("KORVA1.CFG"), LOCK_SH);
  EXPECT_TRUE(capture::RecordCall(recorder, Call("5550000")));
}

}  // namespace
