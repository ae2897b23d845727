// The line a door names for a port (from its drop file) and the line options after a comma in
// a port's setting, through the real Linux driver.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/fossil/driver.h"
#include "platform/halt.h"
#include "platform/time_source.h"
#include "real_driver.h"
#include "serial/fossil.h"

namespace {

class DefaultLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseRealDriver();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, named_), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, env_), 0);
  }
  void TearDown() override {
    plat::FossilDriverReset();
    unsetenv("FOSSIL_COM1");
    unsetenv("FOSSIL_COM2");
    for (int fd : {named_[0], named_[1], env_[0], env_[1]}) close(fd);
    plat::ResetProgramEnd();
  }
  static std::string Fd(int fd) { return "fd:" + std::to_string(fd); }
  int named_[2] = {-1, -1};  // the line the door names: [1] the door's end
  int env_[2] = {-1, -1};    // the line FOSSIL_COM<n> names
};

TEST_F(DefaultLineTest, UsedForItsPortWhileFossilComIsUnset) {
  const struct {
    const char* label;
    unsigned port;    // the port the default is named for, and opened
    const char* env;  // FOSSIL_COM<port>: "" unset, "env" the other socket, "empty"
    bool namedLine;   // true: the door's named line opens; false: the environment's
  } cases[] = {
      {"COM1, FOSSIL_COM1 unset", 1, "", true},
      {"COM1, FOSSIL_COM1 wins", 1, "env", false},
      {"COM1, an empty FOSSIL_COM1 counts as unset", 1, "empty", true},
      {"COM2, FOSSIL_COM2 unset", 2, "", true},
      {"COM2, FOSSIL_COM2 wins", 2, "env", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    plat::FossilDriverReset();
    const std::string name = "FOSSIL_COM" + std::to_string(c.port);
    unsetenv(name.c_str());
    plat::FossilDriverSetDefaultLine(c.port, Fd(named_[1]) + ",telnet");
    if (std::string(c.env) == "env") setenv(name.c_str(), Fd(env_[1]).c_str(), 1);
    if (std::string(c.env) == "empty") setenv(name.c_str(), "", 1);
    ASSERT_TRUE(FossilInit(static_cast<std::uint8_t>(c.port)));
    EXPECT_EQ(plat::FossilDriverInputFd(), c.namedLine ? named_[1] : env_[1]);
    FossilDeinit();
    unsetenv(name.c_str());
  }
  // Named for COM2, it is not COM1's line.
  plat::FossilDriverReset();
  plat::FossilDriverSetDefaultLine(2, Fd(named_[1]));
  setenv("FOSSIL_COM1", Fd(env_[1]).c_str(), 1);
  ASSERT_TRUE(FossilInit(1));
  EXPECT_EQ(plat::FossilDriverInputFd(), env_[1]);
}

// The line is what comes before the options, in every form of setting; options that cannot
// be meant as written open no line, and the sysop learns which mistake it is.
TEST_F(DefaultLineTest, OptionsAfterACommaLeaveTheLineAsItIs) {
  const struct {
    std::string setting;
    bool opens;
    const char* why;  // in the open error of a line that does not open
  } cases[] = {
      {Fd(named_[1]) + ",telnet", true, ""},
      {Fd(named_[1]) + ",raw", true, ""},
      {Fd(named_[1]) + ",utf8,telnet", true, ""},
      {Fd(named_[1]) + ",", false, "unknown line option \"\""},
      {Fd(named_[1]) + ",no-such-option", false, "unknown line option \"no-such-option\""},
      {Fd(named_[1]) + ",Telnet", false, "unknown line option \"Telnet\""},
      {Fd(named_[1]) + ",raw,telnet", false, "raw and telnet contradict"},
      {Fd(named_[1]) + ",negotiate,raw", false, "raw and negotiate contradict"},
      {"fd:,telnet", false, "names no descriptor number"},
      {"fd:3x,telnet", false, "names no descriptor number"},
      {"/nonexistent/ttyS9,raw", false, "cannot open /nonexistent/ttyS9:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    setenv("FOSSIL_COM1", c.setting.c_str(), 1);
    EXPECT_EQ(FossilInit(1), c.opens);
    EXPECT_EQ(plat::FossilDriverInputFd(), c.opens ? named_[1] : -1);
    const std::string error = plat::FossilDriverOpenError();
    if (c.opens) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find("FOSSIL_COM1=" + c.setting), std::string::npos) << error;
      EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
    FossilTransmit('k');
    if (c.opens) {
      FossilDeinit();
      char ch = 0;
      pollfd p{named_[0], POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 1000), 1);
      ASSERT_EQ(read(named_[0], &ch, 1), 1);
      EXPECT_EQ(ch, 'k') << "no byte is added or changed";
    }
    plat::FossilDriverReset();
  }
}

// A setting of options alone puts them on the line the door named, which stays the line: a
// BBS's descriptor with UTF-8 for the caller, or with telnet set off.
TEST_F(DefaultLineTest, OptionsAloneGoOnTheNamedLine) {
  const struct {
    const char* options;
    std::uint8_t sent;
    const char* arrives;
  } cases[] = {
      {",utf8", 0xB0, "\u2591"},
      {",raw", 0xFF, "\xFF"},
      {",telnet", 0xFF, "\xFF\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    plat::FossilDriverReset();
    plat::FossilDriverSetDefaultLine(1, Fd(named_[1]) + ",telnet");
    setenv("FOSSIL_COM1", c.options, 1);
    ASSERT_TRUE(FossilInit(1)) << plat::FossilDriverOpenError();
    EXPECT_EQ(plat::FossilDriverInputFd(), named_[1]);
    FossilTransmit(c.sent);
    FossilDeinit();
    std::string got(16, '\0');
    pollfd p{named_[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    got.resize(static_cast<std::size_t>(read(named_[0], got.data(), got.size())));
    EXPECT_EQ(got, c.arrives);
  }
  // Options alone for a port the door named no line for open no line.
  plat::FossilDriverReset();
  plat::FossilDriverSetNoDefaultLine(1, "descriptor 9 is a regular file");
  setenv("FOSSIL_COM1", ",utf8", 1);
  EXPECT_FALSE(FossilInit(1));
  EXPECT_NE(plat::FossilDriverOpenError().find("descriptor 9 is a regular file"), std::string::npos)
      << plat::FossilDriverOpenError();
}

TEST_F(DefaultLineTest, LockedRateOfADeviceStandsBeforeItsOptions) {
  int master = -1, slave = -1;
  char path[128];
  ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
  setenv("FOSSIL_COM1", (std::string(path) + ":115200,raw").c_str(), 1);
  ASSERT_TRUE(FossilInit(1));
  FossilSetRate(2400, 8, 'N', 1);
  termios t{};
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B115200));
  FossilDeinit();
  close(master);
  close(slave);
}

TEST_F(DefaultLineTest, CallerOnStdioReadsTheLineBeforeItsOptions) {
  const struct {
    const char* value;
    bool onStdio;
  } cases[] = {
      {"stdio,utf8", true},         {"fd:0,telnet", true},  {"fd:1,raw", true},
      {"fd:10,telnet", false},      {"stdio2,utf8", false}, {",stdio", false},
      {"/dev/ttyS0:115200", false}, {"stdio,", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    setenv("FOSSIL_COM1", c.value, 1);
    EXPECT_EQ(plat::FossilDriverCallerOnStdio(), c.onStdio);
    unsetenv("FOSSIL_COM1");
  }
}

}  // namespace
