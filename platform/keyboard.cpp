#include "platform/keyboard.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <deque>

#include "platform/console.h"
#include "platform/console_write.h"
#include "platform/halt.h"
#include "platform/keys.h"
#include "platform/raw_mode.h"
#include "platform/reset.h"
#include "platform/time_source.h"
#include "platform/waits.h"

namespace plat {
namespace {

constexpr std::uint8_t kEsc = 0x1B;  // in a line being typed: clears it
// How long the decoder waits for the rest of a sequence before an ESC stands alone.
constexpr std::uint64_t kEscapeTimeoutMs = 50;
// Key bytes the queue holds, as a PC's keyboard buffer holds a few keys: past it, keys pushed
// in are dropped, and the terminal is read no further until there is room again.
constexpr std::size_t kMaxQueuedKeys = 256;

struct KeyboardState {
  int fd = -1;
  RawMode raw;
  std::deque<std::uint8_t> queue;
  KeyDecoder decoder;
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

// A pending ESC or partial sequence stands alone at this moment, so an idle wait ends then.
std::uint64_t EscapeDue() {
  if (gKeyboard.decoder.pending.empty()) return kNothingDue;
  return gKeyboard.lastByteMs + kEscapeTimeoutMs;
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
  // The door without a keyboard of its own (its caller on standard input) asks for every key.
  if (gKeyboard.fd < 0 && gKeyboard.queue.empty() && gKeyboard.decoder.pending.empty())
    return false;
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
  AddDueHook(EscapeDue);
  std::basic_string<std::uint8_t> keys;
  DecodeKeys(gKeyboard.decoder, false, keys);
  Queue(keys);
}

void FlushPendingEscape() {
  std::basic_string<std::uint8_t> keys;
  DecodeKeys(gKeyboard.decoder, true, keys);
  Queue(keys);
}

void KeyboardReset() {
  KeyboardClose();
  gKeyboard.queue.clear();
  gKeyboard.decoder = KeyDecoder{};
  gKeyboard.lastByteMs = 0;
}

namespace {
[[maybe_unused]] const bool kResetRegistered = RegisterReset(kResetDevices, KeyboardReset);
}  // namespace

}  // namespace plat
