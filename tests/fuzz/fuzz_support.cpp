/*
 * Puts the door's global records in a known state, cuts one fuzz input into values, manages the
 * files in a scratch directory, and predicts what the door's line, colour and number code should
 * produce. A broken check prints its reason and aborts, which the fuzzer reports as a crash. The
 * models touch no door state: the colour models carry the console attribute in the caller's
 * variable, so a run of codes must pass the same variable from call to call. ModelFormatNumber
 * relies on ModelTextToLong, and ModelPipeCode on the two colour models.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "door/door.h"
#include "door/dropfile.h"
#include "platform/console.h"
#include "platform/time_source.h"
#include "recording_driver.h"
#include "reset.h"

// ResetAll has to come first, since it takes every record back to program start and would undo the
// settings below it.
void FuzzReset() {
  ResetAll();
  InstallRecordingDriver();
  CallerInfo.TimeLeft = 60;
  DoorState.StartTime = DoorState.LastActivity = plat::GetTime();
}

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

namespace {
std::string Escaped(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    char buf[8];
    // The backslash is escaped too (as \x5C), so a literal \x41 in the text can't be mistaken for
    // an escaped byte.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}
}  // namespace

void RequireSame(std::string_view got, std::string_view want, const char* what) {
  if (got == want) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n  got:  \"%s\"\n  want: \"%s\"\n", what,
               Escaped(got).c_str(), Escaped(want).c_str());
  std::abort();
}

void CheckConsoleInvariants() {
  const plat::Console& c = plat::gConsole;
  Require(c.winLeft >= 1 && c.winTop >= 1 && c.winRight <= plat::kScreenCols &&
              c.winBottom <= plat::kScreenRows && c.winLeft <= c.winRight &&
              c.winTop <= c.winBottom,
          "window inside the screen");
  // curX may stand one column past the right edge, but curY has no such slack.
  Require(c.curY >= c.winTop && c.curY <= c.winBottom && c.curX >= c.winLeft &&
              c.curX <= c.winRight + 1,
          "cursor inside the window");
}

std::uint8_t FuzzInput::Byte() {
  if (rest_.empty()) return 0;
  auto b = static_cast<std::uint8_t>(rest_[0]);
  rest_.remove_prefix(1);
  return b;
}

std::string FuzzInput::Text(std::size_t maxLen) {
  // The length byte is used up even when the text comes out empty. With maxLen 35, a byte of 40
  // gives 40 % 36 = 4 characters, fewer if the input runs out.
  std::size_t len = Byte() % (maxLen + 1);
  if (len > rest_.size()) len = rest_.size();
  std::string t(rest_.substr(0, len));
  rest_.remove_prefix(len);
  return t;
}

std::string FuzzInput::Rest() {
  std::string t(rest_);
  rest_ = {};
  return t;
}

namespace {
std::string gScratch;
void RemoveScratch() {
  // The error_code overload reports failure without throwing; an exception leaving an atexit
  // handler would terminate the process.
  std::error_code ec;
  std::filesystem::remove_all(gScratch, ec);
}
}  // namespace

const std::string& ScratchDir() {
  // Created on first use and shared by all later calls. mkdtemp fills in the X's in place, hence
  // the writable array. Handlers do not run after abort, so a failed check leaves the directory
  // behind.
  if (gScratch.empty()) {
    char tmpl[] = "/tmp/korvane-fuzz-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    gScratch = tmpl;
    std::atexit(RemoveScratch);
  }
  return gScratch;
}

std::string WriteScratch(std::string_view name, std::string_view bytes) {
  const std::string path = ScratchDir() + "/" + std::string(name);
  // Truncation drops what an earlier input wrote under this name; the stream closes on return, so
  // the caller can open the file at once.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return std::string(name);
}

// The old directory is opened before the chdir, while "." still means it.
InScratch::InScratch() : old_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (chdir(ScratchDir().c_str()) != 0) std::abort();
}

InScratch::~InScratch() {
  if (old_ >= 0) {
    if (fchdir(old_) != 0) std::abort();
    close(old_);
  }
}

// Empty lines count, but a line end at the very end adds none: "A\r\n\r\nB" gives "A", "" and "B",
// while "A\r\n" gives only "A".
std::vector<std::string> ModelLines(std::string_view bytes, std::size_t maxLen) {
  std::size_t end = bytes.find('\x1A');
  if (end != std::string_view::npos) bytes = bytes.substr(0, end);
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t stop = bytes.find_first_of("\r\n", i);
    if (stop == std::string_view::npos) stop = bytes.size();
    std::string line(bytes.substr(i, stop - i));
    if (line.size() > maxLen) line.resize(maxLen);
    lines.push_back(line);
    i = stop;
    if (i < bytes.size() && bytes[i] == '\r') {
      ++i;
      if (i < bytes.size() && bytes[i] == '\n') ++i;
    } else if (i < bytes.size()) {
      ++i;  // a lone LF
    }
  }
  return lines;
}

namespace {
// PC colours hold blue in bit 0 and red in bit 2, ANSI the other way round, so blue (1) becomes
// '4' and red (4) becomes '1'.
constexpr char kAnsiDigit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};
std::string ModelBackgroundAfterReset(std::uint8_t attr);
}  // namespace

// Bright to dark needs a reset, as "1" can only switch brightness on. From attr 1Fh, colour 7
// sends ESC[0;37;44m and leaves 17h. A colour above 15 never equals the current one, so it always
// sends, without a colour digit, and sets the blink bit.
std::string ModelForeground(std::uint8_t& attr, std::uint8_t colour) {
  const std::uint8_t current = attr & 0x0F;
  if (colour == current) return "";
  std::string s = "\x1B[";
  if (current >= 8 && colour <= 7) s += "0;";
  if (current <= 7 && colour >= 8) s += "1;";
  if (colour <= 15) {
    s += '3';
    s += kAnsiDigit[colour & 7];
  }
  // The reset clears the caller's background too, which the console keeps: it goes again.
  if (current >= 8 && colour <= 7) s += ModelBackgroundAfterReset(attr);
  s += 'm';
  attr = static_cast<std::uint8_t>((attr & 0x70) | (colour & 0x0F) | (colour > 15 ? 0x80 : 0));
  return s;
}

namespace {
std::string ModelBackgroundAfterReset(std::uint8_t attr) {
  const int back = (attr >> 4) & 7;
  // Black is what the reset already leaves.
  if (back == 0) return "";
  return std::string(";4") + kAnsiDigit[back];
}
}  // namespace

std::string ModelBackground(std::uint8_t& attr, std::uint8_t colour) {
  // The shift keeps the blink bit, so while that is set a colour of 0 to 7 never matches and is
  // sent even if the background is the same.
  if (colour == (attr >> 4)) return "";
  std::string s = "\x1B[";
  if (colour <= 7) {
    s += '4';
    s += kAnsiDigit[colour];
  }
  s += 'm';
  attr = static_cast<std::uint8_t>((attr & 0x8F) | ((colour & 7) << 4));
  return s;
}

// Codes 00 to 15 set the foreground, 16 to 23 and B0 to B7 the background: "|17" on attr 07h sends
// ESC[44m and leaves 17h. True can come with nothing sent, when the colour is already set; on
// false, attr and sent are untouched.
bool ModelPipeCode(std::string_view w, std::uint8_t& attr, std::string& sent) {
  if (w.size() < 3 || w[0] != '|' || w[2] < '0' || w[2] > '9') return false;
  const int d = w[2] - '0';
  switch (w[1]) {
    case '0':
      sent += ModelForeground(attr, static_cast<std::uint8_t>(d));
      return true;
    case '1':
      sent += d <= 5 ? ModelForeground(attr, static_cast<std::uint8_t>(10 + d))
                     : ModelBackground(attr, static_cast<std::uint8_t>(d - 6));
      return true;
    case '2':
      if (d > 3) return false;
      sent += ModelBackground(attr, static_cast<std::uint8_t>(4 + d));
      return true;
    case 'B':
    case 'b':
      if (d > 7) return false;
      sent += ModelBackground(attr, static_cast<std::uint8_t>(d));
      return true;
    default:
      return false;
  }
}

std::int32_t ModelTextToLong(std::string_view t) {
  std::size_t i = t.find_first_not_of(' ');
  if (i == std::string_view::npos) return 0;
  bool negative = false;
  if (t[i] == '+' || t[i] == '-') negative = t[i++] == '-';
  long long value = 0;
  if (i < t.size() && t[i] == '$') {
    std::string_view digits = t.substr(i + 1);
    if (digits.empty()) return 0;
    // Leading zeros don't count towards the 8 digits, and the limit keeps value within 32 bits.
    std::size_t first = digits.find_first_not_of('0');
    if (first != std::string_view::npos && digits.size() - first > 8) return 0;
    for (char c : digits) {
      int v = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (v < 0) return 0;
      value = value * 16 + v;
    }
    // Hexadecimal wraps instead of failing: "$FFFFFFFF" and "-$1" both give -1.
    std::uint32_t bits = static_cast<std::uint32_t>(value);
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
  }
  std::string_view digits = t.substr(i);
  if (digits.empty()) return 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    // Checked per digit so value can't overflow. 2147483648 passes here because it is valid after
    // a minus; the range check below refuses it without one.
    if (value > 2147483648LL) return 0;
  }
  if (negative) value = -value;
  if (value > 2147483647LL || value < -2147483648LL) return 0;
  return static_cast<std::int32_t>(value);
}

// With template "000-000-0000" and area "212", "5551234" is padded to "0005551234", dashed to
// "000-555-1234", and ends as "212-555-1234".
std::string ModelFormatNumber(std::string s, std::string_view tmpl, std::string_view area) {
  std::size_t places = 0;
  for (char c : tmpl) places += c != '-';
  while (s.size() < places) s.insert(s.begin(), '0');
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] != '-') continue;
    s.insert(std::min(i, s.size()), 1, '-');
  }
  if (s.size() > 255) s.resize(255);
  // An inner dash makes the text read as 0, so dashed numbers take the area code over their first
  // characters. Only the low 16 bits are tested, so "65536" counts as 0 too.
  if ((ModelTextToLong(s) & 0xFFFF) == 0)
    s = s.size() <= area.size() ? std::string(area) : std::string(area) + s.substr(area.size());
  if (s.size() > 255) s.resize(255);
  return s;
}
