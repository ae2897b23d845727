#include "platform/keys.h"

#include "platform/cp437.h"

namespace plat {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kCtrlC = 0x03;
constexpr std::uint8_t kScanCtrlAt = 0x03;  // Ctrl-2 / Ctrl-@: the PC gives 0 and 03h
// A CSI sequence longer than this is not a key; its ESC is taken alone.
constexpr std::size_t kMaxSequence = 16;

// What terminals send for the PC's extended keys.
struct KeySequence {
  std::string_view bytes;
  std::uint8_t scan;
};

constexpr KeySequence kKeySequences[] = {
    {"\x1b[A", kScanUp},       {"\x1b[B", kScanDown},     {"\x1b[C", kScanRight},
    {"\x1b[D", kScanLeft},     {"\x1bOA", kScanUp},       {"\x1bOB", kScanDown},
    {"\x1bOC", kScanRight},    {"\x1bOD", kScanLeft},     {"\x1b[H", kScanHome},
    {"\x1b[1~", kScanHome},    {"\x1b[7~", kScanHome},    {"\x1bOH", kScanHome},
    {"\x1b[F", kScanEnd},      {"\x1b[4~", kScanEnd},     {"\x1b[8~", kScanEnd},
    {"\x1bOF", kScanEnd},      {"\x1b[2~", kScanInsert},  {"\x1b[3~", kScanDelete},
    {"\x1b[5~", kScanPgUp},    {"\x1b[6~", kScanPgDn},    {"\x1bOP", kScanF1},
    {"\x1bOQ", kScanF1 + 1},   {"\x1bOR", kScanF1 + 2},   {"\x1bOS", kScanF1 + 3},
    {"\x1b[11~", kScanF1},     {"\x1b[12~", kScanF1 + 1}, {"\x1b[13~", kScanF1 + 2},
    {"\x1b[14~", kScanF1 + 3}, {"\x1b[15~", kScanF1 + 4}, {"\x1b[17~", kScanF1 + 5},
    {"\x1b[18~", kScanF1 + 6}, {"\x1b[19~", kScanF1 + 7}, {"\x1b[20~", kScanF1 + 8},
    {"\x1b[21~", kScanF10},    {"\x1b[[A", kScanF1},      {"\x1b[[B", kScanF1 + 1},
    {"\x1b[[C", kScanF1 + 2},  {"\x1b[[D", kScanF1 + 3},  {"\x1b[[E", kScanF1 + 4},
};

// The Alt scan code of a letter: the PC keyboard's three letter rows.
std::uint8_t AltScan(std::uint8_t letter) {
  static constexpr std::string_view kRows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  static constexpr std::uint8_t kRowStart[] = {0x10, 0x1E, 0x2C};
  letter = AsciiUpper(letter);
  for (int r = 0; r < 3; ++r) {
    std::size_t at = kRows[r].find(static_cast<char>(letter));
    if (at != std::string_view::npos) return static_cast<std::uint8_t>(kRowStart[r] + at);
  }
  return 0;
}

bool IsLetter(std::uint8_t ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}

void EmitExtended(std::basic_string<std::uint8_t>& out, std::uint8_t scan) {
  out += std::uint8_t{0};
  out += scan;
}

// Decodes the ESC sequence at the front of the pending bytes. Returns the bytes used, or 0
// when the sequence may still go on (and final is false).
std::size_t DecodeEscape(std::string_view s, bool final, std::basic_string<std::uint8_t>& out) {
  bool partial = false;
  const KeySequence* match = nullptr;
  for (const KeySequence& k : kKeySequences) {
    if (s.substr(0, k.bytes.size()) == k.bytes) {
      if (!match || k.bytes.size() > match->bytes.size()) match = &k;
    } else if (s.size() < k.bytes.size() && k.bytes.substr(0, s.size()) == s) {
      partial = true;
    }
  }
  if (match) {
    EmitExtended(out, match->scan);
    return match->bytes.size();
  }
  if (partial && !final) return 0;
  if (s.size() >= 2 && s[1] == '[') {
    // A CSI sequence the door has no key for (modified keys, F11, F12) is swallowed whole.
    std::size_t i = 2;
    auto at = [&s](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    while (i < s.size() && i < kMaxSequence && at(i) >= 0x20 && at(i) <= 0x3F) ++i;
    if (i < s.size() && i < kMaxSequence && at(i) >= 0x40 && at(i) <= 0x7E) return i + 1;
    if (i == s.size() && i < kMaxSequence && !final) return 0;
  } else if (s.size() >= 3 && s[1] == 'O' && s[2] >= 0x40 && s[2] <= 0x7E) {
    return 3;  // an SS3 key the door has no use for
  }
  if (s.size() >= 2 && IsLetter(static_cast<std::uint8_t>(s[1]))) {
    EmitExtended(out, AltScan(static_cast<std::uint8_t>(s[1])));
    return 2;
  }
  if (s.size() == 1 && !final) return 0;
  out += kEsc;
  return 1;
}

// Decodes the byte (or UTF-8 sequence) at the front of the pending bytes; 0 while it may
// still go on.
std::size_t DecodeOne(KeyDecoder& d, bool final, std::basic_string<std::uint8_t>& out) {
  std::string_view s = d.pending;
  auto ch = static_cast<std::uint8_t>(s[0]);
  if (ch == kEsc) return DecodeEscape(s, final, out);
  if (ch < 0x80) {
    if (ch == kCtrlC) {
      d.breakSeen = true;  // Ctrl-Break, acted on at the next console output or key read
    } else if (ch == 0) {
      EmitExtended(out, kScanCtrlAt);  // a bare 0 would read as the start of an extended key
    } else if (ch == 0x7F) {
      out += 0x08;  // the terminal's Backspace key sends DEL; the PC's Backspace is BS
    } else {
      out += ch;
    }
    return 1;
  }
  int glyph = -1;
  int len = DecodeUtf8(s, glyph);
  if (len == 0 && !final) return 0;
  if (len > 0) {
    if (glyph >= 0) out += static_cast<std::uint8_t>(glyph);  // characters CP437 lacks are dropped
    return static_cast<std::size_t>(len);
  }
  // Not UTF-8: a byte with the meta bit set, as terminals send Alt-letters.
  auto low = static_cast<std::uint8_t>(ch & 0x7F);
  if (IsLetter(low)) EmitExtended(out, AltScan(low));
  return 1;
}

}  // namespace

void DecodeKeys(KeyDecoder& d, bool final, std::basic_string<std::uint8_t>& out) {
  while (!d.pending.empty()) {
    std::size_t used = DecodeOne(d, final, out);
    if (used == 0) return;
    d.pending.erase(0, used);
  }
}

std::basic_string<std::uint8_t> DecodeTerminalKeys(std::string_view bytes) {
  KeyDecoder d;
  d.pending = std::string(bytes);
  std::basic_string<std::uint8_t> keys;
  DecodeKeys(d, true, keys);
  return keys;
}

}  // namespace plat
