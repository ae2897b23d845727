// korvane-capture's reading of mgetty's cnd-program arguments on any bytes (NUL separates the
// arguments): every call it accepts ends in a capture the door reads as meant.
#include <string>
#include <vector>

#include "capture_checks.h"
#include "tools/capture/mgetty_args.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzReset();
  const std::string_view bytes = AsText(data, size);
  std::vector<std::string_view> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    if (i == bytes.size() || bytes[i] == '\0') {
      args.push_back(bytes.substr(start, i - start));
      start = i + 1;
    }
  }
  capture::CallerIdCall call;
  std::string error;
  const bool ok = capture::ReadMgettyArgs(args, call, error);
  Require(ok == (args.size() >= 2), "the tty and the number are all mgetty must give");
  if (ok) CheckCall(call);
  return 0;
}
