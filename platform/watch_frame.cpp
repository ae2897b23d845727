/*
 * Packs and unpacks the console socket's messages, told apart by their first byte. A decoder tests
 * type and length before it sets an output, so a wrong message leaves the caller's values alone.
 * The frame's encoder and decoder walk the same byte order and have to change together.
 */
#include "platform/watch_frame.h"

namespace plat {

std::string EncodeWatchFrame(const Frame& frame, bool hasKeyboard, unsigned bells) {
  std::string msg(kWatchFrameSize, '\0');
  msg[0] = static_cast<char>(kWatchFrame);
  std::size_t p = 1;
  for (int y = 0; y < kScreenRows; ++y) {
    // Cell x of row y starts at 1 + 2 * (80 * y + x): the last one fills bytes 3999 and 4000, and
    // the five closing bytes end at 4005.
    for (int x = 0; x < kScreenCols; ++x) {
      msg[p++] = static_cast<char>(frame.cells[y][x].ch);
      msg[p++] = static_cast<char>(frame.cells[y][x].attr);
    }
  }
  msg[p++] = static_cast<char>(frame.curX);
  msg[p++] = static_cast<char>(frame.curY);
  msg[p++] = static_cast<char>(frame.cursorVisible);
  msg[p++] = static_cast<char>(hasKeyboard);
  msg[p++] = static_cast<char>(bells & 0xFF);
  return msg;
}

bool DecodeWatchFrame(std::string_view msg, Frame& frame, bool& hasKeyboard, unsigned& bells) {
  if (msg.size() != kWatchFrameSize || msg[0] != static_cast<char>(kWatchFrame)) return false;
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(msg[i]); };
  std::size_t p = 1;
  for (int y = 0; y < kScreenRows; ++y) {
    for (int x = 0; x < kScreenCols; ++x) {
      frame.cells[y][x].ch = byte(p++);
      frame.cells[y][x].attr = byte(p++);
    }
  }
  frame.curX = byte(p++);
  frame.curY = byte(p++);
  frame.cursorVisible = byte(p++) != 0;
  hasKeyboard = byte(p++) != 0;
  bells = byte(p++);
  return true;
}

std::string EncodeWatchRefusal(WatchRefusal why) {
  // The braces make a two-character string; parentheses would take the type as a repeat count.
  return std::string{static_cast<char>(kWatchRefused), static_cast<char>(why)};
}

bool DecodeWatchRefusal(std::string_view msg, WatchRefusal& why) {
  if (msg.size() != 2 || msg[0] != static_cast<char>(kWatchRefused)) return false;
  why = msg[1] == static_cast<char>(kRefusedFull) ? kRefusedFull : kRefusedUser;
  return true;
}

std::string EncodeWatchKeys(std::string_view keys) {
  std::string msg(1, static_cast<char>(kWatchKeys));
  msg += keys;
  return msg;
}

bool DecodeWatchKeys(std::string_view msg, std::string_view& keys) {
  if (msg.size() < 2 || msg[0] != static_cast<char>(kWatchKeys)) return false;
  // keys points into msg, so it is good only as long as msg's buffer.
  keys = msg.substr(1);
  return true;
}

}  // namespace plat
