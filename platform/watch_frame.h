// The console socket's messages, one datagram each (SOCK_SEQPACKET): the door's side writes
// frames and refusals and reads keys, the watcher's side the other way round.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/render.h"

namespace plat {

// Door to watcher: a frame.
constexpr std::uint8_t kWatchFrame = 'F';
// Watcher to door: keys as terminal bytes, decoded by the door's keyboard.
constexpr std::uint8_t kWatchKeys = 'K';
// Frame: type, 80x25 cells as character and attribute, cursor column, row (1-based), cursor
// visible, whether this watcher has the keyboard, bells rung so far (low byte).
constexpr std::size_t kWatchFrameSize = 1 + 80 * 25 * 2 + 5;
// Door to a peer it turns away, just before it closes the connection: type and the reason.
constexpr std::uint8_t kWatchRefused = 'R';
enum WatchRefusal : std::uint8_t {
  kRefusedUser = 1,  // the peer runs as another user than the door's, and is not root
  kRefusedFull = 2,  // the door has as many watchers as it takes
};

std::string EncodeWatchFrame(const Frame& frame, bool hasKeyboard, unsigned bells);
// False, and nothing changed, for a message that is not a whole frame.
bool DecodeWatchFrame(std::string_view msg, Frame& frame, bool& hasKeyboard, unsigned& bells);

std::string EncodeWatchRefusal(WatchRefusal why);
// False for a message that is no refusal; a reason the watcher does not know reads as
// kRefusedUser.
bool DecodeWatchRefusal(std::string_view msg, WatchRefusal& why);

std::string EncodeWatchKeys(std::string_view keys);
// False for a message that is not keys or carries none.
bool DecodeWatchKeys(std::string_view msg, std::string_view& keys);

}  // namespace plat
