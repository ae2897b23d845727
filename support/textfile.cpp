#include "support/textfile.h"

#include <algorithm>

#include "platform/halt.h"

namespace {

// A file is read 4 KB first and then 64 KB at a time: a short file costs little memory, a long
// list few system calls.
constexpr std::size_t kFirstChunk = 4096;
constexpr std::size_t kReadChunk = 65536;
constexpr int kCtrlZ = 0x1A;

// Reads the next block into the buffer; false at the end of the bytes. A failed read ends the
// program with its DOS error.
bool Fill(TextFile& f) {
  // An ending signal that comes meanwhile stays pending: the door acts on it at its next key
  // read or console output, not in the middle of a read.
  // Only a file that filled the last read whole is read in the larger blocks.
  const std::size_t chunk = f.buf.size() >= kFirstChunk ? kReadChunk : kFirstChunk;
  f.buf.resize(chunk);
  f.pos = 0;
  std::size_t got = 0;
  int err = plat::DosRead(f.file, f.buf.data(), chunk, got);
  f.buf.resize(err == plat::kDosOk ? got : 0);
  if (err != plat::kDosOk) plat::RunTimeError(err, ("reading " + f.name).c_str());
  if (got == 0) f.atEnd = true;
  return got > 0;
}

// The next byte without taking it; -1 at the end of the bytes or at a Ctrl-Z, which ends the
// file for good.
int Peek(TextFile& f) {
  if (!f.open || f.atEnd) return -1;
  if (f.pos >= f.buf.size() && !Fill(f)) return -1;
  int c = static_cast<unsigned char>(f.buf[f.pos]);
  if (c == kCtrlZ) {
    f.atEnd = true;
    return -1;
  }
  return c;
}

// Where the characters of a line in buf[from, to) stop: at a CR, at an LF (Linux editors and
// Linux BBSes end lines with a lone LF) or at a Ctrl-Z; to when the block ends first.
std::size_t LineStop(const std::string& buf, std::size_t from, std::size_t to) {
  const char* p = buf.data();
  while (from < to && p[from] != '\r' && p[from] != '\n' && p[from] != kCtrlZ) ++from;
  return from;
}

}  // namespace

std::string_view TextReadLineView(TextFile& f, std::size_t maxLen) {
  maxLen = std::min(maxLen, String::kMax);
  f.spill.clear();
  bool spilled = false;  // the line began in an earlier block: it is in spill
  for (;;) {
    if (!f.open || f.atEnd || (f.pos >= f.buf.size() && !Fill(f))) break;
    const std::size_t from = f.pos;
    const std::size_t stop = LineStop(f.buf, from, f.buf.size());
    f.pos = stop;
    const std::size_t room = maxLen - std::min(maxLen, f.spill.size());
    const std::string_view part(f.buf.data() + from, std::min(stop - from, room));
    if (stop == f.buf.size()) {
      // The line goes on in the next block.
      f.spill.append(part);
      spilled = true;
      continue;
    }
    const char end = f.buf[stop];
    if (end == kCtrlZ) {
      f.atEnd = true;
    } else {
      ++f.pos;
    }
    // An LF after a CR may be in the next block, which replaces this one.
    if (end == '\r' && !spilled && f.pos == f.buf.size()) {
      f.spill.append(part);
      spilled = true;
    } else if (spilled) {
      f.spill.append(part);
    }
    if (end == '\r' && Peek(f) == '\n') ++f.pos;
    return spilled ? std::string_view(f.spill) : part;
  }
  return f.spill;
}

void AssignText(TextFile& f, std::string_view name) {
  f.name = std::string(name);
}

bool TextEof(TextFile& f) {
  return Peek(f) < 0;
}

String TextReadLine(TextFile& f, std::size_t maxLen) {
  return TextReadLineView(f, maxLen);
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
  f.spill.clear();
  f.pos = 0;
  f.atEnd = false;
  // Closing a file read through loses nothing; a file written may have lost its last bytes.
  if (err != plat::kDosOk && wasWriting) plat::RunTimeError(err, ("closing " + f.name).c_str());
}
