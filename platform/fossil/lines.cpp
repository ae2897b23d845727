// The line back ends of the driver: a serial device or pseudo-terminal (termios, modem lines,
// DTR, speed), standard input/output, an inherited descriptor, or a connection to a port the
// BBS listens on; the setting that picks one, and why it did not open.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/fossil/driver.h"
#include "platform/fossil/line_setting.h"
#include "platform/fossil/port.h"
#include "platform/fossil/telnet.h"
#include "platform/time_source.h"
#include "platform/waits.h"

namespace plat::fossil {

// Why the last init answered "no driver": the setting, the device or descriptor, the error.
std::string gOpenError;

DefaultLine gDefaultLine;
std::string gSysopLine;

// How the last lowered DTR cut the line; empty while it has not.
std::string gDropKind;

namespace {

bool IsTtyFd(int fd) {
  termios t{};
  return tcgetattr(fd, &t) == 0;
}

// A pseudo-terminal's slave side: the Unix98 majors, and the old BSD ones.
bool IsPseudoTerminal(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned int major = ::major(st.st_rdev);
  return (major >= 136 && major <= 143) || major == 3;
}

bool IsSocketFd(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// A TCP connection: the kind of socket that carries telnet unless the setting says otherwise.
bool IsTcpSocket(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  int type = 0;
  socklen_t typeLength = sizeof type;
  return getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
         (address.ss_family == AF_INET || address.ss_family == AF_INET6) &&
         getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_STREAM;
}

bool FdValid(int fd) {
  return fd >= 0 && fcntl(fd, F_GETFL) != -1;
}

}  // namespace

// Lets go of the open files the driver made for the line: the door's own, and the device.
void CloseOwnFiles() {
  const bool oneFile = gDriver.in.own == gDriver.out.own;
  CloseShared(gDriver.in);
  if (oneFile) {
    gDriver.out = SharedFd{};
  } else {
    CloseShared(gDriver.out);
  }
  if (gDriver.ownsFd && gDriver.inFd >= 0) close(gDriver.inFd);
  gDriver.ownsFd = false;
}

namespace {

bool SameTerminal(int fd, int other);

// Closes the line from our side. A descriptor the driver did not open is replaced by
// /dev/null rather than closed, so no later open takes its number.
void CloseLine() {
  LeaveRawMode(gDriver.raw);
  if (gDriver.isSocket) shutdown(gDriver.outFd, SHUT_RDWR);
  const bool shared = !gDriver.ownsFd;
  CloseOwnFiles();
  if (shared && !gDriver.isSocket) {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      // A terminal the BBS holds hangs up only once no descriptor of ours is left on it, and
      // standard error may be one more.
      if (gDriver.isTty && SameTerminal(STDERR_FILENO, gDriver.inFd)) dup2(null, STDERR_FILENO);
      dup2(null, gDriver.inFd);
      if (gDriver.outFd != gDriver.inFd) dup2(null, gDriver.outFd);
      close(null);
    }
  }
  if (gDropKind.empty()) gDropKind = gDriver.isSocket ? "shutdown" : "closed";
  gDriver.inFd = gDriver.outFd = -1;
  MarkLineLost();
  gDriver.rxLen = gDriver.rxHead = 0;
  SetIdleFd(kIdleCaller, -1);
}

}  // namespace

// A device with modem lines drops DTR and keeps the port; everything else loses the line.
void DropDtr() {
  SendRestBeforeClose();
  if (gDriver.inFd < 0) return;  // closed by an earlier drop
  if (gDriver.modemLines) {
    int bit = TIOCM_DTR;
    if (ioctl(gDriver.inFd, TIOCMBIC, &bit) == 0 && gDriver.kind == Backend::kDevice) {
      gDropKind = "dtr";
      return;
    }
  }
  if (gDriver.kind == Backend::kDevice && gDriver.isTty) {
    // Speed 0 is a terminal's own hang-up.
    termios t{};
    if (tcgetattr(gDriver.inFd, &t) == 0) {
      cfsetospeed(&t, B0);
      tcsetattr(gDriver.inFd, TCSANOW, &t);
    }
    gDropKind = "hangup";
  }
  CloseLine();
}

void RaiseDtr() {
  HandOver();
  if (!gDriver.modemLines || gDriver.lineLost) return;
  int bit = TIOCM_DTR;
  ioctl(gDriver.inFd, TIOCMBIS, &bit);
}

namespace {

// Rate bits 7-5 of the line byte as a terminal speed. Code 010 stands for 300 and for 57600
// alike; a port set to 57600 is far more likely today, so that is what it opens.
speed_t SpeedOf(std::uint8_t code) {
  static const speed_t kSpeeds[8] = {B19200, B38400, B57600, B600, B1200, B2400, B4800, B9600};
  return kSpeeds[code & 0x07];
}

}  // namespace

void SetLine(std::uint8_t line) {
  HandOver();
  if (gDriver.kind != Backend::kDevice || !gDriver.isTty || gDriver.lineLost) return;
  termios t{};
  if (tcgetattr(gDriver.inFd, &t) != 0) return;
  static const tcflag_t kSizes[4] = {CS5, CS6, CS7, CS8};
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD);
  t.c_cflag |= kSizes[line & 0x03];
  if (line & 0x04) t.c_cflag |= CSTOPB;
  switch ((line >> 3) & 0x03) {
    case 1:
      t.c_cflag |= PARENB | PARODD;
      break;
    case 3:
      t.c_cflag |= PARENB;
      break;
    default:
      break;  // 00 and 10: no parity
  }
  const speed_t speed =
      gDriver.lockedSpeed ? gDriver.lockedSpeed : SpeedOf(static_cast<std::uint8_t>(line >> 5));
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  tcsetattr(gDriver.inFd, TCSANOW, &t);
}

// Flow-control mask: bit 0 obeys XON/XOFF from the caller, bit 1 CTS/RTS, bit 3 sends
// XON/XOFF to the caller. On a pseudo-terminal the driver obeys the caller's XON/XOFF itself:
// the kernel's own would take every byte of input through its slow path, at a third of the
// speed; a modem's port keeps the kernel's, which stops the bytes already in the UART's buffer.
void SetFlowControl(std::uint8_t mask) {
  HandOver();
  if (!gDriver.isTty || gDriver.lineLost) return;
  termios t{};
  if (tcgetattr(gDriver.inFd, &t) != 0) return;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  gDriver.obeysXoff = gDriver.isPty && (mask & 0x01) != 0;
  if (!gDriver.obeysXoff) gDriver.heldByXoff = false;
  if ((mask & 0x01) && !gDriver.isPty) t.c_iflag |= IXON;
  if (mask & 0x08) t.c_iflag |= IXOFF;
  if (mask & 0x02) t.c_cflag |= CRTSCTS;
  tcsetattr(gDriver.inFd, TCSANOW, &t);
}

namespace {

// Whether two descriptors are one terminal. TIOCGDEV sees through /dev/tty, whose own device
// number names no particular terminal.
bool SameTerminal(int fd, int other) {
  unsigned int devA = 0, devB = 0;
  if (ioctl(fd, TIOCGDEV, &devA) == 0 && ioctl(other, TIOCGDEV, &devB) == 0) return devA == devB;
  struct stat a {
  }, b{};
  if (fstat(fd, &a) != 0 || fstat(other, &b) != 0) return false;
  return S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
}

bool SameTerminalAsStdout(int fd) {
  return SameTerminal(fd, STDOUT_FILENO);
}

// A locked port rate after the device path ("/dev/ttyUSB0:115200"), as sysops lock a modem's
// port above what the drop file's rate can say (the line byte knows no rate over 57600).
speed_t LockedSpeed(std::string& path) {
  static const struct {
    unsigned long rate;
    speed_t speed;
  } kRates[] = {{300, B300},      {600, B600},       {1200, B1200},     {2400, B2400},
                {4800, B4800},    {9600, B9600},     {19200, B19200},   {38400, B38400},
                {57600, B57600},  {115200, B115200}, {230400, B230400}, {460800, B460800},
                {921600, B921600}};
  std::size_t colon = path.rfind(':');
  if (colon == std::string::npos || colon + 1 >= path.size()) return 0;
  std::string digits = path.substr(colon + 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 7) return 0;
  unsigned long rate = std::stoul(digits);
  for (const auto& r : kRates) {
    if (r.rate == rate) {
      path.resize(colon);
      return r.speed;
    }
  }
  return 0;
}

// Why the port did not open, with the system's error text.
void NoteOpenError(const std::string& setting, const std::string& what, int error) {
  gOpenError = setting + ": " + what + ": " + std::strerror(error);
}

// The caller's stream as the line's options and its kind ask: telnet from the start on a TCP
// socket, told from the bytes on other lines, and a line that negotiates sends its opening
// first.
void SetUpStream(const LineSetting& line) {
  ResetStream();
  const bool tcp = IsTcpSocket(gDriver.inFd);
  gDriver.telnet = LineCarriesTelnet(line, tcp);
  gDriver.telnetFromBytes = !gDriver.telnet && LineTellsTelnetFromBytes(line, tcp);
  gDriver.utf8 = line.utf8();
  if (line.negotiate) TelnetOpening(gDriver.telnetState, gDriver.replies);
}

// How long a connection to the BBS's port may take: a loopback port answers at once, and one
// that does not answer within this is not going to.
constexpr std::uint64_t kConnectMs = 5000;

// Connects to the port the BBS listens on, within kConnectMs.
bool ConnectLine(const LineSetting& line, const std::string& setting) {
  sockaddr_storage address{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, line.host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(line.port));
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, line.host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(line.port));
    length = sizeof *v6;
  } else {
    NoteOpenError(setting, "no address " + line.host, EINVAL);
    return false;
  }
  const std::string where = line.host + " port " + std::to_string(line.port);
  const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    NoteOpenError(setting, "no socket to connect to " + where, errno);
    return false;
  }
  int error = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      const std::uint64_t until = RealMonotonicMs() + kConnectMs;
      error = ETIMEDOUT;
      for (std::uint64_t now = RealMonotonicMs(); now < until; now = RealMonotonicMs()) {
        pollfd p{fd, POLLOUT, 0};
        const int ready = poll(&p, 1, static_cast<int>(until - now));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        socklen_t errorLength = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0) error = errno;
        break;
      }
    }
  }
  if (error != 0) {
    close(fd);
    NoteOpenError(setting,
                  error == ETIMEDOUT ? "no connection to " + where + " within " +
                                           std::to_string(kConnectMs / 1000) + " s"
                                     : "cannot connect to " + where,
                  error);
    return false;
  }
  gDriver.kind = Backend::kConnect;
  gDriver.inFd = gDriver.outFd = fd;
  gDriver.ownsFd = true;
  return true;
}

// A descriptor is the caller's line only when it is a terminal or a connected stream socket:
// anything else would take the door's screens and give it keys nobody typed.
bool InheritedLine(const LineSetting& line, const std::string& setting) {
  const FdWhat what = FossilDescribeFd(line.fd);
  const std::string name = "descriptor " + std::to_string(line.fd);
  if (what == FdWhat::kClosed) {
    NoteOpenError(setting, name + " is not open", EBADF);
    return false;
  }
  if (!FdIsLine(what)) {
    gOpenError = setting + ": " + name + " is " + FdWhatText(what) +
                 ", not a caller's line (a connected socket or a terminal)";
    return false;
  }
  gDriver.kind = Backend::kFd;
  gDriver.inFd = gDriver.outFd = line.fd;
  return true;
}

}  // namespace

bool ResolveLine(unsigned portNumber, LineSetting& line, std::string& source, std::string* why) {
  const std::string name = "FOSSIL_COM" + std::to_string(portNumber);
  const std::string com = "COM" + std::to_string(portNumber);
  const char* env = std::getenv(name.c_str());
  const bool named = gDefaultLine.port == portNumber && gDefaultLine.set;
  LineSetting fallback;
  ParseLineSetting("/dev/ttyS" + std::to_string(portNumber - 1), fallback);
  std::string origin = "default";
  if (named) {
    fallback = gDefaultLine.line;
    origin = gDefaultLine.origin.empty() ? "named by the door" : gDefaultLine.origin;
  }
  std::string value;
  if (!gSysopLine.empty()) {
    value = gSysopLine;
    source = com + " (--line=" + value + ")";
  } else if (env != nullptr && *env != '\0') {
    value = env;
    source = com + " (" + name + "=" + value + ")";
  } else {
    line = fallback;
    if (named && !gDefaultLine.why.empty()) {
      source = com + " (" + name + " not set)";
      if (why != nullptr) *why = gDefaultLine.why;
      return false;
    }
    source = com + " (" + name + " not set, " + origin + " " + LineSettingText(line) + ")";
    return true;
  }
  if (!ParseLineSetting(value, line, why)) return false;
  if (line.kind == LineKind::kOptionsOnly) {
    if (named && !gDefaultLine.why.empty()) {
      if (why != nullptr) *why = gDefaultLine.why;
      return false;
    }
    line = WithOptions(fallback, line);
    source += ": " + origin + " " + LineSettingText(line);
  }
  return true;
}

bool OpenBackend(unsigned portNumber) {
  gDropKind.clear();
  LineSetting line;
  std::string setting, why;
  if (!ResolveLine(portNumber, line, setting, &why)) {
    gOpenError = setting + ": " + why;
    return false;
  }

  switch (line.kind) {
    case LineKind::kStdio:
      for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
        if (!FdValid(fd)) {
          NoteOpenError(setting, fd == STDIN_FILENO ? "standard input" : "standard output", errno);
          return false;
        }
      }
      gDriver.kind = Backend::kStdio;
      gDriver.inFd = STDIN_FILENO;
      gDriver.outFd = STDOUT_FILENO;
      break;
    case LineKind::kInherited:
      if (!InheritedLine(line, setting)) return false;
      break;
    case LineKind::kConnect:
      if (!ConnectLine(line, setting)) return false;
      break;
    case LineKind::kDevice:
    case LineKind::kOptionsOnly: {
      std::string path = line.line;
      gDriver.lockedSpeed = LockedSpeed(path);
      // The driver's own open file of the device: it may wait for nothing.
      const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        NoteOpenError(setting, "cannot open " + path, errno);
        return false;
      }
      gDriver.kind = Backend::kDevice;
      gDriver.inFd = gDriver.outFd = fd;
      gDriver.ownsFd = true;
      break;
    }
  }

  gDriver.isSocket = IsSocketFd(gDriver.outFd);
  gDriver.isTty = IsTtyFd(gDriver.inFd);
  gDriver.isPty = gDriver.isTty && IsPseudoTerminal(gDriver.inFd);
  if (gDriver.inFd == gDriver.outFd) {
    gDriver.in = gDriver.out = OpenShared(gDriver.inFd, O_RDWR);
  } else {
    gDriver.in = OpenShared(gDriver.inFd, O_RDONLY);
    gDriver.out = OpenShared(gDriver.outFd, O_WRONLY);
  }
  // The caller's line may be the sysop's own terminal: the one the local keyboard reads, or
  // the one the sysop's view draws on. A descriptor 0 or 1 named only by the door's default
  // line was not known when the view was chosen.
  const bool keyboardTerminal = gDriver.isTty && (SameTerminal(gDriver.inFd, STDIN_FILENO) ||
                                                  SameTerminal(gDriver.inFd, STDOUT_FILENO));
  const bool viewTerminal = gDriver.kind == Backend::kStdio ||
                            (gDriver.kind == Backend::kFd && gDriver.outFd <= STDOUT_FILENO) ||
                            SameTerminalAsStdout(gDriver.outFd);
  // Said before the line's raw mode, so that the keyboard's restored modes cannot undo it.
  if ((keyboardTerminal || viewTerminal) && gFossilConsoleLine) {
    gFossilConsoleLine(keyboardTerminal, viewTerminal);
  }
  if (gDriver.isTty) {
    EnterRawMode(gDriver.raw, gDriver.inFd, RawUse::kCallerLine);
    int bits = 0;
    // A pseudo-terminal has no modem lines and refuses the query.
    gDriver.modemLines = ioctl(gDriver.inFd, TIOCMGET, &bits) == 0;
    termios t{};
    if (gDriver.lockedSpeed && tcgetattr(gDriver.inFd, &t) == 0) {
      cfsetispeed(&t, gDriver.lockedSpeed);
      cfsetospeed(&t, gDriver.lockedSpeed);
      tcsetattr(gDriver.inFd, TCSANOW, &t);
    }
  }
  SetUpStream(line);
  return true;
}

}  // namespace plat::fossil

namespace plat {

std::string FossilDriverDropKind() {
  return fossil::gDropKind;
}

FdWhat FossilDescribeFd(int fd) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return FdWhat::kClosed;
  if (S_ISREG(st.st_mode)) return FdWhat::kRegularFile;
  if (S_ISDIR(st.st_mode)) return FdWhat::kDirectory;
  if (S_ISFIFO(st.st_mode)) return FdWhat::kPipe;
  if (S_ISCHR(st.st_mode)) {
    termios t{};
    return tcgetattr(fd, &t) == 0 ? FdWhat::kTerminal : FdWhat::kCharDevice;
  }
  if (!S_ISSOCK(st.st_mode)) return FdWhat::kOther;
  int type = 0, listening = 0;
  socklen_t length = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0) return FdWhat::kOther;
  if (type != SOCK_STREAM && type != SOCK_SEQPACKET) return FdWhat::kDatagramSocket;
  length = sizeof listening;
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening) {
    return FdWhat::kListeningSocket;
  }
  sockaddr_storage peer{};
  socklen_t peerLength = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
    return FdWhat::kUnconnectedSocket;
  }
  return peer.ss_family == AF_INET || peer.ss_family == AF_INET6 ? FdWhat::kTcpSocket
                                                                 : FdWhat::kLocalSocket;
}

}  // namespace plat
