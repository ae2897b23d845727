// DOS text files: a line ends at CR (an LF right after it is skipped) or at a lone LF, Ctrl-Z
// ends the file, a line longer than asked is cut and its rest skipped, and reading past the
// last line gives empty lines. Written lines end in CR LF.
#pragma once

#include <string>
#include <string_view>

#include "platform/dosfile.h"
#include "support/text.h"

struct TextFile {
  std::string name;  // the DOS name it is bound to
  plat::DosFile file;
  bool open = false;
  bool writing = false;
  std::string buf;  // read buffer
  std::size_t pos = 0;
  std::string spill;   // a line read across two blocks of the buffer
  bool atEnd = false;  // no more bytes, or Ctrl-Z reached
};

void AssignText(TextFile& f, std::string_view name);
// Pascal's Eof on a text file: true at the end of the bytes or at a Ctrl-Z.
bool TextEof(TextFile& f);
// Reads one line of at most maxLen characters (the rest of a longer line is skipped).
String TextReadLine(TextFile& f, std::size_t maxLen = 255);
// The same line without a copy of its own: valid until the next read from f.
std::string_view TextReadLineView(TextFile& f, std::size_t maxLen = 255);
// Writes text and, with lineEnd, CR LF. A failed write takes back what part of it went in and
// ends the program with its DOS error.
void TextWrite(TextFile& f, std::string_view text, bool lineEnd);
void TextClose(TextFile& f);
