// GetKey on any stream from the caller: the keys and key flags are those of its rules for the
// caller's bytes, every key is the caller's, and nothing the caller sends works a sysop key.
#include "door/door.h"
#include "fuzz_support.h"
#include "platform/halt.h"
#include "platform/keyboard.h"
#include "recording_driver.h"
#include "term/chat.h"
#include "term/input.h"

namespace {

struct Expected {
  std::uint8_t key;
  bool up, down, left, right, home, end, del;
};

// The keys of a stream whose bytes are all there at once.
std::vector<Expected> ModelKeys(std::string_view s) {
  std::vector<Expected> keys;
  std::size_t i = 0;
  while (i < s.size()) {
    Expected e{};
    const auto b = static_cast<std::uint8_t>(s[i++]);
    if (b == 0x7F) {
      e.del = true;
    } else if (b != 0x1B) {
      e.key = b;
    } else if (i == s.size()) {
      e.key = 0x1B;
    } else if (s[i] != '[') {
      e.key = static_cast<std::uint8_t>(s[i++]);
    } else if (++i == s.size()) {
      e.key = '[';
    } else {
      const char f = s[i++];
      e.up = f == 'A', e.down = f == 'B', e.right = f == 'C', e.left = f == 'D';
      e.home = f == 'H', e.end = f == 'K';
      if (!(e.up || e.down || e.right || e.left || e.home || e.end))
        e.key = static_cast<std::uint8_t>(f);
    }
    keys.push_back(e);
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzReset();
  const std::string_view stream = AsText(data, size);
  gRecorder.Type(std::string(stream));
  const std::vector<Expected> keys = ModelKeys(stream);
  const int code = RunToEnd([&] {
    for (const Expected& e : keys) {
      const std::uint8_t key = GetKey();
      Require(!LastKeyLocal && !InChat, "the caller's key");
      Require(key == e.key, "the key of the caller's bytes");
      const KeyFlagsState& f = KeyFlags;
      Require(f.KeyUp == e.up && f.KeyDown == e.down && f.KeyLeft == e.left &&
                  f.KeyRight == e.right && f.KeyHome == e.home && f.KeyEnd == e.end &&
                  f.KeyDelete == e.del,
              "the key flags of the caller's bytes");
    }
  });
  Require(code == -1, "the caller's bytes never end the door");
  Require(gRecorder.incoming.empty() && !KeyWaiting(), "every byte was read");
  Require(!DoorState.HotKeyBarShown && plat::gBreakPending == 0 && !plat::KeyPressed(),
          "no sysop key");
  return 0;
}
