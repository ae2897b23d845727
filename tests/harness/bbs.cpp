/*
 * Turns one BbsCaller into the contents of the files a BBS leaves for a door: a binary record
 * image, or a list of text lines. Nothing is written to disk here; the caller joins the lines with
 * their endings and stores them under a name such as the one BbsDoorSysName gives. Dates, clock
 * times, the alias and the time left are constants, so equal arguments give equal output. No state
 * is kept between calls, so the functions can be used in any order.
 */
#include "harness/bbs.h"

#include "harness/record.h"

namespace harness {

std::string BuildQuickBbs(const BbsCaller& caller, std::size_t size, unsigned seed) {
  std::string image(size, '\0');
  // The filler goes in first because the fields are laid over it. With seed 0, offset 0 holds 5,
  // offset 1 holds 16 and offset 241 holds 96 (2656 & 0xFF); raising the seed by one shifts each
  // filler byte by 17, modulo 256.
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<char>((i * 11 + 5 + seed * 17) & 0xFF);
  // The two phone fields start 13 bytes apart (319 and 332), so a phone is cut to 12 characters
  // before it is stored; the default "222-555-0000" just fits.
  const std::string phone = caller.phone.substr(0, quickbbs::kPhoneRoom);
  image = PutRecordText(image, quickbbs::kName, caller.name);
  image = PutRecordText(image, quickbbs::kLocation, caller.location);
  image = PutRecordText(image, quickbbs::kDataPhone, phone);
  image = PutRecordText(image, quickbbs::kVoicePhone, phone);
  image = PutRecordWord(image, quickbbs::kLevel, caller.level);
  image = PutRecordWord(image, quickbbs::kTimes, caller.calls);
  return image;
}

const char* DoorSysByName(DoorSysBy by) {
  switch (by) {
    case DoorSysBy::kSynchronet31:
      return "Synchronet (31 lines)";
    case DoorSysBy::kSynchronet52:
      return "Synchronet (52 lines)";
    case DoorSysBy::kEnigma:
      return "ENiGMA";
    case DoorSysBy::kWwiv:
      return "WWIV";
    case DoorSysBy::kTalisman:
      return "Talisman";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers that
  // check switches can report a new enumerator left out.
  return "";
}

std::string BbsDoorSysName(DoorSysBy by) {
  return by == DoorSysBy::kWwiv || by == DoorSysBy::kTalisman ? "door.sys" : "DOOR.SYS";
}

std::vector<std::string> BbsDoorSysLines(DoorSysBy by, const BbsCaller& c) {
  const std::string level = std::to_string(c.level);
  std::string voice = c.phone, data = c.phone;
  std::string com = "COM1:";
  if (by == DoorSysBy::kEnigma) voice = data = "123-456-7890";
  if (by == DoorSysBy::kTalisman) voice = data = "00-0000-0000";
  if (by == DoorSysBy::kWwiv) {
    com = "COM1";
    data = c.name;  // WWIV's line 13 is the caller's real name
  }
  // ENiGMA writes constants for the time left.
  const bool enigma = by == DoorSysBy::kEnigma;
  std::vector<std::string> lines = {com,
                                    "38400",
                                    "8",
                                    std::to_string(c.node),
                                    "38400",
                                    "Y",
                                    "N",
                                    "Y",
                                    "Y",
                                    c.name,
                                    c.location,
                                    voice,
                                    data,
                                    "",
                                    level,
                                    std::to_string(c.calls),
                                    "01/03/27",
                                    enigma ? "15360" : "2700",
                                    enigma ? "256" : "45",
                                    "GR",
                                    "24",
                                    "N",
                                    "",
                                    "",
                                    "12/31/99",
                                    std::to_string(c.recordNumber),
                                    "Z",
                                    "0",
                                    "0",
                                    "0",
                                    "9999"};
  // This return must come before the tail is added, which would make 73 lines. Both Synchronet
  // forms have 52 entries, so only their content tells them apart.
  if (by == DoorSysBy::kSynchronet31) {
    lines.resize(52);  // Synchronet's short form: 31 lines, then 21 blank ones
    return lines;
  }
  const std::vector<std::string> more = {"01/01/70",
                                         "C:\\SBBS\\DATA\\",
                                         "C:\\SBBS\\DATA\\",
                                         "Sam Sysop",
                                         "Jdoe",
                                         "00:00",
                                         "Y",
                                         "Y",
                                         "N",
                                         "7",
                                         "0",
                                         "01/03/27",
                                         "14:05",
                                         "13:00",
                                         "9999",
                                         "0",
                                         "0",
                                         "0",
                                         "",
                                         "0",
                                         "0"};
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// The descriptor is written as a plain number and not opened or checked: the door must inherit it
// under that same number, as the second half of a ChildSetup::fds pair sets it.
std::vector<std::string> BbsDoor32Lines(const BbsCaller& c, int fd) {
  return {"2",
          std::to_string(fd),
          "38400",
          "Synchronet 3.20",
          std::to_string(c.recordNumber),
          c.name,
          "Jdoe",
          std::to_string(c.level),
          "45",
          "1",
          std::to_string(c.node)};
}

}  // namespace harness
