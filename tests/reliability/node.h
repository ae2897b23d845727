// A BBS node directory for the real door, written from readable values: KORVA<node>.CFG, a
// DOOR.SYS, the caller-ID capture, the user record, the three lists and the five screens. The
// test process's own working directory is never changed, so many nodes can live side by side.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "door_process.h"
#include "harness/node.h"
#include "harness/record.h"
#include "lock_holder.h"
#include "tempdir.h"

namespace rel {

// EXITINFO.BBS, as the BBS writes it (the shared test fixture).
namespace rec = harness::exitinfo;
using RecordValues = harness::UserRecordValues;
using harness::PutRecordText;
using harness::PutRecordWord;
using harness::RecordText;
using harness::RecordWord;
inline std::string RecordImage(const RecordValues& values, unsigned seed = 0) {
  return harness::BuildExitInfo(values, seed);
}

struct NodeSetup {
  int node = 1;
  std::string userName = "John Doe";  // DOOR.SYS line 10
  std::string connectRate = "14400";  // DOOR.SYS line 2; "0" is a local call
  std::string doorSysNode;            // DOOR.SYS line 4; empty: the node number
  std::string captureValue = "5551234";
  RecordValues user;
  std::vector<std::string> vip = {"Some Vip"};
  std::vector<std::string> badNames = {"Bad Guy"};
  std::vector<std::string> badNumbers = {"9990000"};
  // Configuration lines 5 to 12.
  std::string captureFile = "CALLERID.TXT";
  std::string logDir = "LOGS\\";
  std::string exitInfoDir = "REC\\";
  std::string selector = "VOICE";
  std::string numberTemplate = "999-999-9999";
  std::string areaCode = "222";
  std::string restrictedLevel = "5";
};

// A node whose caller has a new number (the record holds 222-555-0000, the capture gives
// 222-555-1234): he is asked, and confirming it rewrites the record.
NodeSetup NewNumberSetup();
// The record as it must be after the caller confirmed 222-555-1234.
std::string Confirmed(const NodeSetup& s);

// KORVA<node>.CFG and DOOR.SYS of a setup, line by line.
std::vector<std::string> ConfigLines(const NodeSetup& s);
std::vector<std::string> DoorSysLines(const NodeSetup& s);

// The marker each sample screen shows, so a test can see that it was sent.
using harness::ScreenMarker;

class Node {
 public:
  explicit Node(NodeSetup setup = {});
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const NodeSetup& Setup() const { return setup_; }
  std::string Path() const { return dir_.path; }
  std::string File(std::string_view name) const { return dir_.File(name); }
  void Write(std::string_view name, std::string_view bytes) const { dir_.Write(name, bytes); }
  void WriteLines(std::string_view name, const std::vector<std::string>& lines) const;
  std::string Read(std::string_view name) const { return dir_.Read(name); }
  bool Exists(std::string_view name) const { return dir_.Exists(name); }

  std::string RecordPath() const { return File("REC/EXITINFO.BBS"); }
  std::string Record() const { return Read("REC/EXITINFO.BBS"); }
  // The logs in the node's own LOGS directory.
  std::string ActivityLog() const { return Read("LOGS/ACTIVITY.LOG"); }
  std::string CallersLog() const { return Read("LOGS/CALLERS.LOG"); }

  // A start of the door in this node with the caller on `line`.
  Launch LaunchOn(Line line) const;

 private:
  TempDir dir_{false};
  NodeSetup setup_;
};

// The lines of a text, split at CR LF (a last line without one included).
std::vector<std::string> SplitLines(std::string_view text);
// "> MM-DD-YY HH:MM:SS KORVAN  " and a message: true and the message for a whole entry line.
bool ParseEntry(std::string_view line, std::string& message);
// The messages of a log's entries, in order.
std::vector<std::string> LogMessages(std::string_view log);
// The four header lines a log is created with, for the given kind ("Activity", "Callers"),
// the date left out of the comparison: true when lines[at..at+3] are such a header.
bool IsHeaderAt(const std::vector<std::string>& lines, std::size_t at, std::string_view kind);

// A small tmpfs (64 KiB) over one of a node's directories, holding the given files (name in the
// directory, bytes) and then filled up with FILLER; unmounted before the node's directory goes.
// Needs the right to mount: see mounted and error.
struct FullDirectory {
  FullDirectory(const Node& node, const std::string& dir,
                const std::vector<std::pair<std::string, std::string>>& files);
  ~FullDirectory();
  FullDirectory(const FullDirectory&) = delete;
  FullDirectory& operator=(const FullDirectory&) = delete;
  void MakeRoom() const;  // FILLER goes
  std::string point;
  bool mounted = false;
  int error = 0;
};

// Names in a directory, "." and ".." left out, sorted.
std::vector<std::string> DirectoryEntries(const std::string& dir);
mode_t FileMode(const std::string& path);

using ::LockHolder;

}  // namespace rel
