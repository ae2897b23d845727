#include "platform/view.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/cp437.h"
#include "platform/halt.h"
#include "platform/reset.h"
#include "platform/shared_fd.h"
#include "platform/waits.h"

namespace plat {

Frame CaptureFrame() {
  Frame f;
  for (int y = 0; y < kScreenRows; ++y)
    std::copy(gConsole.cells[y], gConsole.cells[y] + kScreenCols, f.cells[y]);
  f.curX = gConsole.curX;
  f.curY = gConsole.curY;
  // Bit 5 of the start scan line turns the BIOS cursor off (FFFFh has it).
  f.cursorVisible = (gConsole.cursorShape & 0x2000) == 0;
  return f;
}

// --- the views ----------------------------------------------------------------------------

namespace {

struct ViewState {
  ViewKind kind = ViewKind::kNone;
  int fd = -1;     // screen and transcript
  int errFd = -1;  // none: where console-only messages go
  // The two written without waiting, and without changing the flags the BBS shares.
  SharedFd outFile, errFile;
  // The terminal took less than a flush had for it: the rest was dropped, and the whole
  // frame is drawn again once it takes bytes again.
  bool dropped = false;
  bool open = false;
  std::string out;  // bytes waiting for the next flush
  unsigned bellsSeen = 0;
  // Screen view: the inline phase's rendition, then the frame on the terminal.
  int inlineAttr = 0x07;  // the terminal is taken to start in its plain rendition
  bool frameDrawn = false;
  Frame last{};
  TermState term{};
  std::uint64_t drawnGeneration = 0;
  // Transcript and none: the CP437 text of the line not yet written, and whether part of
  // the line went out at an earlier flush.
  std::string line;
  bool lineStarted = false;
  int lineRow = 0;  // the screen row the line's text stands on
};

ViewState gView;

// Writes out as far as the descriptor takes it now, in as few writes as it allows; the rest is
// dropped, so that a sysop terminal or log that nobody reads never holds the door up. False
// when something was dropped.
bool WriteOut(const SharedFd& to, std::string& out) {
  std::size_t done = 0;
  while (to.fd >= 0 && done < out.size()) {
    const ssize_t n = WriteNow(to, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool whole = done == out.size() || to.fd < 0;
  out.clear();
  return whole;
}

// Lets go of the open files the view made of its descriptors.
void CloseViewFiles() {
  CloseShared(gView.outFile);
  CloseShared(gView.errFile);
}

bool SameFile(int a, int b) {
  struct stat sa = {};
  struct stat sb = {};
  if (a < 0 || b < 0 || fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Screen view before the first clear, window or positioning: the text at the cursor goes into
// the terminal's own flow, in its colours. Called before the console acts on the byte.
void InlineTeletype(std::uint8_t ch) {
  const Console& c = gConsole;
  if (!gView.open || c.fullScreen) return;
  switch (ch) {
    case 0x07:  // rung at the flush
      return;
    case 0x08:
      if (c.curX > c.winLeft) gView.out += '\b';
      return;
    case 0x0D:
      gView.out += '\r';
      return;
    case 0x0A:
      // The console keeps the column on a line feed; the terminal may not.
      gView.out += '\n';
      if (c.curX > 1) gView.out += "\r" + Csi(std::min(c.curX, kScreenCols) - 1, 'C');
      return;
    default:
      if (c.curX <= kScreenCols) {
        if (gView.inlineAttr != c.attr) {
          gView.out += c.attr == 0x07 ? std::string("\x1b[0m") : Sgr(c.attr);
          gView.inlineAttr = c.attr;
        }
        gView.out += Cp437Glyph(ch);
      }
      if (c.curX >= c.winRight) gView.out += "\r\n";  // the console wraps here
      return;
  }
}

void EndTextLine() {
  gView.out += Cp437TextToUtf8(gView.line);
  gView.out += '\n';
  gView.line.clear();
  gView.lineStarted = false;
}

// Transcript, and none for console-only messages: plain text lines as the console shows them.
void TextTeletype(std::uint8_t ch) {
  const Console& c = gConsole;
  if (!gView.open) return;
  if (gView.kind == ViewKind::kNone && c.messageDepth <= 0) return;
  switch (ch) {
    case 0x07:
    case 0x0D:
      return;
    case 0x08:
      if (!gView.line.empty()) gView.line.pop_back();
      return;
    case 0x0A:
      EndTextLine();
      return;
    default:
      // Text on another row than the line's starts a line of its own, so positioned rows read
      // as the screen showed them.
      if ((!gView.line.empty() || gView.lineStarted) && c.curY != gView.lineRow) EndTextLine();
      gView.lineRow = c.curY;
      if (c.curX <= kScreenCols) gView.line += static_cast<char>(ch);
      if (c.curX >= c.winRight) EndTextLine();
      return;
  }
}

void ScreenFlush() {
  if (gView.dropped) {
    // Nothing is drawn while the terminal takes nothing; then all of it, from a clean state:
    // CAN ends a sequence that the drop cut short.
    if (!WritableNow(gView.outFile)) {
      gView.out.clear();
      return;
    }
    gView.dropped = false;
    gView.out += '\x18';
    gView.term = TermState{};
  }
  if (gConsole.fullScreen) {
    if (!gView.frameDrawn) {
      // The inline text ends here: the screen is cleared and drawn whole, in place.
      gView.out += "\x1b[0m\x1b[H\x1b[2J";
      gView.term = TermState{};
      gView.frameDrawn = true;
    }
    if (!gView.term.known || gView.drawnGeneration != gConsole.generation) {
      Frame next = CaptureFrame();
      gView.out += RenderDiff(gView.last, next, gView.term);
      gView.last = next;
      gView.drawnGeneration = gConsole.generation;
    }
  }
  if (gConsole.bells > gView.bellsSeen) gView.out += '\a';
  gView.bellsSeen = gConsole.bells;
  if (!WriteOut(gView.outFile, gView.out) && gView.frameDrawn) gView.dropped = true;
}

// A screen view that dropped what the terminal did not take is drawn whole again as soon as
// the terminal has room, also while the door sleeps.
int DroppedViewFd(short&) {
  return gView.open && gView.kind == ViewKind::kScreen && gView.dropped ? PollFd(gView.outFile)
                                                                        : -1;
}
bool RedrawDroppedView() {
  ScreenFlush();
  return !gView.dropped;
}

void TextFlush() {
  if (!gView.line.empty()) {
    gView.out += Cp437TextToUtf8(gView.line);
    gView.line.clear();
    gView.lineStarted = true;
  }
  WriteOut(gView.kind == ViewKind::kNone ? gView.errFile : gView.outFile, gView.out);
}

void InstallTeletypeHook() {
  switch (gView.kind) {
    case ViewKind::kScreen:
      gConsole.onTeletype = InlineTeletype;
      break;
    case ViewKind::kTranscript:
      gConsole.onTeletype = TextTeletype;
      break;
    case ViewKind::kNone:
      gConsole.onTeletype = gView.errFd >= 0 ? TextTeletype : nullptr;
      break;
  }
  // Without a screen or transcript the view passes on console-only messages alone.
  gConsole.onTeletypeMessagesOnly = gView.kind == ViewKind::kNone;
}

}  // namespace

void ViewOpen(ViewKind kind, int fd, int errFd) {
  CloseViewFiles();
  gView = ViewState{};
  gView.kind = kind;
  gView.fd = kind == ViewKind::kNone ? -1 : fd;
  // Messages meant for the sysop must not reach the caller: with the caller on standard
  // input/output, a standard error that is the same line gets nothing.
  gView.errFd = errFd;
  if (kind == ViewKind::kNone && (SameFile(errFd, fd) || SameFile(errFd, 0))) gView.errFd = -1;
  if (gView.fd >= 0) gView.outFile = OpenShared(gView.fd, O_WRONLY);
  if (gView.errFd >= 0) gView.errFile = OpenShared(gView.errFd, O_WRONLY);
  gView.open = true;
  gView.bellsSeen = gConsole.bells;
  InstallTeletypeHook();
  AddFlushHook(ViewFlush);
  AddOutputPump(DroppedViewFd, RedrawDroppedView);
  AddEndHook(ViewClose);
}

void ViewReset() {
  ViewOpen(ViewKind::kNone, -1, -1);
}

ViewKind CurrentView() {
  return gView.kind;
}

ViewKind ChooseView(bool callerOnStdio) {
  if (callerOnStdio) return ViewKind::kNone;
  return isatty(1) ? ViewKind::kScreen : ViewKind::kTranscript;
}

void ViewDisable() {
  // Without a view there is nothing to stop: standard error was checked against the
  // caller's line at the opening.
  if (gView.kind == ViewKind::kNone) return;
  // The view's descriptor is the caller's line: nothing more goes there, not even what is
  // still waiting; standard error only when it is another, open file.
  bool errUsable = gView.fd >= 0 && fcntl(2, F_GETFD) != -1 && !SameFile(2, gView.fd);
  gView.out.clear();
  gView.line.clear();
  gView.lineStarted = false;
  gView.kind = ViewKind::kNone;
  gView.fd = -1;
  gView.errFd = errUsable ? 2 : -1;
  CloseViewFiles();
  if (gView.errFd >= 0) gView.errFile = OpenShared(gView.errFd, O_WRONLY);
  InstallTeletypeHook();
}

void ViewFlush() {
  if (!gView.open) return;
  if (gView.kind == ViewKind::kScreen) {
    ScreenFlush();
  } else {
    TextFlush();
  }
}

void ViewSysopLine(std::string_view text) {
  ViewFlush();
  std::string line(text);
  line += '\n';
  if (gView.kind == ViewKind::kNone) {
    WriteOut(gView.errFile, line);
    return;
  }
  if (fcntl(2, F_GETFD) == -1) return;
  SharedFd err = OpenShared(2, O_WRONLY);
  WriteOut(err, line);
  CloseShared(err);
}

void ViewClose() {
  if (!gView.open) return;
  ViewFlush();
  if (gView.kind == ViewKind::kScreen) {
    if (gView.frameDrawn) {
      // Plain rendition, a visible cursor, and the prompt below the frame, which stays.
      gView.out += "\x1b[0m\x1b[?25h\x1b[25;1H\r\n";
    } else if (gView.inlineAttr >= 0 && gView.inlineAttr != 0x07) {
      gView.out += "\x1b[0m";
    }
    // After a drop the modes are still put back if the terminal takes them now.
    if (gView.dropped) gView.out.insert(0, 1, '\x18');
    WriteOut(gView.outFile, gView.out);
  } else if (gView.lineStarted) {
    gView.out += '\n';
    WriteOut(gView.kind == ViewKind::kNone ? gView.errFile : gView.outFile, gView.out);
  }
  CloseViewFiles();
  gView.open = false;
  if (gConsole.onTeletype == InlineTeletype || gConsole.onTeletype == TextTeletype) {
    gConsole.onTeletype = nullptr;
  }
}

namespace {
[[maybe_unused]] const bool kResetRegistered = RegisterReset(kResetViews, ViewReset);
}  // namespace

}  // namespace plat
