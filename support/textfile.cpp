#include "support/textfile.h"

#include <algorithm>

#include "platform/halt.h"

namespace {

constexpr std::size_t kReadChunk = 4096;
constexpr int kCtrlZ = 0x1A;

// The next byte without taking it; -1 at the end of the bytes or at a Ctrl-Z, which ends the
// file for good. A failed read ends the program with its DOS error.
int Peek(TextFile& f) {
  if (!f.open || f.atEnd) return -1;
  if (f.pos >= f.buf.size()) {
    // An ending signal that comes meanwhile stays pending: the door acts on it at its next
    // key read or console output, not in the middle of a read.
    f.buf.resize(kReadChunk);
    f.pos = 0;
    std::size_t got = 0;
    int err = plat::DosRead(f.file, f.buf.data(), kReadChunk, got);
    f.buf.resize(err == plat::kDosOk ? got : 0);
    if (err != plat::kDosOk) plat::RunTimeError(err, ("reading " + f.name).c_str());
    if (got == 0) {
      f.atEnd = true;
      return -1;
    }
  }
  int c = static_cast<unsigned char>(f.buf[f.pos]);
  if (c == kCtrlZ) {
    f.atEnd = true;
    return -1;
  }
  return c;
}

}  // namespace

void AssignText(TextFile& f, std::string_view name) {
  f.name = std::string(name);
}

bool TextEof(TextFile& f) {
  return Peek(f) < 0;
}

String TextReadLine(TextFile& f, std::size_t maxLen) {
  maxLen = std::min(maxLen, String::kMax);
  String line;
  for (;;) {
    int c = Peek(f);
    if (c < 0) break;
    ++f.pos;
    if (c == '\r') {
      if (Peek(f) == '\n') ++f.pos;
      break;
    }
    // Linux editors and Linux BBSes end lines with a lone LF.
    if (c == '\n') break;
    if (line.size() < maxLen) line += static_cast<char>(c);
  }
  return line;
}

void TextWrite(TextFile& f, std::string_view text, bool lineEnd) {
  std::string out(text);
  if (lineEnd) out += "\r\n";
  std::int64_t start = 0;
  const bool placed = plat::DosSeek(f.file, 0, SEEK_CUR, start) == plat::kDosOk;
  int err = plat::DosWrite(f.file, out.data(), out.size());
  if (err == plat::kDosOk) return;
  // What part of the text went in is taken back, so a shared log never holds half a line for
  // the next entry to be glued to.
  std::int64_t pos = 0;
  if (placed && plat::DosSeek(f.file, start, SEEK_SET, pos) == plat::kDosOk) {
    plat::DosTruncateHere(f.file);
  }
  // Closed before the end, so its lock is not held by a program that goes on (a test).
  plat::DosClose(f.file);
  f.open = false;
  f.writing = false;
  plat::RunTimeError(err, ("writing " + f.name).c_str());
}

void TextClose(TextFile& f) {
  if (!f.open) return;
  const bool wasWriting = f.writing;
  int err = plat::DosClose(f.file);
  f.open = false;
  f.writing = false;
  f.buf.clear();
  f.pos = 0;
  f.atEnd = false;
  // Closing a file read through loses nothing; a file written may have lost its last bytes.
  if (err != plat::kDosOk && wasWriting) plat::RunTimeError(err, ("closing " + f.name).c_str());
}
