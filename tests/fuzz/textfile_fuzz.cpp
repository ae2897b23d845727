// Text-file reading on any bytes, across the reader's buffer boundaries: the lines and the end
// of the file are those of the DOS text rules, and reading past the end gives empty lines.
#include "fuzz_support.h"
#include "support/fileaccess.h"
#include "support/textfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InScratch here;
  FuzzInput in(data, size);
  const std::size_t maxLen = 1 + in.Byte() % 255;
  // Inputs are short; repeating them reaches past the 4096-byte blocks of the reader.
  const std::size_t copies = 1 + in.Byte() % 4;
  std::string bytes;
  const std::string once = in.Rest();
  for (std::size_t i = 0; i < copies; ++i) bytes += once;
  FuzzReset();
  const std::string name = WriteScratch("FUZZ.TXT", bytes);
  const std::vector<std::string> expected = ModelLines(bytes, maxLen);

  TextFile f;
  AssignText(f, name);
  int code = RunToEnd([&] {
    OpenForReadRetry(f);
    for (const std::string& line : expected) {
      Require(!TextEof(f), "no end of file before the last line");
      Require(TextReadLine(f, maxLen).view() == line, "each line by the DOS text rules");
    }
    Require(TextEof(f), "the end of the file after the last line");
    for (int i = 0; i < 3; ++i) Require(TextReadLine(f, maxLen).empty(), "empty past the end");
    TextClose(f);
  });
  Require(code == -1, "reading a file never ends the program");
  return 0;
}
