// Text-file reading on any bytes: every line within its limit, and reading ends.
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "support/fileaccess.h"
#include "support/textfile.h"
#include "tempdir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzReset();
  static TempDir dir;
  if (size < 1) return 0;
  std::size_t maxLen = 1 + data[0] % 255;
  dir.Write("FUZZ.TXT", AsText(data + 1, size - 1));
  TextFile f;
  AssignText(f, "FUZZ.TXT");
  RunToEnd([&] {
    OpenForReadRetry(f);
    std::size_t lines = 0;
    while (!TextEof(f)) {
      if (TextReadLine(f, maxLen).size() > maxLen) std::abort();
      if (++lines > size + 1) std::abort();  // every line takes at least one byte
    }
    TextClose(f);
  });
  return 0;
}
