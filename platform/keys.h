// The key decoder: what a terminal sends, as the PC keyboard's keys (a character, or 0 followed
// by a scan code). Pure: the caller holds the decoder's state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// PC scan codes of the keys the door knows.
enum ScanCode : std::uint8_t {
  kScanAltQ = 0x10,
  kScanAltW = 0x11,
  kScanAltE = 0x12,
  kScanAltR = 0x13,
  kScanAltT = 0x14,
  kScanAltY = 0x15,
  kScanAltU = 0x16,
  kScanAltI = 0x17,
  kScanAltO = 0x18,
  kScanAltP = 0x19,
  kScanAltA = 0x1E,
  kScanAltS = 0x1F,
  kScanAltD = 0x20,
  kScanAltF = 0x21,
  kScanAltG = 0x22,
  kScanAltH = 0x23,
  kScanAltJ = 0x24,
  kScanAltK = 0x25,
  kScanAltL = 0x26,
  kScanAltZ = 0x2C,
  kScanAltX = 0x2D,
  kScanAltC = 0x2E,
  kScanAltV = 0x2F,
  kScanAltB = 0x30,
  kScanAltN = 0x31,
  kScanAltM = 0x32,
  kScanF1 = 0x3B,
  kScanF10 = 0x44,
  kScanHome = 0x47,
  kScanUp = 0x48,
  kScanPgUp = 0x49,
  kScanLeft = 0x4B,
  kScanRight = 0x4D,
  kScanEnd = 0x4F,
  kScanDown = 0x50,
  kScanPgDn = 0x51,
  kScanInsert = 0x52,
  kScanDelete = 0x53,
};

// Bytes that may begin a longer sequence wait in `pending` until the rest comes or the caller's
// timeout ends them.
struct KeyDecoder {
  std::string pending;
  bool breakSeen = false;  // Ctrl-C arrived
};

// Decodes the pending bytes into out; with final, a sequence cut short (a lone ESC) is taken as
// it stands instead of waiting for more.
void DecodeKeys(KeyDecoder& d, bool final, std::basic_string<std::uint8_t>& out);

// The decoder on its own, for tests: terminal bytes to the key bytes ReadKey would give
// (characters, and 0 followed by a scan code); an ESC at the end is taken as a lone ESC.
std::basic_string<std::uint8_t> DecodeTerminalKeys(std::string_view bytes);

}  // namespace plat
