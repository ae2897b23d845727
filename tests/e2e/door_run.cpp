/*
 * Runs a door as a child process and plays the people around it: the caller on one of several
 * kinds of line, the sysop at a terminal, and watchers attached to a socket. The constructor opens
 * the line, writes the drop files and environment, and starts the door. Afterwards everything
 * moves through Pump, which reads each descriptor into its emulated screen, sends the emulator's
 * answers back and notes when the line drops or the door ends. No thread works behind a test: the
 * waiting methods call Pump, and between such calls nothing is read and no exit is noticed.
 */
#include "door_run.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "compare.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Environment a sysop's shell would not hand a door, or that would steer it off the lines the
// harness gives it.
const std::vector<std::string> kUnset = {
    "FOSSIL_COM1",    "FOSSIL_COM2", "FOSSIL_COM3", "FOSSIL_COM4", "DOS_DRIVE_C",
    "DOS_DRIVE_D",    "LC_ALL",      "LC_CTYPE",    "COLUMNS",     "LINES",
    "E2E_CLOCK_FILE", "LD_PRELOAD",  "BBSDEV_DRP",
};

// Options already set stay in front, so detect_leaks=0 becomes
// detect_leaks=0:verify_asan_link_order=0.
std::string AsanOptionsForPreload() {
  const char* old = getenv("ASAN_OPTIONS");
  std::string opts = old ? old : "";
  if (!opts.empty()) opts += ":";
  // The wall-clock library is preloaded ahead of the sanitizer's runtime.
  return "ASAN_OPTIONS=" + opts + "verify_asan_link_order=0";
}

// Reads what a non-blocking descriptor holds. Returns false when the other side is gone.
bool Drain(int fd, std::string& out) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    // Whatever was read before the end is already in out, so callers use out first and look at the
    // result afterwards.
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    return false;  // EIO: no process holds the pseudo-terminal's other side any more
  }
}

}  // namespace

// There is no default case, so a compiler that checks switches over enums can point out a kind
// added without a name.
std::string LineName(LineKind line) {
  switch (line) {
    case LineKind::kSerialPty:
      return "SerialPty";
    case LineKind::kSocket:
      return "Socket";
    case LineKind::kStdio:
      return "Stdio";
    case LineKind::kDoor32Tcp:
      return "Door32Tcp";
    case LineKind::kAcceptedFd3:
      return "AcceptedFd3";
    case LineKind::kAcceptedStdio:
      return "AcceptedStdio";
    case LineKind::kBbs:
      return "Bbs";
  }
  return "?";
}

// The order matters: the line's descriptors and drop files must exist before the door starts, and
// the environment is put together last because several kinds of line add to it.
DoorRun::DoorRun(const NodeDir& node, DoorLaunch launch) : launch_(std::move(launch)), node_(node) {
  caller_ = std::make_unique<VtScreen>(launch_.callerRows, 80,
                                       launch_.callerUtf8 ? Encoding::kBbsUtf8 : Encoding::kCp437);
  watchDir_ = node_.path() + "/run";
  mkdir(watchDir_.c_str(), 0700);

  // An unwatchable run is pointed at a directory that is not created here, while WatchSocket still
  // looks under watchDir_.
  std::string runtimeDir = launch_.watchable ? watchDir_ : node_.path() + "/no-runtime-dir";
  std::vector<std::string> env = {"TERM=xterm", "LANG=C.UTF-8", "XDG_RUNTIME_DIR=" + runtimeDir};
  if (launch_.movableClock) {
    clockFile_ = node_.path() + "/clock-offset";
    // The preloaded library maps this file at its first use, so the eight bytes must be there
    // before the door starts. All zero means no shift.
    node_.Write("clock-offset", std::string(8, '\0'));
    env.push_back("E2E_CLOCK_FILE=" + clockFile_);
    env.push_back(std::string("LD_PRELOAD=") + E2E_CLOCK_SHIFT_LIBRARY);
    env.push_back(AsanOptionsForPreload());
  }

#ifdef E2E_WATCH_BINARY
  if ((CallerOnStdio() || launch_.holdForWatcher) && node_.Exists("CALLERID.TXT")) {
    // With the caller on its standard input/output the door draws no screen; the sysop
    // attaches to it with the watcher. The capture file is held for a moment, as another node
    // might hold it, so that the door waits in its retrying open until the watcher is there,
    // and the watcher sees every screen from the first.
    heldCapture_ = harness::Fd(open(node_.File("CALLERID.TXT").c_str(), O_RDONLY | O_CLOEXEC));
    if (heldCapture_.valid()) flock(heldCapture_.get(), LOCK_EX);
  }
#endif
  // The write end is local, so once the constructor returns the harness holds no writer and the
  // pipe can end when the door's side closes.
  auto [errRead, errWrite] = harness::OpenPipe();
  stderrRead_ = std::move(errRead);
  harness::ChildSetup setup;
  setup.program = launch_.program;
  // The door is wholly static and takes no preloaded library: a run whose clock moves starts
  // the same objects linked against the shared C library.
  if (launch_.movableClock && launch_.program == KORVANE_BINARY)
    setup.program = E2E_PRELOADABLE_DOOR;
  setup.args = launch_.args;
  setup.cwd = node_.path();

  // These hold the door's ends of the line and must outlive Child::Start, which hands them on by
  // number. Those not moved into a member are closed when the constructor returns.
  harness::Pty sysop;
  harness::Fd callerOther;
  harness::Fd listener;
  switch (launch_.line) {
    case LineKind::kSerialPty: {
      harness::Pty line = harness::OpenPty(launch_.callerRows, 80);
      callerFd_ = std::move(line.master);
      // Kept until Pump sees that the door has the device open. With nobody holding the slave
      // side, the master could read EIO and the line would count as dropped too early.
      callerSlave_ = std::move(line.slave);
      callerSlavePath_ = line.slavePath;
      env.push_back("FOSSIL_COM1=" + callerSlavePath_ + launch_.lineOptions);
      break;
    }
    case LineKind::kSocket: {
      auto [ours, theirs] = harness::OpenSocketPair();
      callerFd_ = std::move(ours);
      callerOther = std::move(theirs);
      env.push_back("FOSSIL_COM1=fd:" + std::to_string(kCallerSocketFd) + launch_.lineOptions);
      setup.fds.emplace_back(callerOther.get(), kCallerSocketFd);
      break;
    }
    case LineKind::kStdio: {
      harness::Pty line = harness::OpenPty(launch_.callerRows, 80);
      callerFd_ = std::move(line.master);
      callerOther = std::move(line.slave);
      env.push_back("FOSSIL_COM1=stdio" + launch_.lineOptions);
      break;
    }
    case LineKind::kAcceptedFd3:
    case LineKind::kAcceptedStdio: {
      // A duplicate, so that closing it here leaves the test's own descriptor open. callerFd_
      // stays unset for these kinds: Pump reads no caller and SendToLine sends nothing, so the
      // test talks to its end of the connection itself.
      callerOther = harness::Fd(fcntl(launch_.acceptedSocket, F_DUPFD_CLOEXEC, 0));
      if (launch_.line == LineKind::kAcceptedFd3) {
        env.push_back("FOSSIL_COM1=fd:3" + launch_.lineOptions);
        setup.fds.emplace_back(callerOther.get(), 3);
      } else {
        env.push_back("FOSSIL_COM1=stdio" + launch_.lineOptions);
      }
      break;
    }
    case LineKind::kBbs: {
      const BbsHandover& b = launch_.bbs;
      if (b.way == BbsHandover::Way::kStdioPty) {
        harness::Pty line = harness::OpenPty(launch_.callerRows, 80);
        callerFd_ = std::move(line.master);
        callerOther = std::move(line.slave);
        // The door gets a connected socket beside the terminal. The far end is kept in bbsCaller_
        // so that the connection stays up, but the caller's screen is fed from the terminal alone.
        if (b.socketAlsoOpen) {
          auto [caller, bbs] = harness::OpenTcpConnection();
          bbsCaller_ = std::move(caller);
          bbsCopy_ = std::move(bbs);
          setup.fds.emplace_back(bbsCopy_.get(), kBbsSocketFd);
        }
      } else if (b.way == BbsHandover::Way::kTcpDescriptor) {
        auto [caller, bbs] = harness::OpenTcpConnection();
        callerFd_ = std::move(caller);
        callerOther = std::move(bbs);
        setup.fds.emplace_back(callerOther.get(), kBbsSocketFd);
      } else {
        int port = 0;
        // The port number is filled in by this call, so it must come before the argument is built.
        // callerFd_ stays unset until the connection is accepted after the start.
        listener = harness::ListenLoopback(port);
        setup.args.push_back("--line=connect:127.0.0.1:" + std::to_string(port));
      }
      // May add a variable to env, so it has to run before setup.env is made.
      WriteBbsDropFile(kBbsSocketFd, env);
      break;
    }
    case LineKind::kDoor32Tcp: {
      auto [caller, bbs] = harness::OpenTcpConnection();
      callerFd_ = std::move(caller);
      callerOther = std::move(bbs);
      // Status flags belong to the open file description, which the door will share. They are read
      // now, before the door can change them.
      bbsFlags_ = fcntl(callerOther.get(), F_GETFL);
      node_.WriteDoor32(2, callerOther.get());
      // The socket keeps its own number in the door, because that number has just been written
      // into the drop file.
      setup.fds.emplace_back(callerOther.get(), callerOther.get());
      break;
    }
  }
  harness::Fd null;
  if (CallerOnStdio()) {
    // The caller's terminal is the door's own: a telnet or ssh daemon's pseudo-terminal, or
    // the connection itself.
    setup.fds.emplace_back(callerOther.get(), 0);
    setup.fds.emplace_back(callerOther.get(), 1);
  } else if (NoSysopTerminal()) {
    // A BBS that hands over a socket starts the door in the background.
    null = harness::Fd(open("/dev/null", O_RDWR | O_CLOEXEC));
    setup.fds.emplace_back(null.get(), 0);
    setup.fds.emplace_back(null.get(), 1);
  } else {
    // The sysop's terminal window, in which the BBS runs and starts its doors.
    sysop = harness::OpenPty(25, 80);
    sysopMaster_ = std::move(sysop.master);
    // Only this branch gives the sysop a screen at the start. Elsewhere console_ is empty, and
    // with the caller on standard input/output StartWatcherIfReady may fill it later.
    console_ = std::make_unique<VtScreen>(25, 80, Encoding::kUtf8);
    setup.fds.emplace_back(sysop.slave.get(), 0);
    setup.fds.emplace_back(sysop.slave.get(), 1);
  }
  setup.fds.emplace_back(errWrite.get(), 2);
  // A socket on standard input is no terminal to control.
  setup.controllingTty = launch_.line == LineKind::kAcceptedStdio || NoSysopTerminal() ? -1 : 0;
  setup.env = harness::EnvironmentWith(env, kUnset);
  door_ = harness::Child::Start(setup);
  startError_ = door_.Error();
  // Pump measures the longest hold on the capture file from this moment.
  started_ = Clock::now();
  if (listener.valid()) {
    // The door connects to the BBS's port as it starts.
    callerFd_ = harness::AcceptWithin(listener.get(), Ms(10000));
    if (callerFd_.valid()) {
      harness::SetNonBlocking(callerFd_.get());
    } else if (startError_.empty()) {
      startError_ = "the door did not connect to the BBS's port";
    }
  }
  // Like a BBS that goes on with the call after the door, the harness keeps the socket: only
  // the door shutting it down ends the connection.
  if (launch_.line == LineKind::kSocket || launch_.line == LineKind::kDoor32Tcp ||
      (launch_.line == LineKind::kBbs && launch_.bbs.way == BbsHandover::Way::kTcpDescriptor)) {
    // Elsewhere callerOther closes as the constructor returns; on a stdio terminal that leaves the
    // slave side to the door, whose exit then ends the line.
    bbsCopy_ = std::move(callerOther);
  }
  lastActivity_ = Clock::now();
}

// An empty channel name selects the DOOR32 file, any other the BBSDEV file. Must run before the
// environment is built, since env may grow here.
void DoorRun::WriteBbsDropFile(int handle, std::vector<std::string>& env) const {
  const BbsHandover& b = launch_.bbs;
  const std::string number = std::to_string(handle);
  if (b.bbsdevChannel.empty()) {
    // A handle text set by the test takes the place of the real descriptor number.
    node_.WriteDoor32(b.door32Kind, b.door32Handle.empty() ? number : b.door32Handle, b.software);
    return;
  }
  // Only these two channels are given the descriptor number.
  const bool param = b.bbsdevChannel == "socket" || b.bbsdevChannel == "serial";
  // The other name is made known to the door through BBSDEV_DRP alone.
  const std::string name = b.bbsdevByVariable ? "call-17.drp" : "BBSDEV.DRP";
  node_.WriteBbsdev(name, b.bbsdevChannel, param ? number : "", b.charset, b.software);
  if (b.bbsdevByVariable) env.push_back("BBSDEV_DRP=" + node_.File(name));
}

// Ends whatever is still running, so a test that returns early leaves no door or watcher behind.
DoorRun::~DoorRun() {
  for (auto& w : watchers_) w->child.Kill();
  watcher_.Kill();
  door_.Kill();
}

// The node number comes from an argument such as /N2 or -n2, which gives korvane/node2.sock under
// watchDir_. The last such argument wins, and without one the node is 1.
std::string DoorRun::WatchSocket() const {
  int node = 1;
  for (const std::string& a : launch_.args) {
    if (a.size() > 2 && (a[0] == '/' || a[0] == '-') && (a[1] == 'N' || a[1] == 'n')) {
      node = std::atoi(a.c_str() + 2);
    }
  }
  return watchDir_ + "/korvane/node" + std::to_string(node) + ".sock";
}

// Returns the index that the other watcher methods take. Entries are never removed from watchers_,
// so it stays good for the whole run, also after the watcher has ended.
int DoorRun::AttachWatcher(WatcherLaunch launch) {
#ifdef E2E_WATCH_BINARY
  auto w = std::make_unique<WatcherTerm>();
  harness::Pty term = harness::OpenPty(launch.rows, 80);
  harness::ChildSetup setup;
  setup.program = E2E_WATCH_BINARY;
  std::string node = WatchSocket();
  // Cuts the number out of the socket's path: .../korvane/node2.sock gives 2.sock here and 2
  // below. Searching from the end skips any earlier directory whose name also begins with node.
  node = node.substr(node.rfind("/node") + 5);
  setup.args = {node.substr(0, node.find('.'))};
  setup.cwd = node_.path();
  setup.env = harness::EnvironmentWith(
      {"TERM=xterm", "LANG=C.UTF-8", "XDG_RUNTIME_DIR=" + watchDir_}, kUnset);
  setup.fds = {{term.slave.get(), 0}, {term.slave.get(), 1}, {term.slave.get(), 2}};
  setup.controllingTty = 0;
  // A negative uid leaves the watcher running as the test's own user.
  if (launch.uid >= 0) setup.uid = static_cast<uid_t>(launch.uid);
  w->child = harness::Child::Start(setup);
  EXPECT_EQ(w->child.Error(), "");
  w->master = std::move(term.master);
  w->screen = std::make_unique<VtScreen>(launch.rows, 80, Encoding::kUtf8);
  watchers_.push_back(std::move(w));
  lastActivity_ = Clock::now();
  return static_cast<int>(watchers_.size()) - 1;
#else
  (void)launch;
  ADD_FAILURE() << "korvane-watch was not built";
  // Using this index later throws, because the watcher methods look it up with at().
  return -1;
#endif
}

void DoorRun::ReadWatcher(WatcherTerm& w) {
  std::string got;
  bool open = Drain(w.master.get(), got);
  if (!got.empty()) {
    w.screen->Feed(got);
    lastActivity_ = Clock::now();
    // The emulator answers queries found in the stream, such as one for the cursor's position. A
    // program that waits for the answer would stall if it were not sent back.
    std::string answer = w.screen->TakeOutput();
    if (!answer.empty()) harness::WriteAll(w.master.get(), answer);
  }
  // The master stays open, so the terminal's modes can still be read after the watcher ends.
  if (!open) w.open = false;
}

// Each byte is typed as one character of its own, so UTF-8 text is not put together here;
// WatcherRaw sends such bytes as they are. A carriage return becomes the Enter key, which the
// emulator encodes.
void DoorRun::WatcherTypes(int i, const std::string& text) {
  WatcherTerm& w = *watchers_.at(static_cast<std::size_t>(i));
  for (unsigned char c : text) {
    harness::WriteAll(w.master.get(),
                      c == '\r' ? w.screen->TypeKey(VTERM_KEY_ENTER) : w.screen->TypeChar(c));
  }
}

void DoorRun::WatcherAlt(int i, char letter) {
  WatcherTerm& w = *watchers_.at(static_cast<std::size_t>(i));
  harness::WriteAll(w.master.get(),
                    w.screen->TypeChar(static_cast<unsigned char>(letter), VTERM_MOD_ALT));
}

void DoorRun::WatcherRaw(int i, const std::string& bytes) {
  harness::WriteAll(watchers_.at(static_cast<std::size_t>(i))->master.get(), bytes);
}

std::optional<harness::ExitStatus> DoorRun::WatcherExit(int i, Ms bound) {
  WatcherTerm& w = *watchers_.at(static_cast<std::size_t>(i));
  // Waiting pumps, so the watcher's output is read meanwhile and it cannot block on a full
  // terminal.
  WaitUntil([&] { return !w.child.Running(); }, bound);
  // Its farewell is still on the way.
  Pump(Ms(50));
  return w.child.Status();
}

// On Linux the master side answers with the modes of the terminal itself, which shows whether a
// watcher put them back.
std::optional<termios> DoorRun::WatcherModes(int i) const {
  termios tio{};
  if (tcgetattr(watchers_.at(static_cast<std::size_t>(i))->master.get(), &tio) != 0) {
    return std::nullopt;
  }
  return tio;
}

// Everything the caller sends passes here: keys, raw bytes and the emulator's answers. Once the
// line has dropped or been closed the bytes are discarded without an error.
void DoorRun::SendToLine(const std::string& bytes) {
  if (bytes.empty() || !callerFd_.valid() || lineDroppedAt_) return;
  if (!CallerSpeaksTelnet()) {
    harness::WriteAll(callerFd_.get(), bytes);
    return;
  }
  // A telnet client sends FFh doubled and Enter as CR NUL.
  std::string wire;
  // FFh 0Dh goes out as FFh FFh 0Dh 00h.
  for (char c : bytes) {
    wire += c;
    if (c == '\xFF') wire += c;
    if (c == '\r') wire += '\0';
  }
  harness::WriteAll(callerFd_.get(), wire);
}

// Strips telnet commands and returns the data. The state lives in telnetIn_, so a command cut
// between two reads is still recognised: 41h FFh FBh 01h 42h gives AB however it is split. Options
// are dropped without a reply.
std::string DoorRun::FromTelnet(std::string_view bytes) {
  std::string data;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    switch (telnetIn_) {
      case TelnetIn::kData:
        if (b == 0xFF) {
          telnetIn_ = TelnetIn::kIac;
        } else {
          data += c;
        }
        break;
      case TelnetIn::kIac:
        if (b == 0xFF) {
          data += c;
          telnetIn_ = TelnetIn::kData;
        } else if (b == 0xFA) {
          // Subnegotiation: everything is skipped up to FFh F0h.
          telnetIn_ = TelnetIn::kSb;
        } else {
          // WILL, WONT, DO and DONT have an option byte after them.
          telnetIn_ = b >= 0xFB ? TelnetIn::kOption : TelnetIn::kData;
        }
        break;
      case TelnetIn::kOption:
        telnetIn_ = TelnetIn::kData;
        break;
      case TelnetIn::kSb:
        if (b == 0xFF) telnetIn_ = TelnetIn::kSbIac;
        break;
      case TelnetIn::kSbIac:
        // Any other byte after FFh, a doubled FFh included, is still inside the subnegotiation.
        telnetIn_ = b == 0xF0 ? TelnetIn::kData : TelnetIn::kSb;
        break;
    }
  }
  return data;
}

void DoorRun::SendToSysop(const std::string& bytes) {
  if (bytes.empty() || !sysopMaster_.valid()) return;
  harness::WriteAll(sysopMaster_.get(), bytes);
}

void DoorRun::ReadCaller() {
  std::string got;
  bool open = Drain(callerFd_.get(), got);
  // Commands must be gone before the emulator sees the bytes, or it would draw them.
  if (CallerSpeaksTelnet()) got = FromTelnet(got);
  if (!got.empty()) {
    caller_->Feed(got);
    lastActivity_ = Clock::now();
    SendToLine(caller_->TakeOutput());
  }
  // Only the first drop is timed. Setting it also takes the descriptor out of Pump's poll, where
  // an ended line would report ready on every turn.
  if (!open && !lineDroppedAt_) lineDroppedAt_ = Clock::now();
}

void DoorRun::ReadConsole() {
  std::string got;
  bool open = Drain(sysopMaster_.get(), got);
  if (!got.empty()) {
    console_->Feed(got);
    lastActivity_ = Clock::now();
    SendToSysop(console_->TakeOutput());
  }
  // console_ is kept, so the last picture can still be examined after the terminal has gone.
  if (!open) sysopMaster_.Reset();
}

void DoorRun::ReadStderr() {
  if (!Drain(stderrRead_.get(), stderr_)) stderrRead_.Reset();
}

// Records when the exit was noticed, not when it happened; while Pump runs, its short poll keeps
// the two close.
void DoorRun::NoteExit() {
  if (!exitedAt_ && door_.Status()) exitedAt_ = Clock::now();
}

// Tried on every turn of Pump until the door's socket appears. An empty console_ stands for not
// attached yet, so at most one such watcher gets a screen.
void DoorRun::StartWatcherIfReady() {
#ifdef E2E_WATCH_BINARY
  if (!CallerOnStdio() || console_ || exitedAt_) return;
  std::string socket = WatchSocket();
  if (!std::filesystem::exists(socket) || !std::filesystem::exists(E2E_WATCH_BINARY)) return;
  harness::Pty term = harness::OpenPty(25, 80);
  harness::ChildSetup setup;
  setup.program = E2E_WATCH_BINARY;
  setup.args = {"1"};
  setup.cwd = node_.path();
  setup.env = harness::EnvironmentWith(
      {"TERM=xterm", "LANG=C.UTF-8", "XDG_RUNTIME_DIR=" + watchDir_}, kUnset);
  setup.fds = {{term.slave.get(), 0}, {term.slave.get(), 1}, {term.slave.get(), 2}};
  setup.controllingTty = 0;
  watcher_ = harness::Child::Start(setup);
  // console_ is still empty here, so the next turn tries again.
  if (!watcher_.Error().empty()) return;
  // From here the watcher's screen serves as the sysop's console, and the Sysop methods,
  // ReadConsole and WaitForText use it like a real one.
  sysopMaster_ = std::move(term.master);
  console_ = std::make_unique<VtScreen>(25, 80, Encoding::kUtf8);
#endif
}

// Runs the loop at least once, so even a zero time reads what is waiting. The steps before poll
// react to what earlier turns found, and the exit is noted last, after that turn's output has been
// read.
void DoorRun::Pump(Ms ms) {
  auto deadline = Clock::now() + ms;
  do {
    StartWatcherIfReady();
    // The watcher has drawn the door's screen (or it is not coming): the door may go on.
    bool watched = CallerOnStdio() && console_ && console_->Contains("alt-z");
    for (auto& w : watchers_) watched = watched || w->screen->Contains("alt-z");
    // The time limit keeps a watcher that never draws from holding up the door for good.
    if (heldCapture_.valid() && (watched || Clock::now() - started_ > Ms(2500))) {
      heldCapture_.Reset();
    }
    // The harness lets go of the serial device once the door has it open, so that the door
    // closing it reads as the line going down.
    if (callerSlave_.valid() &&
        (harness::ProcessHasOpen(door_.pid(), callerSlavePath_) || exitedAt_)) {
      callerSlave_.Reset();
    }
    // Room for the caller, the sysop, standard error and eight watchers; watchers that find the
    // array full are not polled.
    pollfd fds[3 + 8];
    int n = 0;
    int callerIdx = -1, sysopIdx = -1, errIdx = -1;
    if (callerFd_.valid() && !lineDroppedAt_) {
      callerIdx = n;
      fds[n++] = {callerFd_.get(), POLLIN, 0};
    }
    if (sysopMaster_.valid()) {
      sysopIdx = n;
      fds[n++] = {sysopMaster_.get(), POLLIN, 0};
    }
    if (stderrRead_.valid()) {
      errIdx = n;
      fds[n++] = {stderrRead_.get(), POLLIN, 0};
    }
    std::vector<std::pair<int, WatcherTerm*>> watching;
    for (auto& w : watchers_) {
      if (!w->open || n >= static_cast<int>(std::size(fds))) continue;
      watching.emplace_back(n, w.get());
      fds[n++] = {w->master.get(), POLLIN, 0};
    }
    auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
    // At most 20 ms, because a new socket, an opened device, a changed line speed and an exit wake
    // no descriptor here. With 500 ms left it waits 20, and past the deadline 0.
    int timeout = static_cast<int>(std::clamp<long long>(left, 0, 20));
    int ready = poll(fds, static_cast<nfds_t>(n), timeout);
    if (ready > 0) {
      // Any event counts, a hang-up too, since only the read that follows discovers the end.
      if (callerIdx >= 0 && fds[callerIdx].revents) ReadCaller();
      if (sysopIdx >= 0 && fds[sysopIdx].revents) ReadConsole();
      if (errIdx >= 0 && fds[errIdx].revents) ReadStderr();
      for (auto [idx, w] : watching) {
        if (fds[idx].revents) ReadWatcher(*w);
      }
    }
    // A serial line set to speed 0 is a modem told to hang up.
    if (launch_.line == LineKind::kSerialPty && callerFd_.valid() && !callerSlave_.valid() &&
        !lineDroppedAt_) {
      termios tio{};
      if (tcgetattr(callerFd_.get(), &tio) == 0 && cfgetospeed(&tio) == B0) {
        lineDroppedAt_ = Clock::now();
      }
    }
    NoteExit();
  } while (Clock::now() < deadline);
}

// The condition is tested before the clock, so it is tried once even with a zero bound, and once
// more after the last Pump.
bool DoorRun::WaitUntil(const std::function<bool()>& pred, Ms bound) {
  auto deadline = Clock::now() + bound;
  for (;;) {
    if (pred()) return true;
    if (Clock::now() >= deadline) return false;
    Pump(Ms(10));
  }
}

bool DoorRun::WaitForText(Side side, const std::string& utf8, Ms bound) {
  return WaitUntil(
      [&] {
        // Looked up on every test because console_ may come into being during the wait, when a
        // watcher attaches.
        VtScreen* s = side == Side::kCaller ? caller_.get() : console_.get();
        return s && s->Contains(utf8);
      },
      bound);
}

// Quiet is counted from the last screen output, which may lie before this call, so a door already
// silent long enough costs one Pump. Standard error does not count as activity, and running into
// the bound is not reported.
void DoorRun::Settle(Ms quiet, Ms bound) {
  auto deadline = Clock::now() + bound;
  while (Clock::now() < deadline) {
    Pump(Ms(10));
    if (Clock::now() - lastActivity_ >= quiet) return;
  }
}

void DoorRun::CallerTypes(const std::string& text) {
  for (unsigned char c : text) {
    if (c == '\r') {
      SendToLine(caller_->TypeKey(VTERM_KEY_ENTER));
    } else {
      SendToLine(caller_->TypeChar(c));
    }
  }
}

// The emulator picks the byte sequence, so it follows the modes the door has set on the caller's
// terminal.
void DoorRun::CallerKey(int vtermKey) {
  SendToLine(caller_->TypeKey(vtermKey));
}

// Skips the emulator's keyboard but not the telnet layer: on a telnet line FFh is still doubled
// and a carriage return still gets its NUL.
void DoorRun::CallerRaw(const std::string& bytes) {
  SendToLine(bytes);
}

void DoorRun::SysopTypes(const std::string& text) {
  if (!console_) {
    ADD_FAILURE() << "the sysop has no terminal on this line";
    return;
  }
  for (unsigned char c : text) {
    if (c == '\r') {
      SendToSysop(console_->TypeKey(VTERM_KEY_ENTER));
    } else {
      SendToSysop(console_->TypeChar(c));
    }
  }
}

void DoorRun::SysopKey(int vtermKey) {
  if (!console_) {
    ADD_FAILURE() << "the sysop has no terminal on this line";
    return;
  }
  SendToSysop(console_->TypeKey(vtermKey));
}

void DoorRun::SysopAlt(char letter) {
  if (!console_) {
    ADD_FAILURE() << "the sysop has no terminal on this line";
    return;
  }
  SendToSysop(console_->TypeChar(static_cast<unsigned char>(letter), VTERM_MOD_ALT));
}

// Every end held for the caller is closed, since a copy left open would keep the line up. With
// callerFd_ gone Pump no longer watches the line, so a hang-up from this side sets no
// lineDroppedAt_.
void DoorRun::CallerHangsUp() {
  callerSlave_.Reset();
  // A BBS that accepted the connection holds its socket until the door has ended.
  if (launch_.line != LineKind::kDoor32Tcp && launch_.line != LineKind::kBbs) bbsCopy_.Reset();
  callerFd_.Reset();
}

// Empty until both events have been noticed. The result is negative when the exit was seen on an
// earlier turn than the drop.
std::optional<Ms> DoorRun::LineDroppedBeforeExit() const {
  if (!lineDroppedAt_ || !exitedAt_) return std::nullopt;
  return std::chrono::duration_cast<Ms>(*exitedAt_ - *lineDroppedAt_);
}

std::optional<harness::ExitStatus> DoorRun::WaitExit(Ms bound) {
  WaitUntil([&] { return exitedAt_.has_value(); }, bound);
  // The door is left running when the bound passes; the destructor ends it.
  if (!exitedAt_) return std::nullopt;
  // What the door wrote just before its end is still on the way.
  Pump(Ms(50));
  return door_.Status();
}

// Steps add up: advancing by 3600 twice leaves the door 7200 seconds ahead. The monotonic clock
// does not move.
void DoorRun::AdvanceClock(std::chrono::seconds by) {
  if (clockFile_.empty()) {
    ADD_FAILURE() << "the door was not started with a movable clock";
    return;
  }
  clockOffset_ += static_cast<long>(by.count());
  long long value = clockOffset_;
  int fd = open(clockFile_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    // Written in place in a single call: the library has this very file mapped and watches it for
    // changes, so a replacement file under the same name would not reach it.
    ssize_t n = pwrite(fd, &value, sizeof value, 0);
    (void)n;
    close(fd);
  }
}

std::string DoorRun::Diagnostics() {
  std::ostringstream out;
  out << "line " << LineName(launch_.line) << "; door "
      << (door_.Status() ? door_.Status()->Describe() : std::string("still running"))
      << "; caller's line " << (lineDroppedAt_ ? "dropped" : "up") << "\n";
  if (console_) {
    // The taller screen sets the number of rows, so none is left out when the caller's terminal
    // and the console differ in height.
    out << SideBySide(*caller_, *console_, std::max(caller_->rows(), console_->rows()), {},
                      "caller", "console");
  } else {
    out << ScreenPicture(*caller_, "caller");
  }
  for (std::size_t i = 0; i < watchers_.size(); ++i) {
    WatcherTerm& w = *watchers_[i];
    out << ScreenPicture(
        *w.screen, "watcher " + std::to_string(i) + " (" +
                       (w.child.Status() ? w.child.Status()->Describe() : std::string("running")) +
                       ")");
  }
  if (!stderr_.empty()) out << "standard error:\n" << stderr_ << "\n";
  return out.str();
}

}  // namespace e2e
