/*
 * Runs a door's start and end against a scratch node directory, a recorded FOSSIL driver and an
 * emulated console, then compares exit codes, driver calls, screen cells and door state. RunDoor
 * is the usual path: parameters, InitDoorDefaults, StartDoor, an optional body, then the program's
 * end. Tests that must change a setting in between make those calls themselves, because
 * InitDoorDefaults overwrites DoorSettings. That record, DoorState, CallerInfo, the console and
 * the recorder are globals, so ResetAll must come before each case. The DOOR32.SYS line tests use
 * real sockets and a pseudo-terminal instead of the recorder.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/dropfile.h"
#include "door/statusbar.h"
#include "door_helpers.h"
#include "fixtures/node_dir.h"
#include "fixtures/recording_driver.h"
#include "fixtures/reset.h"
#include "fixtures/screening_node.h"
#include "platform/console_write.h"
#include "platform/fossil/driver.h"
#include "platform/keyboard.h"
#include "platform/time_source.h"
#include "serial/fossil.h"
#include "support/multitasker.h"

namespace {

// A new fixture object, and with it a new NodeDir, is made for each test, so configuration and
// drop files written by one test are not found by the next.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    // This comes after ResetAll so that the recorder is the driver in place when the test starts.
    // Tests that need a real line have to replace it.
    InstallRecordingDriver();
  }
  // A node-1 configuration for the framework's default base name, and a DOOR.SYS.
  void WriteNode(const ConfigLines& config = {}, const DropValues& values = {}) {
    // The file name is the base name, then the node number, then ".CFG": NODE1 with node 1 gives
    // NODE11.CFG.
    node.WriteConfig("NODE11.CFG", config);
    node.WriteLines("DOOR.SYS", DoorSysLines(values));
  }
  // The program's run: defaults, the parameters, StartDoor, then body; the exit code.
  static int RunDoor(const std::vector<std::string>& params, void (*body)() = nullptr) {
    // The lambda below has to convert to a plain function pointer and so cannot capture body; it
    // reaches it through this static. The assignment is separate because an initialiser would run
    // on the first call only and keep the first test's body.
    static void (*sBody)();
    sBody = body;
    SetParameters(params);
    // A halt anywhere inside the run comes back here as the exit code, so a test can go on to look
    // at the state the door left behind.
    return plat::RunProgram(
        [](int, char**) {
          InitDoorDefaults();
          StartDoor();
          if (sBody) sBody();
          return 0;
        },
        0, nullptr);
  }
  // Reduces the recorded calls to their AH function numbers in call order, so one comparison
  // checks order, repeats and absence together.
  static std::vector<std::uint8_t> Functions() {
    std::vector<std::uint8_t> ahs;
    for (const RecordedCall& call : gRecorder.calls) ahs.push_back(call.ah);
    return ahs;
  }
  NodeDir node;
};

// The fields set first hold values that differ from their defaults, so the checks on them pass
// only if InitDoorDefaults writes them. BarBack, for instance, must go from 9 to 1.
TEST_F(StartupTest, DefaultsAsListed) {
  DoorSettings.ConfigBaseName = std::string_view("junk");
  DoorSettings.BarBack = 9;
  DoorSettings.StatusBarOn = false;
  DoorSettings.InactivityMinutes = -3;
  DoorState.PortOpen = true;
  DoorState.HotKeyBarShown = true;
  InitDoorDefaults();
  const DoorSettingsRecord& s = DoorSettings;
  EXPECT_EQ(s.ConfigBaseName.str(), "NODE1");
  EXPECT_EQ(s.DoorName.str(), "Generic Door");
  EXPECT_EQ(s.SysopChatFore, 15);
  EXPECT_EQ(s.SysopChatBack, 0);
  EXPECT_EQ(s.UserChatFore, 7);
  EXPECT_EQ(s.UserChatBack, 0);
  EXPECT_EQ(s.BarBack, 1);
  EXPECT_EQ(s.BarFrameColor, 8);
  EXPECT_EQ(s.BarTextColor, 7);
  EXPECT_EQ(s.BarHotColor, 15);
  EXPECT_TRUE(s.StatusBarOn);
  EXPECT_EQ(s.PauseText.str(), "|08[|03p|11aused|08]");
  EXPECT_EQ(s.MoreText.str(), "|08-|07- M|15ore [Y/n]?");
  EXPECT_EQ(s.TimeUpText.str(), "|07S|15orry, time's up!  |07R|15eturning to BBS ...");
  EXPECT_EQ(s.InactivityText.str(), "|03i|11nactivity |03t|11imeout, hanging up ...");
  EXPECT_EQ(s.InactivityMinutes, 5);
  EXPECT_EQ(s.ReturningText.str(), "|08% |07returning to bbs |08%");
  EXPECT_EQ(s.YesBarText.str(), "|00|B7 Yes |B0|08 No ");
  EXPECT_EQ(s.NoBarText.str(), "|08|B0 Yes |B7|00 No |B0|07");
  EXPECT_EQ(s.SysopName.str(), "SysOp");
  EXPECT_EQ(s.BbsName.str(), "BBS");
  EXPECT_EQ(s.DropFileType, 0);
  EXPECT_TRUE(s.DropFilePath.empty());
  EXPECT_FALSE(DoorState.PortOpen);
  EXPECT_FALSE(DoorState.HotKeyBarShown);
}

// The low four bits are the foreground and the high four the background. 0x8E gives 14 on 8: the
// top bit stays part of the background and is not split off as blinking.
TEST_F(StartupTest, ColoursOfTheAttribute) {
  const struct {
    std::uint8_t attr, fore, back;
  } cases[] = {{0x00, 0, 0}, {0x07, 7, 0}, {0x1F, 15, 1}, {0x8E, 14, 8}, {0xF0, 0, 15}};
  for (const auto& c : cases) {
    plat::SetTextAttr(c.attr);
    EXPECT_EQ(CurrentForeground(), c.fore) << int(c.attr);
    EXPECT_EQ(CurrentBackground(), c.back) << int(c.attr);
  }
}

TEST_F(StartupTest, ExitProcedureReleasesAnOpenPortOnly) {
  const struct {
    bool localMode, portOpen;
    int deinits;
  } cases[] = {{false, true, 1}, {true, true, 0}, {false, false, 0}, {true, false, 0}};
  // Only a remote call with an open port makes function 0x05 run. The second check, on the total
  // number of calls, also rules out any other driver function; both need a record that starts
  // empty in every row.
  for (const auto& c : cases) {
    InstallRecordingDriver();
    DoorState.LocalMode = c.localMode;
    DoorState.PortOpen = c.portOpen;
    DoorExitProc();
    EXPECT_EQ(gRecorder.Count(0x05), c.deinits) << c.localMode << c.portOpen;
    EXPECT_EQ(gRecorder.calls.size(), static_cast<std::size_t>(c.deinits));
  }
}

TEST_F(StartupTest, RemoteCallOpensThePortInOrder) {
  DropValues values;
  values.comPort = "2";
  values.portRate = "19200";
  WriteNode({}, values);
  // Leftover text on the console makes the later check of an empty row 1 prove that the start
  // clears it.
  plat::TeletypeWrite("left over");
  // Zero is not the value expected on Linux, so the 5 seen in the body can only come from
  // detection during the start.
  MultitaskerKind = 0;
  ASSERT_EQ(RunDoor({"/N1"},
                    [] {
                      // Checked inside the body because the port is released again when the run
                      // ends.
                      EXPECT_TRUE(DoorState.PortOpen);
                      EXPECT_EQ(MultitaskerKind, 5);
                    }),
            0);

  // In order: initialise, set the rate, set flow control, purge input, purge output, and at the
  // end deinitialise. The checks below that index calls[1] and calls[2] depend on this order.
  const std::vector<std::uint8_t> expected = {0x04, 0x00, 0x0F, 0x0A, 0x09, 0x05};
  EXPECT_EQ(Functions(), expected);
  // DX counts ports from 0, so the drop file's port 2 is 1 here.
  for (const RecordedCall& call : gRecorder.calls) EXPECT_EQ(call.dx, 1) << "COM2";
  EXPECT_EQ(gRecorder.calls[1].al, FossilLineByte(19200, 8, 'N', 1));
  EXPECT_EQ(gRecorder.calls[2].al, 0xFF) << "RTS/CTS and XON/XOFF on";
  EXPECT_TRUE(gRecorder.sent.empty()) << "the caller's screen is not cleared";

  EXPECT_EQ(Row(1), "") << "the console is cleared";
  EXPECT_EQ(plat::RowText(25).substr(0, 7), " [user]");
  EXPECT_EQ(plat::RowText(25).substr(8, 8), "Jane Doe");
  EXPECT_EQ(plat::gConsole.winBottom, 24);
  EXPECT_EQ(DoorState.ShownMinutes, 0);
  EXPECT_EQ(DoorState.StartTime.hour, 14);
  EXPECT_EQ(DoorState.StartTime.minute, 5);
  EXPECT_EQ(DoorState.LastActivity.minute, 5);
}

// Port 0 in the drop file makes the call local by itself, with no /L among the parameters.
TEST_F(StartupTest, DropFileWithPortZeroNeverTouchesTheDriver) {
  DropValues values;
  values.comPort = "0";
  WriteNode({}, values);
  EXPECT_EQ(RunDoor({}), 0);
  EXPECT_TRUE(gRecorder.calls.empty());
  EXPECT_TRUE(DoorState.LocalMode);
  EXPECT_FALSE(DoorState.PortOpen);
}

TEST_F(StartupTest, LocalLoginNeedsNoDropFile) {
  node.WriteConfig("NODE14.CFG", {});  // no drop file anywhere
  // The key is queued before the run, since the test cannot type while RunDoor has control.
  plat::PushKey('\r');
  EXPECT_EQ(RunDoor({"/N4", "/L"}), 0);
  EXPECT_TRUE(gRecorder.calls.empty());
  EXPECT_EQ(CallerInfo.NodeNumber, 4);
  EXPECT_EQ(CallerInfo.UserName.str(), "Sam Sysop");
  EXPECT_EQ(plat::RowText(25).substr(59, 4), "999 ");
}

// An empty node directory and no /N: the door looks for node 1's file and ends with 1. The switch
// is also taken with a dash and in lower case.
TEST_F(StartupTest, LocalSwitchStillNeedsTheConfiguration) {
  EXPECT_EQ(RunDoor({"-l"}), 1);
  EXPECT_EQ(Row(1), "unable to find NODE11.CFG!");
}

TEST_F(StartupTest, StatusBarOffKeepsTwentyFiveLines) {
  WriteNode();
  // RunDoor would not do here: the bar has to be switched off after InitDoorDefaults, which turns
  // it on, and before StartDoor, which draws it.
  SetParameters({});
  InitDoorDefaults();
  DoorSettings.StatusBarOn = false;
  StartDoor();
  EXPECT_EQ(plat::gConsole.winBottom, 25);
  EXPECT_EQ(Row(25), "");
}

TEST_F(StartupTest, ConfigBaseNameSetBeforeStartDoorDecides) {
  ConfigLines korva;
  korva.sysopName = "Korva Sysop";
  node.WriteConfig("KORVA7.CFG", korva);
  // A valid file under the default base name is there as well, so choosing the wrong one shows up
  // as a different sysop name and not as a missing file.
  node.WriteConfig("NODE17.CFG", {});
  node.WriteLines("DOOR.SYS", DoorSysLines({}));
  SetParameters({"/N7"});
  InitDoorDefaults();
  DoorSettings.ConfigBaseName = std::string_view("KORVA");
  StartDoor();
  EXPECT_EQ(DoorSettings.SysopName.str(), "Korva Sysop");
}

// If the drop file's node 2 already counted when the configuration is looked up, NODE12.CFG would
// be missing and the run would end with 1.
TEST_F(StartupTest, DoorSysNodeReplacesCommandLineNodeAfterTheConfiguration) {
  DropValues values;
  values.nodeNumber = "2";
  WriteNode({}, values);  // NODE11.CFG only
  EXPECT_EQ(RunDoor({"/N1"}), 0);
  EXPECT_EQ(CallerInfo.NodeNumber, 2);
}

// DOOR32.SYS names no port and no port rate: its line is COM1's, and the rate of the line
// the BBS hands over is left as the BBS set it.
TEST_F(StartupTest, Door32LineIsComOneWithoutARate) {
  ConfigLines config;
  config.dropFileType = "4";
  node.WriteConfig("NODE11.CFG", config);
  DropValues values;
  values.nodeNumber = "2";
  node.WriteLines("DOOR32.SYS", Door32Lines(values));
  EXPECT_EQ(RunDoor({"/N1"}), 0);
  // The same sequence as for DOOR.SYS but without 0x00, the call that sets the rate.
  const std::vector<std::uint8_t> expected = {0x04, 0x0F, 0x0A, 0x09, 0x05};
  EXPECT_EQ(Functions(), expected);
  for (const RecordedCall& call : gRecorder.calls) EXPECT_EQ(call.dx, 0) << "COM1";
  EXPECT_EQ(CallerInfo.NodeNumber, 2) << "line 11 names the node, after the configuration";
  EXPECT_EQ(plat::RowText(25).substr(8, 8), "Jane Doe");
}

// What the door's line was while it ran, read inside the run.
int gLineFd = -2;
bool gLocalMode = false;

struct Door32LineCase {
  const char* label;
  const char* kind;
  int handle;
  int fossilCom1;  // a descriptor FOSSIL_COM1 names; -1: unset
  const char* rate;
  int lineFd;  // the descriptor the door talks on; -1: none, a local call
  int peer;    // the far end of lineFd
};

// The line DOOR32.SYS names is the one the door opens, unless FOSSIL_COM1 names another.
TEST_F(StartupTest, Door32LineIsOpenedUnlessFossilCom1NamesAnother) {
  // Index 1 of each pair is the door's end and index 0 the end the test reads. Several rows reuse
  // bbs[1], so the door must leave a descriptor it was handed open when it ends.
  int bbs[2], sysops[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, bbs), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sysops), 0);
  const Door32LineCase cases[] = {
      {"telnet", "2", bbs[1], -1, "38400", bbs[1], bbs[0]},
      {"serial kind on a socket", "1", bbs[1], -1, "38400", bbs[1], bbs[0]},
      {"FOSSIL_COM1 wins", "2", bbs[1], sysops[1], "38400", sysops[1], sysops[0]},
      // A live descriptor wins over a kind that says local, and over a rate of 0.
      {"kind 0 with a live socket", "0", bbs[1], -1, "38400", bbs[1], bbs[0]},
      {"rate 0", "2", bbs[1], -1, "0", bbs[1], bbs[0]},
      {"kind 0 with FOSSIL_COM1 set", "0", bbs[1], sysops[1], "38400", sysops[1], sysops[0]},
  };
  for (const Door32LineCase& c : cases) {
    SCOPED_TRACE(c.label);
    // SetUp runs once for the whole table, so each row resets for itself. The recording driver is
    // not installed again, because the bytes must reach a real descriptor.
    ResetAll();
    // Cleared before the row sets its own value, so neither the surrounding environment nor an
    // earlier row decides which line is opened.
    unsetenv("FOSSIL_COM1");
    if (c.fossilCom1 >= 0) setenv("FOSSIL_COM1", ("fd:" + std::to_string(c.fossilCom1)).c_str(), 1);
    ConfigLines config;
    config.dropFileType = "4";
    node.WriteConfig("NODE11.CFG", config);
    DropValues values;
    values.lineKind = c.kind;
    values.lineHandle = std::to_string(c.handle);
    values.connectRate = c.rate;
    node.WriteLines("DOOR32.SYS", Door32Lines(values));
    // -2 is neither a descriptor nor the -1 for no line, so a body that never ran cannot pass for
    // either.
    gLineFd = -2;
    EXPECT_EQ(RunDoor({"/N1"},
                      [] {
                        gLineFd = plat::FossilDriverInputFd();
                        gLocalMode = DoorState.LocalMode;
                        if (!gLocalMode) {
                          for (char ch : std::string("hello")) FossilTransmit(ch);
                        }
                      }),
              0);
    unsetenv("FOSSIL_COM1");
    EXPECT_EQ(gLineFd, c.lineFd);
    EXPECT_EQ(gLocalMode, c.lineFd < 0);
    if (c.peer >= 0) {
      char got[16] = {};
      pollfd p{c.peer, POLLIN, 0};
      // The wait is bounded so that bytes sent down the wrong line fail the test instead of
      // blocking it in read.
      ASSERT_EQ(poll(&p, 1, 2000), 1);
      // read fills got before the string is built from it. The buffer holds more than the five
      // letters, so anything the start had sent ahead of them would show too.
      EXPECT_EQ(std::string(got, static_cast<std::size_t>(read(c.peer, got, sizeof got))), "hello");
    }
  }
  for (int fd : {bbs[0], bbs[1], sysops[0], sysops[1]}) close(fd);
}

// A serial line the BBS opened gets the device's treatment: raw mode while the door runs,
// the BBS's modes back afterwards.
TEST_F(StartupTest, Door32SerialLineInRawModeWhileTheDoorRuns) {
  // SetUp put the recording driver in; terminal modes change only if the real Linux driver works
  // on the descriptor.
  plat::gFossilEntry = plat::LinuxFossilDriver;
  unsetenv("FOSSIL_COM1");
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ConfigLines config;
  config.dropFileType = "4";
  node.WriteConfig("NODE11.CFG", config);
  DropValues values;
  values.lineKind = "1";
  values.lineHandle = std::to_string(slave);
  node.WriteLines("DOOR32.SYS", Door32Lines(values));
  // Static for the same reason as sBody: the body is a plain function pointer and cannot capture
  // locals.
  static int sSlave;
  static termios sDuring;
  sSlave = slave;
  EXPECT_EQ(RunDoor({"/N1"},
                    [] {
                      gLineFd = plat::FossilDriverInputFd();
                      tcgetattr(sSlave, &sDuring);
                    }),
            0);
  EXPECT_EQ(gLineFd, slave);
  // Without these the terminal would echo input, hold it until a line is complete and turn control
  // characters into signals. The two checks below cover the translation of line ends in either
  // direction.
  EXPECT_EQ(sDuring.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(sDuring.c_oflag & OPOST, 0u);
  EXPECT_EQ(sDuring.c_iflag & ICRNL, 0u);
  termios after{};
  // This also needs the slave still open after the door's end, since the modes are read through
  // the same descriptor.
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  close(master);
  close(slave);
}

TEST_F(StartupTest, MissingFossilDriverEndsWithFive) {
  WriteNode();
  // The initialise call answers 0 instead of the FOSSIL signature, which the start takes as no
  // driver being present.
  gRecorder.initAnswer = 0;
  EXPECT_EQ(RunDoor({}), 5);
  EXPECT_EQ(Row(1), "error initializing fossil driver!");
  EXPECT_EQ(AttrAt(1, 1), 0x03);
  EXPECT_EQ(AttrAt(2, 1), 0x0B);
  EXPECT_EQ(plat::gConsole.toneMs, 450u);
  const std::vector<std::uint8_t> onlyInit = {0x04};
  EXPECT_EQ(Functions(), onlyInit) << "no rate, no deinit";
  EXPECT_TRUE(gRecorder.sent.empty());
  EXPECT_FALSE(DoorState.PortOpen);
}

// What the console writes as sysop messages, which a door without a screen of its own shows
// on standard error.
std::string gSysopText;

// The framework's failures are told on the console alone, the screening's to the caller too,
// with the caller's line end after the text's own; both as sysop messages, then the chime.
TEST_F(StartupTest, StartupFailureTellsWhereItIsShownThenChimesAndEnds) {
  const struct {
    const char* label;
    FailureShown shown;
    bool local;
    int code;
    const char* sent;   // what the caller is sent, colours taken out
    const char* sysop;  // the sysop messages' text
    int rowAfter;       // the console's cursor row afterwards
  } cases[] = {
      {"console, remote", FailureShown::kConsole, false, kExitNoDropFile, "",
       "unable to find X.SYS\r\n", 2},
      {"console, local", FailureShown::kConsole, true, kExitBadConfig, "",
       "unable to find X.SYS\r\n", 2},
      {"caller, remote", FailureShown::kCaller, false, kExitNoConfig,
       "unable to find X.SYS\r\n\r\n", "unable to find X.SYS\r\n\r\n", 3},
      {"caller, local", FailureShown::kCaller, true, kExitNormal, "",
       "unable to find X.SYS\r\n\r\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Resetting also brings the cursor back to row 1, which rowAfter counts from: one line end
    // leaves it on row 2, and the second one added for kCaller on row 3.
    ResetAll();
    InstallRecordingDriver();
    DoorState.LocalMode = c.local;
    gSysopText.clear();
    // Hooked up after ResetAll, and through a global because the lambda has no capture.
    plat::gConsole.onTeletype = [](std::uint8_t ch) { gSysopText += static_cast<char>(ch); };
    plat::gConsole.onTeletypeMessagesOnly = true;
    // HaltCode gives -1 when nothing halted, so the row expecting kExitNormal still proves that
    // the door ended.
    EXPECT_EQ(
        HaltCode([&] { StartupFailure("|03u|11nable to find |15X.SYS\r\n", c.code, c.shown); }),
        c.code);
    EXPECT_EQ(Row(1), "unable to find X.SYS");
    EXPECT_EQ(AttrAt(1, 1), 0x03);
    EXPECT_EQ(AttrAt(2, 1), 0x0B);
    // "unable to find " takes 15 columns, so column 16 is the X, the first character after the |15
    // code.
    EXPECT_EQ(AttrAt(16, 1), 0x0F);
    EXPECT_EQ(plat::WhereY(), c.rowAfter);
    EXPECT_EQ(StripAnsi(gRecorder.sent), c.sent);
    EXPECT_EQ(gSysopText, c.sysop);
    EXPECT_EQ(plat::gConsole.toneMs, 450u) << "the error chime follows";
  }
}

TEST_F(StartupTest, CarrierLostEndsWithTenAndReleasesThePortOnce) {
  WriteNode();
  static std::uint64_t sMark;
  EXPECT_EQ(RunDoor({},
                    [] {
                      // Marked after the start, so the later comparison measures only the time
                      // that passes in and after CarrierLost.
                      sMark = plat::MonotonicMs();
                      CarrierLost();
                    }),
            10);
  EXPECT_EQ(Row(1), "carrier dropped, returning to bbs ...");
  // Column 35 is the first of the three closing dots.
  EXPECT_EQ(AttrAt(35, 1), 0x08);
  // Exactly one release, although the door ends from inside the body and not by returning from it.
  EXPECT_EQ(gRecorder.Count(0x05), 1);
  EXPECT_EQ(gRecorder.Count(0x06), 0) << "DTR is left alone";
  EXPECT_TRUE(gRecorder.sent.empty()) << "nothing goes to the caller";
  EXPECT_EQ(plat::gConsole.toneMs, 0u) << "no chime after the carrier message";
  EXPECT_GT(plat::MonotonicMs(), sMark) << "the time slice is given up after the message";
}

TEST_F(StartupTest, TimeUpAfterStartReleasesThePortOnce) {
  DropValues values;
  values.timeLeft = "0";
  WriteNode({}, values);
  // With no minutes left, the first poll ends the door. Exit code 0 alone would not tell this from
  // a body that returned, hence the check of the text sent.
  EXPECT_EQ(RunDoor({}, [] { CheckTimeLimits(); }), 0);
  // The search leaves out the S because a colour change stands between it and the rest of the word
  // in what is sent.
  EXPECT_NE(gRecorder.sent.find("orry, time's up!"), std::string::npos);
  EXPECT_EQ(gRecorder.Count(0x05), 1);
  // substr counts from 0, so this is columns 60 to 63, the minutes field, padded with blanks to
  // four characters.
  EXPECT_EQ(plat::RowText(25).substr(59, 4), "0   ");
}

}  // namespace
