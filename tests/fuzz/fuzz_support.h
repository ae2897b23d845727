// Shared by the fuzz targets: a fresh door for every input, and a guard for the program's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/halt.h"

// Every record back to program start, the manual clock, the recording driver, no view.
void FuzzReset();

// Runs fn; the end of the program (Halt) is a normal outcome for outside bytes and gives its
// code. Any other exception escapes and is reported as a crash.
template <typename F>
int RunToEnd(F&& fn) {
  try {
    fn();
    return -1;
  } catch (const plat::HaltRequest& h) {
    return h.code;
  }
}

// Aborts unless the console's window and cursor are where the screen allows.
void CheckConsoleInvariants();

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}
