#include "term/output.h"

#include <algorithm>
#include <string>

#include "door/door.h"
#include "platform/colours.h"
#include "platform/console.h"
#include "platform/console_write.h"
#include "platform/reset.h"
#include "serial/fossil.h"
#include "support/text.h"
#include "term/ansi.h"

namespace {

constexpr std::string_view kCsi = "\x1B[";

// The ANSI colour digit of a PC colour's low three bits.
char AnsiDigit(unsigned pc) {
  return static_cast<char>('0' + plat::kPcToAnsi[pc & 7]);
}

bool Remote() {
  return !DoorState.LocalMode;
}

// A relative move of n columns ('C' right, 'D' left), through the interpreter too.
void MoveColumns(int n, char direction) {
  String sequence = kCsi;
  sequence += LongToText(n);
  sequence += direction;
  OutText(sequence);
}

// The console's share of the text held back while a stretch of a screen file goes out, to be
// interpreted in one piece: what a long stretch scrolls away is then never worked out.
struct HeldText {
  bool holding = false;
  std::string bytes;
  // The bytes follow a fresh start (see AnsiFreshStart) with this attribute, not the console
  // as it stands.
  bool fresh = false;
  std::uint8_t freshAttr = 0;
};
HeldText gHeld;

void ResetHeld() {
  gHeld = HeldText{};
}
[[maybe_unused]] const bool kResetRegistered = plat::RegisterReset(plat::kResetLayers, ResetHeld);

void InterpretHeld() {
  if (gHeld.fresh) AnsiStartAfresh(gHeld.freshAttr);
  gHeld.fresh = false;
  LocalAnsiWrite(gHeld.bytes);
  gHeld.bytes.clear();
}

}  // namespace

void HoldConsoleText() {
  gHeld.holding = true;
}

void SettleConsoleText() {
  // More is to come: room for a screen's piece and what this one leaves, without growing on
  // the way. A short screen never gets here and costs the door no more than its own bytes.
  constexpr std::size_t kPiece = 80 * 1024;
  if (gHeld.bytes.capacity() < kPiece) gHeld.bytes.reserve(kPiece);
  if (gHeld.fresh) AnsiStartAfresh(gHeld.freshAttr);
  const AnsiFreshStart tail = LocalAnsiWriteLeavingTail(gHeld.bytes);
  gHeld.fresh = tail.at < gHeld.bytes.size();
  gHeld.freshAttr = tail.attr;
  gHeld.bytes.erase(0, tail.at);
}

void FlushConsoleText() {
  if (!gHeld.bytes.empty() || gHeld.fresh) InterpretHeld();
}

void ReleaseConsoleText() {
  gHeld.holding = false;
  FlushConsoleText();
  // A long screen's room goes back once it has been shown.
  constexpr std::size_t kKeep = 16 * 1024;
  if (gHeld.bytes.capacity() > kKeep) std::string().swap(gHeld.bytes);
}

// The caller gets the text in one block, then the console interprets it: each side sees the
// same bytes in the same order as byte by byte. A pending Ctrl-Break ends the door here, at the
// next console output, before either side gets the text.
void OutText(std::string_view text) {
  plat::CheckBreak();
  if (Remote())
    FossilTransmitBlock(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (gHeld.holding) {
    gHeld.bytes.append(text);
  } else {
    LocalAnsiWrite(text);
  }
}

// Each run of bytes between NULs goes in one block transfer: the caller gets the same bytes
// in the same order as one transmit per byte, for one driver call per sequence.
void OutRemote(std::string_view text) {
  while (!text.empty()) {
    const std::size_t run = std::min(text.find('\0'), text.size());
    if (run > 0) FossilTransmitBlock(reinterpret_cast<const std::uint8_t*>(text.data()), run);
    text.remove_prefix(run < text.size() ? run + 1 : run);
  }
}

void OutNewLine() {
  OutText("\r\n");
}

// Intensity goes on with "1;" from dark to bright and off with "0;" (a full reset) from
// bright to dark; the caller's terminal follows the console attribute, never a copy.
void SetForeground(std::uint8_t colour) {
  const std::uint8_t current = CurrentForeground();
  if (colour == current) return;
  if (Remote()) {
    String sequence = kCsi;
    if (current >= 8 && colour <= 7) sequence += "0;";
    if (current <= 7 && colour >= 8) sequence += "1;";
    if (colour <= 15) {
      sequence += '3';
      sequence += AnsiDigit(colour);
    }
    // The reset also clears the caller's background, which the console keeps: send it again,
    // or a dark colour on a coloured field (the selected No of the yes/no bar) would show as
    // black on black to the caller.
    const std::uint8_t back = static_cast<std::uint8_t>((plat::TextAttr() >> 4) & 7);
    if (current >= 8 && colour <= 7 && back != 0) {
      sequence += ";4";
      sequence += AnsiDigit(back);
    }
    sequence += 'm';
    OutRemote(sequence);
  }
  plat::TextColor(colour);
}

void SetBackground(std::uint8_t colour) {
  if (colour == CurrentBackground()) return;
  if (Remote()) {
    String sequence = kCsi;
    if (colour <= 7) {
      sequence += '4';
      sequence += AnsiDigit(colour);
    }
    sequence += 'm';
    OutRemote(sequence);
  }
  plat::TextBackground(colour);
}

void SetColors(std::uint8_t foreground, std::uint8_t background) {
  SetForeground(foreground);
  SetBackground(background);
}

void SaveCursor() {
  OutText("\x1B[s");
}

// xterm-like terminals bring back the colours saved with the position, ANSI.SYS only the
// position: the caller is given the console's colours again, so both agree either way.
void RestoreCursor() {
  OutText("\x1B[u");
  if (!Remote()) return;
  const std::uint8_t attr = plat::TextAttr();
  String sequence = kCsi;
  sequence += "0;";
  if ((attr & 0x08) != 0) sequence += "1;";
  if ((attr & 0x80) != 0) sequence += "5;";
  sequence += '3';
  sequence += AnsiDigit(attr);
  sequence += ";4";
  sequence += AnsiDigit(attr >> 4);
  sequence += 'm';
  OutRemote(sequence);
}

// The second test reads the column again, after the first move has been interpreted.
void CursorToColumn(std::uint8_t column) {
  if (plat::WhereX() < column) MoveColumns(column - plat::WhereX(), 'C');
  if (plat::WhereX() > column) MoveColumns(plat::WhereX() - column, 'D');
}

// The caller gets the position even when the console, with a smaller window, ignores it.
void MoveTo(std::uint8_t column, std::uint8_t row) {
  plat::GotoXY(column, row);
  if (Remote()) {
    String sequence = kCsi;
    sequence += LongToText(row);
    sequence += ';';
    sequence += LongToText(column);
    sequence += 'H';
    OutRemote(sequence);
  }
}

// ESC[2J homes the cursor only on ANSI.SYS-like terminals; ESC[H puts every other caller's
// cursor where the console's goes.
void ClearScreen() {
  if (Remote()) OutRemote("\x1B[2J\x1B[H");
  plat::ClearWindow();
}

void ClearToEol() {
  if (Remote()) OutRemote("\x1B[K");
  plat::ClearToEndOfLine();
}

void Beep() {
  OutText("\a");
}
