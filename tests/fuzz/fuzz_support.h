// Shared by the fuzz targets: a fresh door for every input, a guard for the program's end,
// a reader that cuts one input into several values, a scratch directory for the files a reader
// opens, and small models written from the door's rules to check its readers against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/halt.h"

// Every record back to program start, the manual clock, the recording driver, no view; the
// door in remote mode (a caller on the recording driver) with an hour left on its clock.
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

// Aborts with a message when ok is false.
void Require(bool ok, const char* what);
// Aborts with both texts shown (escaped) when they differ.
void RequireSame(std::string_view got, std::string_view want, const char* what);

// Aborts unless the console's window and cursor are where the screen allows.
void CheckConsoleInvariants();

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Takes values off the front of an input; past its end every value is 0 or empty.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : rest_(AsText(data, size)) {}
  std::uint8_t Byte();
  // A text whose length (0 to maxLen) is the next byte.
  std::string Text(std::size_t maxLen);
  std::string Rest();
  bool Empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// The scratch directory of this fuzzing process, and a file in it with these bytes; answers the
// file's name.
const std::string& ScratchDir();
std::string WriteScratch(std::string_view name, std::string_view bytes);

// The working directory in the scratch directory while it lives: the door reads its lists and
// configuration from there. libFuzzer finds its own directories again afterwards.
class InScratch {
 public:
  InScratch();
  ~InScratch();
  InScratch(const InScratch&) = delete;
  InScratch& operator=(const InScratch&) = delete;

 private:
  int old_ = -1;
};

// --- models -----------------------------------------------------------------------------

// DOS text lines: a line ends at CR (an LF right after it is skipped) or a lone LF, Ctrl-Z
// ends the text, a line longer than maxLen keeps its first maxLen characters.
std::vector<std::string> ModelLines(std::string_view bytes, std::size_t maxLen);

// The colour sequences of the output channel for the console attribute attr, which they
// update: what SetForeground and SetBackground send.
std::string ModelForeground(std::uint8_t& attr, std::uint8_t colour);
std::string ModelBackground(std::uint8_t& attr, std::uint8_t colour);
// A pipe code at the front of window (up to 3 characters): true and its colour applied to attr
// with the sequence appended to sent.
bool ModelPipeCode(std::string_view window, std::uint8_t& attr, std::string& sent);

// TextToLong by its rules: leading blanks, a sign, decimal within 32 bits or "$" and up to 8
// significant hexadecimal digits, to the end of the text; 0 otherwise.
std::int32_t ModelTextToLong(std::string_view text);

// FormatNumber by its rules, with a template and an area code.
std::string ModelFormatNumber(std::string number, std::string_view tmpl, std::string_view area);
