// The start-up's ends as the sysop and the BBS see them: the real korvane binary run in a node
// directory, its console on a pipe (the transcript view), its exit code.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/node_dir.h"
#include "harness/child.h"
#include "harness/lines.h"
#include "harness/received.h"

extern char** environ;

namespace {

struct DoorRun {
  int code = -1;  // exit code, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Drops the line ends' CRs and the trailing blanks of every line.
std::string Normalised(const std::string& text) {
  std::string result, line;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      line.erase(line.find_last_not_of(' ') + 1);
      result += line + "\n";
      line.clear();
    } else {
      line += c;
    }
  }
  line.erase(line.find_last_not_of(' ') + 1);
  return result + line;
}

// Runs the binary with the parameters in the current directory; stdin is /dev/null, stdout
// and stderr are pipes, or stdin and stdout are line when it is given. The environment loses
// every FOSSIL_ and DOS_DRIVE_ setting and gains the given ones.
DoorRun RunBinary(const std::vector<std::string>& params, const std::vector<std::string>& env,
                  const std::string& runtimeDir, int line = -1,
                  std::vector<std::pair<int, int>> more = {}) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("FOSSIL_", 0) == 0 || entry.rfind("DOS_DRIVE_", 0) == 0 ||
        entry.rfind("XDG_RUNTIME_DIR=", 0) == 0) {
      continue;
    }
    envStrings.push_back(entry);
  }
  envStrings.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
  envStrings.insert(envStrings.end(), env.begin(), env.end());

  auto [outRead, outWrite] = harness::OpenPipe();
  auto [errRead, errWrite] = harness::OpenPipe();
  harness::ChildSetup setup;
  setup.program = KORVANE_BINARY;
  setup.args = params;
  setup.env = envStrings;
  harness::Fd noInput(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (line >= 0) {
    setup.fds = {{line, 0}, {line, 1}};
  } else {
    setup.fds = {{noInput.get(), 0}, {outWrite.get(), 1}};
  }
  setup.fds.emplace_back(errWrite.get(), 2);
  setup.fds.insert(setup.fds.end(), more.begin(), more.end());
  harness::Child child = harness::Child::Start(setup);
  outWrite.Reset();
  errWrite.Reset();
  DoorRun run;
  if (!child.Error().empty()) {
    ADD_FAILURE() << child.Error();
    return run;
  }

  harness::Outputs got =
      harness::ReadToEnd(outRead.release(), errRead.release(), std::chrono::seconds(20));
  if (!got.ended) {
    ADD_FAILURE() << "the door did not end within 20 s";
    child.Kill();
  }
  const std::optional<harness::ExitStatus> status = child.Wait(std::chrono::seconds(20));
  if (status && status->exited) run.code = status->code;
  run.out = Normalised(got.out);
  run.err = Normalised(got.err);
  return run;
}

class BinaryTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(node.File("run")); }
  DoorRun Run(const std::vector<std::string>& params, const std::vector<std::string>& env = {},
              int line = -1, std::vector<std::pair<int, int>> more = {}) {
    return RunBinary(params, env, node.File("run"), line, std::move(more));
  }
  // A configuration for node 1 of the screening door, reading DOOR.SYS from NODE1\.
  void WriteConfig(const std::string& type = "3") {
    ConfigLines config;
    config.dropFileType = type;
    config.dropFilePath = "NODE1";
    node.WriteConfig("KORVA1.CFG", config);
  }
  NodeDir node;
};

TEST_F(BinaryTest, HelpScreenEndsWithZeroWithoutReadingTheConfiguration) {
  const DoorRun run = Run({"/N2", "/?"});
  EXPECT_EQ(run.code, 0);
  const std::string help =
      "\n[command line help]\n\n usage: DOOR.EXE [{-/}][command][paramaters]\n\n"
      " note: both \"/\" and \"-\" will work as the command line prefix\n\n Paramaters:\n\n"
      "   /L               : local mode (no modem i/o)\n"
      "   /N<node #>       : load node <node #>\n"
      "   /P<path>         : specify drop file path\n"
      "   /?               : this help screen\n\n";
  EXPECT_NE(run.out.find(help), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("unable"), std::string::npos) << run.out;
}

// The long options a sysop tries first: --help is /?, --version one line; any other switch
// stays what the command line makes of it. The node is complete, so a door that took a
// switch for nothing would read it and end at its line that cannot be opened.
TEST_F(BinaryTest, LongHelpAndVersionEndAtOnceAndOtherSwitchesAreIgnored) {
  WriteConfig();
  DropValues values;
  values.comPort = "1";
  node.WriteLines("NODE1/DOOR.SYS", DoorSysLines(values));
  const std::string noLine = "FOSSIL_COM1=" + node.File("no/such/device");
  const std::string help = Run({"/?"}, {noLine}).out;
  ASSERT_NE(help.find("[command line help]"), std::string::npos) << help;
  struct Case {
    std::vector<std::string> params;
    int code;
    std::string out;  // exactly; empty: the line that cannot be opened
  };
  const Case cases[] = {
      {{"--help"}, 0, help},
      {{"/N1", "--HELP", "/L"}, 0, help},
      {{"-?"}, 0, help},
      {{"--version"}, 0, std::string("KORVANE ") + KORVANE_VERSION + "\n"},
      {{"/n1", "--Version", "/?"}, 0, std::string("KORVANE ") + KORVANE_VERSION + "\n"},
      {{"--helpme"}, 5, ""},
      {{"--versions", "/N1"}, 5, ""},
      {{"--"}, 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params[0] + (c.params.size() > 1 ? " " + c.params[1] : ""));
    const DoorRun run = Run(c.params, {noLine});
    EXPECT_EQ(run.code, c.code);
    if (c.out.empty()) {
      EXPECT_NE(run.out.find("error initializing fossil driver!"), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(run.out, c.out);
      EXPECT_EQ(run.err, "");
    }
  }
  EXPECT_FALSE(node.Exists("ACTIVITY.LOG")) << "a help or version run wrote a log";
}

struct FailureRun {
  const char* label;
  const char* config;  // KORVA1.CFG's bytes; nullptr: no file
  int code;
  const char* message;
};

TEST_F(BinaryTest, ConfigurationFailures) {
  const FailureRun cases[] = {
      {"missing", nullptr, 1, "unable to find KORVA1.CFG!"},
      {"three lines", "3\r\nNODE1\r\nSam\r\n", 2, "not enough lines in .cfg file!  read the docs!"},
      {"type 6", "6\r\nNODE1\r\nSam\r\nBBS\r\n", 2,
       "invalid drop file type on line 1 of config file!"},
      {"type 3 and a space", "3 \r\nNODE1\r\nSam\r\nBBS\r\n", 2,
       "invalid drop file type on line 1 of config file!"},
  };
  for (const FailureRun& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(node.File("KORVA1.CFG"));
    if (c.config) node.WriteBytes("KORVA1.CFG", c.config);
    const DoorRun run = Run({"/N1"});
    EXPECT_EQ(run.code, c.code);
    EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("[user]"), std::string::npos) << "no status bar";
  }
}

TEST_F(BinaryTest, MissingDropFileEndsWithFour) {
  WriteConfig();
  const DoorRun run = Run({"/N1"});
  EXPECT_EQ(run.code, 4);
  EXPECT_NE(run.out.find("unable to find NODE1\\DOOR.SYS"), std::string::npos) << run.out;
}

struct Door32Run {
  const char* label;
  const char* file;  // NODE1/DOOR32.SYS's bytes; nullptr: no file
  int code;
  const char* message;
};

// DOOR32.SYS names the line: a file that is missing or cut short ends the door before any
// line is opened, and a descriptor the BBS did not really pass is a line that cannot be opened.
TEST_F(BinaryTest, Door32StartUpFailures) {
  WriteConfig("4");
  const Door32Run cases[] = {
      {"missing", nullptr, 4, "unable to find NODE1\\DOOR32.SYS"},
      {"ten lines", "2\n1000\n38400\nBBS\n1\nJane Doe\nJaney\n20\n45\n1\n", 4,
       "not enough lines in NODE1\\DOOR32.SYS"},
      {"descriptor not open", "2\n1000\n38400\nBBS\n1\nJane Doe\nJaney\n20\n45\n1\n1\n", 5,
       "error initializing fossil driver!"},
      {"descriptor negative", "1\n-1\n38400\nBBS\n1\nJane Doe\nJaney\n20\n45\n1\n1\n", 5,
       "error initializing fossil driver!"},
  };
  for (const Door32Run& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(node.File("NODE1/DOOR32.SYS"));
    if (c.file) node.WriteBytes("NODE1/DOOR32.SYS", c.file);
    const DoorRun run = Run({"/N1"});
    EXPECT_EQ(run.code, c.code);
    EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("[user]"), std::string::npos) << "the start-up went no further";
  }
}

// A descriptor the BBS names must be a connected socket or a terminal: anything else ends the
// door at once with exit code 5, the sysop told which descriptor it is and what, and the file or
// pipe it is is left as it was: nothing written to it, nothing read from it.
TEST_F(BinaryTest, DescriptorsThatAreNoLineEndWithFive) {
  WriteConfig("4");
  node.WriteBytes("NODE1/DOOR32.SYS", "2\n7\n38400\nBBS\n1\nJane Doe\nJaney\n20\n45\n1\n1\n");
  node.WriteBytes("answers.txt", "Y\r\nY\r\n");
  int port = 0;
  harness::Fd listening = harness::ListenLoopback(port);
  harness::Fd udp(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  harness::Fd unconnected(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  harness::Fd file(open(node.File("answers.txt").c_str(), O_RDWR | O_CLOEXEC));
  harness::Fd directory(open(node.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  harness::Fd null(open("/dev/null", O_RDWR | O_CLOEXEC));
  auto [pipeRead, pipeWrite] = harness::OpenPipe();
  ASSERT_TRUE(harness::WriteAll(pipeWrite.get(), "Y\r"));
  const struct {
    const char* label;
    int fd;  // -1: descriptor 7 is not open
    const char* what;
  } cases[] = {
      {"regular file", file.get(), "a regular file"},
      {"directory", directory.get(), "a directory"},
      {"pipe", pipeRead.get(), "a pipe"},
      {"listening socket", listening.get(), "a listening socket"},
      {"datagram socket", udp.get(), "a datagram socket"},
      {"unconnected socket", unconnected.get(), "an unconnected socket"},
      {"a device that is no terminal", null.get(), "a device that is no terminal"},
      {"closed", -1, "not open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::pair<int, int>> more;
    if (c.fd >= 0) more.emplace_back(c.fd, 7);
    const auto start = std::chrono::steady_clock::now();
    const DoorRun run = Run({"/N1"}, {}, -1, more);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(run.code, 5);
    EXPECT_NE(run.out.find("error initializing fossil driver!"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(std::string("descriptor 7 (line 2 of DOOR32.SYS) is ") + c.what),
              std::string::npos)
        << run.err;
  }
  EXPECT_EQ(node.dir.Read("answers.txt"), "Y\r\nY\r\n");
  EXPECT_EQ(lseek(file.get(), 0, SEEK_CUR), 0) << "the door read the file";
  char got[8] = {};
  EXPECT_EQ(read(pipeRead.get(), got, sizeof got), 2) << "the door read the pipe";
}

// A port the BBS listens on: the door connects to it, within a bound; a port nobody listens
// on, or one that never takes the connection, ends the door with exit code 5 and says why.
TEST_F(BinaryTest, ConnectToThePortTheBbsListensOn) {
  WriteConfig("4");
  node.WriteBytes("NODE1/DOOR32.SYS", "2\n-1\n38400\nBBS\n1\nJane Doe\nJaney\n20\n45\n1\n1\n");
  // A port nobody listens on: one the test held and let go.
  int closedPort = 0;
  harness::ListenLoopback(closedPort);
  {
    const DoorRun run = Run({"/N1", "--line=connect:127.0.0.1:" + std::to_string(closedPort)});
    EXPECT_EQ(run.code, 5);
    EXPECT_NE(run.err.find("korvane: COM1 (--line=connect:127.0.0.1:" + std::to_string(closedPort) +
                           "): cannot connect to 127.0.0.1 port " + std::to_string(closedPort) +
                           ": Connection refused"),
              std::string::npos)
        << run.err;
  }
  // A listener whose queue is full never takes the connection: the door gives up after 5 s.
  int fullPort = 0;
  harness::Fd full = harness::ListenLoopback(fullPort);
  ASSERT_EQ(listen(full.get(), 0), 0);
  std::vector<harness::Fd> waiting;
  for (int i = 0; i < 4; ++i) {
    harness::Fd s(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(fullPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    waiting.push_back(std::move(s));
  }
  {
    const auto start = std::chrono::steady_clock::now();
    const DoorRun run = Run({"/N1", "--line=connect:127.0.0.1:" + std::to_string(fullPort)});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.code, 5);
    EXPECT_NE(
        run.err.find("no connection to 127.0.0.1 port " + std::to_string(fullPort) + " within 5 s"),
        std::string::npos)
        << run.err;
    EXPECT_GE(took, std::chrono::milliseconds(4500));
    EXPECT_LT(took, std::chrono::milliseconds(8000));
  }
  // A setting that names no port is refused as it stands.
  const DoorRun bad = Run({"/N1", "--line=connect:bbs.example.org:23"});
  EXPECT_EQ(bad.code, 5);
  EXPECT_NE(bad.err.find("is no numeric address to connect to"), std::string::npos) << bad.err;
}

// The caller and the console see the door's own message; the sysop also gets one line on
// standard error that names the line's setting, the device or descriptor, and the error.
TEST_F(BinaryTest, PortThatCannotBeOpenedEndsWithFiveAndTellsTheSysopWhy) {
  WriteConfig();
  const std::string missing = node.File("no/such/device");
  // COM9 unset is /dev/ttyS8, which a machine may have as a device without a port behind it.
  const int probe = open("/dev/ttyS8", O_RDWR | O_NOCTTY | O_NONBLOCK);
  const std::string defaultError = std::strerror(errno);
  if (probe >= 0) close(probe);
  const struct {
    const char* label;
    std::string comPort;  // DOOR.SYS line 1, without "COM"
    std::string env;      // FOSSIL_COM<n>=..., or empty
    std::string line;     // the line on standard error
  } cases[] = {
      {"device", "1", "FOSSIL_COM1=" + missing,
       "korvane: COM1 (FOSSIL_COM1=" + missing + "): cannot open " + missing +
           ": No such file or directory"},
      {"default device", "9", "",
       "korvane: COM9 (FOSSIL_COM9 not set, default /dev/ttyS8): cannot open /dev/ttyS8: " +
           defaultError},
      {"descriptor not open", "2", "FOSSIL_COM2=fd:97",
       "korvane: COM2 (FOSSIL_COM2=fd:97): descriptor 97 is not open: Bad file descriptor"},
      {"no descriptor number", "1", "FOSSIL_COM1=fd:x",
       "korvane: COM1 (FOSSIL_COM1=fd:x): \"fd:x\" names no descriptor number"},
      {"unknown line option", "1", "FOSSIL_COM1=fd:3,telnt",
       "korvane: COM1 (FOSSIL_COM1=fd:3,telnt): unknown line option \"telnt\" (the options "
       "are telnet, raw, relay, negotiate, utf8 and cp437)"},
      {"contradicting options", "1", "FOSSIL_COM1=/dev/ttyS0,raw,negotiate",
       "korvane: COM1 (FOSSIL_COM1=/dev/ttyS0,raw,negotiate): line options raw and negotiate "
       "contradict each other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.env.empty() && probe >= 0) continue;  // this machine has a serial port there
    DropValues values;
    values.comPort = c.comPort;
    node.WriteLines("NODE1/DOOR.SYS", DoorSysLines(values));
    std::vector<std::string> env;
    if (!c.env.empty()) env.push_back(c.env);
    const DoorRun run = Run({"/N1"}, env);
    EXPECT_EQ(run.code, 5);
    EXPECT_NE(run.out.find("error initializing fossil driver!"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("[user]"), std::string::npos) << "the start-up went no further";
    EXPECT_EQ(run.err, c.line + "\n");
  }
}

TEST_F(BinaryTest, CallerOnStdioGetsNoStartUpMessage) {
  const DoorRun run = Run({"/N1"}, {"FOSSIL_COM1=stdio"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "") << "standard output is the caller's line";
  EXPECT_NE(run.err.find("unable to find KORVA1.CFG!"), std::string::npos) << run.err;
}

// A BBS that gives the door the caller's socket as standard input and output and names it
// in DOOR32.SYS: the console's text, chosen before the drop file was read, must not go to the
// caller as well. The capture file is missing, so the caller gets one message and the door
// ends.
TEST_F(BinaryTest, Door32LineOnStandardOutputGetsNoConsoleText) {
  ConfigLines config;
  config.dropFileType = "4";
  config.more = {"NOCAPTURE.TXT", "", ".", "."};
  node.WriteConfig("KORVA1.CFG", config);
  DropValues values;
  values.lineHandle = "1";
  node.WriteLines("DOOR32.SYS", Door32Lines(values));
  int line[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
  const DoorRun run = Run({"/N1"}, {}, line[1]);
  close(line[1]);
  EXPECT_EQ(run.code, 0) << run.err;
  std::string caller;
  char buf[4096];
  for (ssize_t n; (n = recv(line[0], buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
    caller.append(buf, static_cast<std::size_t>(n));
  }
  close(line[0]);
  const std::string message = "nable to find";
  const std::size_t first = caller.find(message);
  ASSERT_NE(first, std::string::npos) << caller;
  EXPECT_EQ(caller.find(message, first + 1), std::string::npos)
      << "the console's copy went to the caller too: " << caller;
  EXPECT_EQ(caller.find("[user]"), std::string::npos) << caller;
}

}  // namespace
