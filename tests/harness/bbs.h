// The caller's record as today's Linux BBSes hand it to a door, written as each one writes it:
// Synchronet's QuickBBS 2.90 EXITINFO.BBS and its DOOR.SYS of 31 lines (and 21 blank) or 52,
// ENiGMA's DOOR.SYS with its placeholder phones, WWIV's door.sys (COM1 without a colon, the
// caller's name on line 13), Talisman's door.sys with 00-0000-0000, and DOOR32.SYS. The
// offsets and lines are written down here on their own, apart from the door's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace harness {

namespace quickbbs {
constexpr std::size_t kSize290 = 903, kSize275 = 902;
constexpr std::size_t kName = 241, kLocation = 277, kDataPhone = 319, kVoicePhone = 332,
                      kFlags = 361, kLevel = 373, kTimes = 375;
constexpr std::size_t kPhoneRoom = 12;
}  // namespace quickbbs

// The caller as the BBS knows him.
struct BbsCaller {
  std::string name = "John Doe";
  std::string location = "Springfield, IL";
  std::string phone = "222-555-0000";  // the one phone Synchronet, WWIV and Mystic keep
  std::uint16_t level = 20;
  std::uint16_t calls = 42;
  int recordNumber = 17;
  int node = 1;
};

// A QuickBBS image of `size` bytes (903: 2.90, 902: 2.75): Synchronet's one phone in both
// phone fields, every other byte a pattern of its offset and seed.
std::string BuildQuickBbs(const BbsCaller& caller, std::size_t size = quickbbs::kSize290,
                          unsigned seed = 0);

enum class DoorSysBy { kSynchronet31, kSynchronet52, kEnigma, kWwiv, kTalisman };
const char* DoorSysByName(DoorSysBy by);
// The DOOR.SYS lines (52 with Synchronet's 21 blank ones), each line ending CR LF when joined.
std::vector<std::string> BbsDoorSysLines(DoorSysBy by, const BbsCaller& caller);
// The file name the BBS gives it: DOOR.SYS, or door.sys under WWIV and Talisman.
std::string BbsDoorSysName(DoorSysBy by);
// DOOR32.SYS's eleven lines as Synchronet writes them for a socket door on descriptor `fd`.
std::vector<std::string> BbsDoor32Lines(const BbsCaller& caller, int fd);

}  // namespace harness
