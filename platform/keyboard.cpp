#include "platform/keyboard.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <deque>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/halt.h"
#include "platform/raw_mode.h"

namespace plat {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kCtrlC = 0x03;
constexpr std::uint8_t kScanCtrlAt = 0x03;  // Ctrl-2 / Ctrl-@: the PC gives 0 and 03h
// How long the decoder waits for the rest of a sequence before an ESC stands alone.
constexpr std::uint64_t kEscapeTimeoutMs = 50;
// A CSI sequence longer than this is not a key; its ESC is taken alone.
constexpr std::size_t kMaxSequence = 16;
// Key bytes the queue holds, as a PC's keyboard buffer holds a few keys: past it, keys pushed
// in are dropped, and the terminal is read no further until there is room again.
constexpr std::size_t kMaxQueuedKeys = 256;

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

// The decoder: terminal bytes in, PC key bytes out. Bytes that may begin a longer sequence
// wait in `pending` until the rest comes or the timeout ends them.
struct Decoder {
  std::string pending;
  bool breakSeen = false;  // Ctrl-C arrived
};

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
std::size_t DecodeOne(Decoder& d, bool final, std::basic_string<std::uint8_t>& out) {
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

void Decode(Decoder& d, bool final, std::basic_string<std::uint8_t>& out) {
  while (!d.pending.empty()) {
    std::size_t used = DecodeOne(d, final, out);
    if (used == 0) return;
    d.pending.erase(0, used);
  }
}

struct KeyboardState {
  int fd = -1;
  RawMode raw;
  std::deque<std::uint8_t> queue;
  Decoder decoder;
  std::uint64_t lastByteMs = 0;
};

KeyboardState gKeyboard;

// Queues whole keys while there is room (an extended key is its 0 and its scan code) and
// drops the rest.
void Queue(const std::basic_string<std::uint8_t>& keys) {
  for (std::size_t i = 0; i < keys.size();) {
    const std::size_t len = keys[i] == 0 && i + 1 < keys.size() ? 2 : 1;
    if (gKeyboard.queue.size() + len > kMaxQueuedKeys) break;
    gKeyboard.queue.insert(gKeyboard.queue.end(), keys.begin() + static_cast<std::ptrdiff_t>(i),
                           keys.begin() + static_cast<std::ptrdiff_t>(i + len));
    i += len;
  }
  if (gKeyboard.decoder.breakSeen) {
    gKeyboard.decoder.breakSeen = false;
    gBreakPending = 1;
  }
}

// The pending ESC or partial sequence, once nothing more came in time.
void CheckEscapeTimeout() {
  if (gKeyboard.decoder.pending.empty()) return;
  if (MonotonicMs() - gKeyboard.lastByteMs >= kEscapeTimeoutMs) FlushPendingEscape();
}

// Reads what the terminal sent, without waiting, as far as the queue has room: a flood of
// bytes stays in the terminal until the door has taken the keys before it.
void ReadTerminal() {
  while (gKeyboard.fd >= 0 && gKeyboard.queue.size() < kMaxQueuedKeys) {
    pollfd p{gKeyboard.fd, POLLIN, 0};
    int ready = poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[kMaxQueuedKeys];
    const std::size_t room = kMaxQueuedKeys - gKeyboard.queue.size();
    ssize_t n = (p.revents & POLLIN) ? read(gKeyboard.fd, buf, room) : 0;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      // The terminal is gone: stop reading it, so that idle waits do not wake on it forever.
      KeyboardClose();
      break;
    }
    FeedTerminalBytes(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  CheckEscapeTimeout();
}

}  // namespace

void KeyboardOpen(int fd) {
  KeyboardClose();
  if (fd < 0 || !isatty(fd)) return;
  gKeyboard.fd = fd;
  if (!EnterRawMode(gKeyboard.raw, fd, RawUse::kSysopKeyboard)) {
    gKeyboard.fd = -1;
    return;
  }
  SetIdleFd(kIdleKeyboard, fd);
  AddEndHook(KeyboardClose);
}

void KeyboardClose() {
  LeaveRawMode(gKeyboard.raw);
  if (gKeyboard.fd >= 0) SetIdleFd(kIdleKeyboard, -1);
  gKeyboard.fd = -1;
}

bool KeyboardHasTerminal() {
  return gKeyboard.fd >= 0;
}

bool KeyPressed() {
  CheckBreak();
  ReadTerminal();
  CheckBreak();  // a Ctrl-C just read is acted on now, not at the next poll
  return !gKeyboard.queue.empty();
}

std::uint8_t ReadKey() {
  for (;;) {
    CheckBreak();
    ReadTerminal();
    CheckBreak();
    if (!gKeyboard.queue.empty()) {
      std::uint8_t key = gKeyboard.queue.front();
      gKeyboard.queue.pop_front();
      return key;
    }
    IdleWait(50);
  }
}

std::string ReadLine(std::size_t maxLen) {
  std::string line;
  for (;;) {
    // A door started without a keyboard must not wait for a line nobody can type.
    if (gKeyboard.fd < 0 && gKeyboard.queue.empty() && gKeyboard.decoder.pending.empty()) {
      return line;
    }
    std::uint8_t key = ReadKey();
    if (key == 0) {
      ReadKey();  // an extended key means nothing on a line
      continue;
    }
    if (key == '\r') {
      TeletypeWrite(std::string_view("\r\n"));
      return line;
    }
    if (key == 0x08 || key == 0x7F) {
      if (!line.empty()) {
        line.pop_back();
        TeletypeWrite(std::string_view("\b \b"));
      }
    } else if (key == kEsc) {
      for (std::size_t i = 0; i < line.size(); ++i) TeletypeWrite(std::string_view("\b \b"));
      line.clear();
    } else if (key >= 0x20 && line.size() < maxLen) {
      line += static_cast<char>(key);
      TeletypeWrite(key);
    }
  }
}

void PushKey(std::uint8_t ch) {
  Queue({ch});
}

void PushExtendedKey(std::uint8_t scan) {
  Queue({0, scan});
}

void FeedTerminalBytes(std::string_view bytes) {
  if (bytes.empty()) return;
  gKeyboard.lastByteMs = MonotonicMs();
  gKeyboard.decoder.pending.append(bytes);
  std::basic_string<std::uint8_t> keys;
  Decode(gKeyboard.decoder, false, keys);
  Queue(keys);
}

void FlushPendingEscape() {
  std::basic_string<std::uint8_t> keys;
  Decode(gKeyboard.decoder, true, keys);
  Queue(keys);
}

void KeyboardReset() {
  KeyboardClose();
  gKeyboard.queue.clear();
  gKeyboard.decoder = Decoder{};
  gKeyboard.lastByteMs = 0;
}

std::basic_string<std::uint8_t> DecodeTerminalKeys(std::string_view bytes) {
  Decoder d;
  d.pending = std::string(bytes);
  std::basic_string<std::uint8_t> keys;
  Decode(d, true, keys);
  return keys;
}

}  // namespace plat
