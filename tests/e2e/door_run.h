// One run of the door binary as a BBS starts it: in a node directory, with the caller on a
// serial-like pseudo-terminal, an inherited socket or standard input/output, and the sysop at
// a terminal of its own. The harness plays both people: it decodes both screens with a real
// terminal emulator and types on either side.
#pragma once

#include <termios.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness/child.h"
#include "harness/lines.h"
#include "node_dir.h"
#include "vt_screen.h"

namespace e2e {

enum class LineKind {
  kSerialPty,  // a pseudo-terminal named as the port's device, the door's stdio the sysop's
  kSocket,     // one end of a socket pair inherited as fd:N, the door's stdio the sysop's
  kStdio,      // the caller on the door's standard input and output
  // A TCP connection the harness accepted as a BBS does, named to the door in DOOR32.SYS and
  // inherited at the BBS's own descriptor number; FOSSIL_COM1 unset, the door's stdio the
  // sysop's. The line carries telnet, and the harness's caller speaks it.
  kDoor32Tcp,
  // A connection the test accepted from a real client, as inetd or a socket unit does
  // (DoorLaunch::acceptedSocket): as descriptor 3 with the door's stdio the sysop's, or as the
  // door's standard input and output. The caller's screen is the client's own; the harness
  // does not read the line.
  kAcceptedFd3,
  kAcceptedStdio,
  // The caller as one of today's BBSes hands him over (DoorLaunch::bbs), FOSSIL_COM1 unset:
  // the harness writes the BBS's drop file and passes what the BBS passes.
  kBbs,
};

// How a BBS hands the caller to the door, and the drop file it writes for the call.
struct BbsHandover {
  enum class Way {
    kStdioPty,       // a pseudo-terminal on the door's standard input/output, relayed by the BBS
    kTcpDescriptor,  // the caller's TCP connection left open at kBbsSocketFd; stdio /dev/null
    kConnect,        // the BBS listens on a loopback port and names it on the door's command
                     // line (--line=connect:127.0.0.1:PORT); stdio /dev/null
  };
  Way way = Way::kStdioPty;
  // kStdioPty: the caller's socket stays open in the door too, the BBS reading it (Talisman).
  bool socketAlsoOpen = false;
  // The caller's client speaks telnet on the line (a raw telnet socket); otherwise the BBS has
  // taken telnet out and the harness's caller sends and reads plain bytes.
  bool callerTelnet = false;
  std::string software = "Stand-in BBS 1.0";  // DOOR32.SYS line 4, BBSDEV.DRP line 14
  // DOOR32.SYS line 1 and line 2 ("": the number of the socket the BBS leaves open).
  int door32Kind = 2;
  std::string door32Handle;
  // Instead of DOOR32.SYS, BBSDEV.DRP with this channel ("" none) and character set.
  std::string bbsdevChannel;
  std::string charset = "IBM437";
  // The door finds BBSDEV.DRP through BBSDEV_DRP, under another name, instead of in the node.
  bool bbsdevByVariable = false;
};
std::string LineName(LineKind line);

enum class Side { kCaller, kConsole };

using Ms = std::chrono::milliseconds;

struct DoorLaunch {
  LineKind line = LineKind::kSerialPty;
  std::string program = KORVANE_BINARY;
  std::vector<std::string> args = {"/N1"};
  // Runs the door with a wall clock the test can move forward (the monotonic clock, which
  // drives delays and waits, is left alone).
  bool movableClock = false;
  int callerRows = 25;
  // false: the door's runtime directory does not exist, so it publishes no console to watch.
  bool watchable = true;
  // The capture file is held, as another node might hold it, until a watcher started with
  // AttachWatcher has drawn the door's screen: the watcher sees every screen from the first.
  bool holdForWatcher = false;
  // The accepted connection of kAcceptedFd3 and kAcceptedStdio (the door gets a copy).
  int acceptedSocket = -1;
  // Options after the line in FOSSIL_COM1 (",negotiate,utf8"); lines named by the door's
  // DOOR32.SYS have no FOSSIL_COM1 to put them in.
  std::string lineOptions;
  // kBbs: how the BBS hands the caller over.
  BbsHandover bbs;
  // The caller's terminal reads and sends UTF-8 rather than CP437.
  bool callerUtf8 = false;
};

// A sysop attaching korvane-watch to the running door, on a terminal of his own.
struct WatcherLaunch {
  int rows = 25;
  int uid = -1;  // runs as this user (root's tests only); -1: the test's own
};

class DoorRun {
 public:
  static constexpr int kCallerSocketFd = 5;
  // The descriptor a BBS of kBbs leaves the caller's socket at.
  static constexpr int kBbsSocketFd = 9;

  DoorRun(const NodeDir& node, DoorLaunch launch);
  ~DoorRun();
  DoorRun(const DoorRun&) = delete;
  DoorRun& operator=(const DoorRun&) = delete;

  const std::string& StartError() const { return startError_; }
  LineKind line() const { return launch_.line; }

  VtScreen& caller() { return *caller_; }
  // The sysop's screen; null when the sysop has none (the caller on standard input/output
  // and no watcher attached).
  VtScreen* console() { return console_.get(); }

  // Starts korvane-watch for the door's node on a new terminal, beside the door's own screen;
  // returns the watcher's number (0, 1, ...). Needs the watcher binary.
  int AttachWatcher(WatcherLaunch launch = {});
  VtScreen& watcher(int i) { return *watchers_.at(static_cast<std::size_t>(i))->screen; }
  void WatcherTypes(int i, const std::string& text);
  void WatcherAlt(int i, char letter);
  void WatcherRaw(int i, const std::string& bytes);
  bool WatcherRunning(int i) { return watchers_.at(static_cast<std::size_t>(i))->child.Running(); }
  void WatcherSignal(int i, int sig) {
    watchers_.at(static_cast<std::size_t>(i))->child.Signal(sig);
  }
  std::optional<harness::ExitStatus> WatcherExit(int i, Ms bound = Ms(10000));
  // The modes of the watcher's terminal now, read on its master side.
  std::optional<termios> WatcherModes(int i) const;
  // Where the door publishes its console.
  std::string WatchSocket() const;
  pid_t pid() const { return door_.pid(); }

  // Reads whatever the door sends for up to ms, feeding both screens.
  void Pump(Ms ms);
  // Pumps until pred holds or the bound runs out; true when it held.
  bool WaitUntil(const std::function<bool()>& pred, Ms bound = Ms(10000));
  bool WaitForText(Side side, const std::string& utf8, Ms bound = Ms(10000));
  // Pumps until neither side has sent anything for quiet, at most bound.
  void Settle(Ms quiet = Ms(150), Ms bound = Ms(5000));

  // The caller's terminal sends what its keyboard gives for a character or a named key.
  void CallerTypes(const std::string& text);
  void CallerKey(int vtermKey);
  void CallerRaw(const std::string& bytes);
  // The sysop's terminal sends what its keyboard gives: text, named keys, Alt-letters.
  void SysopTypes(const std::string& text);
  void SysopKey(int vtermKey);
  void SysopAlt(char letter);

  // The caller's side of the line goes away: the modem hangs up, the socket closes.
  void CallerHangsUp();
  // The door dropped the caller's line while it was still running: the time from the drop
  // to the door's end, once both happened.
  std::optional<Ms> LineDroppedBeforeExit() const;
  bool LineDropped() const { return lineDroppedAt_.has_value(); }
  // The door dropped the line on purpose: the drop came well before its end (a pseudo-terminal
  // also closes when the door's process ends).
  bool DroppedWhileRunning() const {
    auto before = LineDroppedBeforeExit();
    return before && before->count() >= 1000;
  }

  // The BBS's own copy of the caller's socket (-1 on other lines), and its file status flags
  // when the BBS started the door.
  int BbsSocket() const { return bbsCopy_.get(); }
  int BbsSocketFlags() const { return bbsFlags_; }

  std::optional<harness::ExitStatus> WaitExit(Ms bound = Ms(10000));
  bool Running() { return door_.Running(); }
  void Signal(int sig) { door_.Signal(sig); }
  // Moves the door's wall clock on; needs movableClock.
  void AdvanceClock(std::chrono::seconds by);

  // What the door wrote on standard error.
  const std::string& Stderr() const { return stderr_; }
  // Both screens, standard error and the state of the run, for failure messages.
  std::string Diagnostics();

 private:
  void StartWatcherIfReady();
  void ReadCaller();
  void ReadConsole();
  void ReadStderr();
  void SendToLine(const std::string& bytes);
  // What the caller's terminal gets of the bytes of a telnet line.
  std::string FromTelnet(std::string_view bytes);
  void SendToSysop(const std::string& bytes);
  void NoteExit();
  struct WatcherTerm {
    harness::Child child;
    harness::Fd master;
    std::unique_ptr<VtScreen> screen;
    bool open = true;  // false once nothing holds the terminal's other side
  };
  void ReadWatcher(WatcherTerm& w);
  // The caller on the door's standard input and output: the sysop's console needs a watcher.
  bool CallerOnStdio() const {
    return launch_.line == LineKind::kStdio || launch_.line == LineKind::kAcceptedStdio ||
           (launch_.line == LineKind::kBbs && launch_.bbs.way == BbsHandover::Way::kStdioPty);
  }
  // A BBS that passes the caller on a socket gives the door no terminal of the sysop's.
  bool NoSysopTerminal() const {
    return launch_.line == LineKind::kBbs && launch_.bbs.way != BbsHandover::Way::kStdioPty;
  }
  // The caller's client reads and writes the telnet protocol on the line.
  bool CallerSpeaksTelnet() const {
    return launch_.line == LineKind::kDoor32Tcp ||
           (launch_.line == LineKind::kBbs && launch_.bbs.callerTelnet);
  }
  // kBbs: the drop file as the BBS writes it, naming descriptor handle.
  void WriteBbsDropFile(int handle, std::vector<std::string>& env) const;

  DoorLaunch launch_;
  const NodeDir& node_;
  std::string startError_;
  harness::Child door_;
  harness::Child watcher_;
  harness::Fd callerFd_;     // the caller's end: a pty master or a socket
  harness::Fd callerSlave_;  // held until the door has opened the device itself
  harness::Fd bbsCopy_;      // the BBS keeps its own copy of the caller's socket
  harness::Fd bbsCaller_;    // kBbs beside a pty: the caller's end of the socket the BBS reads
  int bbsFlags_ = -1;
  std::string callerSlavePath_;
  harness::Fd sysopMaster_;  // the sysop's terminal: the door's or the watcher's pty master
  harness::Fd stderrRead_;
  std::string stderr_;
  // The telnet client's reading of a telnet line, resumable at every byte.
  enum class TelnetIn { kData, kIac, kOption, kSb, kSbIac } telnetIn_ = TelnetIn::kData;
  std::unique_ptr<VtScreen> caller_;
  std::unique_ptr<VtScreen> console_;
  std::string clockFile_;
  long clockOffset_ = 0;
  std::string watchDir_;
  std::vector<std::unique_ptr<WatcherTerm>> watchers_;
  harness::Fd heldCapture_;  // the capture file, held until the watcher is attached
  std::chrono::steady_clock::time_point started_;
  std::optional<std::chrono::steady_clock::time_point> lineDroppedAt_;
  std::optional<std::chrono::steady_clock::time_point> exitedAt_;
  std::chrono::steady_clock::time_point lastActivity_;
};

}  // namespace e2e
