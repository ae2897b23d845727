// A BBS node directory for one door run, in a fresh temporary directory: the door's
// configuration, the drop file the BBS writes, the caller-ID capture, the user record, the
// sysop's lists and the explanatory screens.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "harness/record.h"

namespace e2e {

// The fields of EXITINFO.BBS that the door reads or writes.
using UserRecord = harness::UserRecordValues;

// Offsets and widths of the record's fields in its 2363-byte image (the harness's).
struct RecordField {
  std::size_t offset;
  std::size_t capacity;  // characters; the field takes one byte more for its length
};
namespace rec = harness::exitinfo;
constexpr std::size_t kRecordSize = rec::kSize;
constexpr RecordField kRecordName{rec::kName, rec::kNameRoom};
constexpr RecordField kRecordLocation{rec::kLocation, rec::kLocationRoom};
constexpr RecordField kRecordHandle{rec::kHandle, rec::kHandleRoom};
constexpr RecordField kRecordComment{rec::kComment, rec::kCommentRoom};
constexpr RecordField kRecordDataPhone{rec::kDataPhone, rec::kDataPhoneRoom};
constexpr RecordField kRecordVoicePhone{rec::kVoicePhone, rec::kVoicePhoneRoom};
constexpr std::size_t kRecordLevelOffset = rec::kLevel;
constexpr std::size_t kRecordCallsOffset = rec::kCalls;

// The fields of an image as the door reads them: never more than a field's room.
UserRecord ParseRecord(std::string_view image);

class NodeDir {
 public:
  NodeDir();
  ~NodeDir();
  NodeDir(const NodeDir&) = delete;
  NodeDir& operator=(const NodeDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
  void Write(std::string_view name, std::string_view bytes) const;
  std::string Read(std::string_view name) const;
  bool Exists(std::string_view name) const;

  // What the node holds; WriteFiles puts it on disk.
  std::string captureValue = "5551234";  // after "NMBR = "
  std::string userName = "John Doe";     // the drop file's caller
  int minutesLeft = 60;
  UserRecord record{.handle = "Jdoe", .comment = "", .dataPhone = "222-555-0000"};
  std::vector<std::string> vip, badNumbers, badNames;
  std::string phoneSelector = "VOICE";
  std::string numberTemplate = "999-999-9999";
  std::string areaCode = "222";
  std::string restrictedLevel = "5";
  std::vector<std::string> options;  // NAME=value lines after line 14

  void WriteFiles() const;
  // The BBS's DOOR32.SYS for this call (line kind, the caller's descriptor) instead of
  // DOOR.SYS, with the configuration's line 1 naming that kind.
  void WriteDoor32(int lineKind, int descriptor) const;
  // The same with line 2 and line 4 as the BBS writes them.
  void WriteDoor32(int lineKind, const std::string& handle, const std::string& software) const;
  // BBSDEV.DRP as a BBS of 2026 writes it (CR LF, UTF-8), named name, with configuration line 1
  // 5: the channel, its parameter, the character set and the BBS's name.
  void WriteBbsdev(const std::string& name, const std::string& channel, const std::string& param,
                   const std::string& charset, const std::string& software) const;
  std::string RecordBytes() const { return Read("EXITINFO.BBS"); }
  std::string ActivityLog() const { return Read("ACTIVITY.LOG"); }

  // The screens' titles, as the caller reads them on the first lines.
  static std::string ScreenTitle(std::string_view file);

 private:
  // KORVA1.CFG with line 1 naming the drop file's kind.
  std::vector<std::string> ConfigLines(const std::string& dropFileKind) const;
  std::string path_;
};

}  // namespace e2e
