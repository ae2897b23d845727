// The output channel under test: a blank console, a fresh interpreter, the recording driver as
// the caller's line and the framework's flags at program start.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "door/door.h"
#include "fixtures/recording_driver.h"
#include "platform/console.h"
#include "serial/fossil.h"
#include "term/ansi.h"

// A table case prints as its name in the test output.
template <typename Case>
requires requires(const Case& c) {
  c.name;
}
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::ConsoleReset();
    ResetAnsi();
    InstallRecordingDriver();
    ResetSerialPort();
    DoorState = {};
  }

  static const std::string& Sent() { return gRecorder.sent; }
};
