#include "term/display.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "door/door.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "support/fileaccess.h"
#include "support/text.h"
#include "term/input.h"
#include "term/output.h"
#include "term/pipe.h"

namespace {

constexpr std::size_t kBlockSize = 4096;
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kLf = 0x0A;
constexpr int kLinesPerPage = 22;
// The console's share of a long screen is settled 64 KB at a time.
constexpr std::size_t kBlocksPerPiece = 16;

// The last three bytes read. The oldest is the one being processed; the two behind it let a
// pipe code be recognised when it spans two blocks.
struct ByteWindow {
  std::uint8_t oldest = 0, middle = 0, newest = 0;
  // Counts the three characters of a recognised pipe code through; 0 when none is passing.
  int skip = 0;
};

// Reads the file in large pieces and hands it out in the display's blocks: the same blocks, in
// the same order, for one read in sixteen. A read error ends the display where a block read
// would have met it: the block it cuts short is not shown.
constexpr std::size_t kReadSize = 16 * kBlockSize;
class BlockReader {
 public:
  // Left uninitialised: only the pages a read fills are ever touched, so a short screen costs
  // the door no memory for the rest.
  explicit BlockReader(plat::DosFile& file) : file_(file), piece_(new char[kReadSize]) {}
  int Read(char* block, std::size_t& got) {
    got = 0;
    if (at_ == have_ && !ended_) {
      at_ = 0;
      error_ = plat::DosRead(file_, piece_.get(), kReadSize, have_);
      ended_ = error_ != plat::kDosOk || have_ < kReadSize;
    }
    const std::size_t left = have_ - at_;
    if (error_ != plat::kDosOk && left < kBlockSize) return error_;
    got = std::min(left, kBlockSize);
    std::memcpy(block, piece_.get() + at_, got);
    at_ += got;
    return plat::kDosOk;
  }

 private:
  plat::DosFile& file_;
  std::unique_ptr<char[]> piece_;
  std::size_t have_ = 0, at_ = 0;
  int error_ = plat::kDosOk;
  bool ended_ = false;
};

// The first "|" or NUL in block[from, end): where a run of plain bytes stops. Each is looked
// for once and its place kept until the run has passed it.
struct RunStops {
  static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
  std::size_t pipe = kUnknown, nul = kUnknown;
  std::size_t Next(const char* block, std::size_t from, std::size_t end) {
    if (pipe == kUnknown || pipe < from) pipe = Find(block, from, end, '|');
    if (nul == kUnknown || nul < from) nul = Find(block, from, end, '\0');
    return std::min(pipe, nul);
  }
  static std::size_t Find(const char* block, std::size_t from, std::size_t end, char c) {
    const void* at = std::memchr(block + from, c, end - from);
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - block) : end;
  }
};

void SendByte(std::uint8_t b) {
  const char c = static_cast<char>(b);
  OutText(std::string_view(&c, 1));
}

// Shows the More prompt in its own colours and waits; false when the caller wants no more.
bool MorePrompt() {
  const std::uint8_t fore = CurrentForeground();
  const std::uint8_t back = CurrentBackground();
  OutPipe(DoorSettings.MoreText);
  SetColors(fore, back);
  const std::uint8_t key = plat::AsciiUpper(GetKey());
  if (key == kEsc || key == 'N') return false;
  CursorToColumn(1);
  ClearToEol();
  return true;
}

// The console's share of the screen is settled 64 KB at a time (see HoldConsoleText); a pipe
// code, which looks at the console's colours, has it brought up to date first.
struct ConsoleInPieces {
  ConsoleInPieces() { HoldConsoleText(); }
  ~ConsoleInPieces() { ReleaseConsoleText(); }
  void PieceEnd() { SettleConsoleText(); }
  void UpToDate() { FlushConsoleText(); }
  ConsoleInPieces(const ConsoleInPieces&) = delete;
  ConsoleInPieces& operator=(const ConsoleInPieces&) = delete;
};

// Without paging: the same bytes as the window of ShowScreenFile, a run at a time. A byte is
// taken once the two after it have been read; the runs between a "|" and a NUL go out whole.
void ShowUnpaged(plat::DosFile& file) {
  char buf[kBlockSize + 2] = {0, 0};  // the window's two bytes, then the block
  std::size_t skip = 0;               // characters of a recognised pipe code still to pass
  std::size_t blocks = 0;
  BlockReader reader(file);
  ConsoleInPieces console;
  for (;;) {
    std::size_t got = 0;
    if (reader.Read(buf + 2, got) != plat::kDosOk) return;
    if (got == 0) break;
    // The console's share is settled every 64 KB. A caller who has hung up does not stop the
    // screen: the console shows it whole, and the driver drops what the dead line would get.
    if (blocks++ % kBlocksPerPiece == 0) console.PieceEnd();
    // buf[0 .. got-1] now have their two successors; the last two wait for the next block.
    std::size_t i = 0;
    RunStops stops;
    while (i < got) {
      if (skip != 0) {
        const std::size_t n = skip < got - i ? skip : got - i;
        i += n;
        skip -= n;
        continue;
      }
      const std::size_t j = stops.Next(buf, i, got);
      if (j > i) OutText(std::string_view(buf + i, j - i));
      if (j == got) break;
      if (buf[j] == 0) {
        i = j + 1;
        continue;
      }
      console.UpToDate();
      if (TryPipeCode(std::string_view(buf + j, 3))) {
        skip = 3;
        i = j;
      } else {
        OutText(std::string_view(buf + j, 1));
        i = j + 1;
      }
    }
    buf[0] = buf[got];
    buf[1] = buf[got + 1];
  }
  // The two bytes still in the window, less what is left of a pipe code being skipped.
  for (std::size_t k = 0; k < 2; ++k) {
    if (skip != 0) {
      --skip;
    } else if (buf[k] != 0) {
      OutText(std::string_view(buf + k, 1));
    }
  }
}

}  // namespace

void ShowScreenFile(std::string_view name, bool paging) {
  String fileName = name;
  if (fileName.view().find('.') == std::string_view::npos) fileName += ".ANS";

  if (!FileExists(fileName)) {
    OutPipeLnForSysop(String("|03U|11nable to find |15\"") + fileName +
                      "\"|11!  |03P|11lease inform SysOp.");
    return;
  }

  plat::DosFile file;
  // The record-file sharing mode, but read access only: screens installed read-only for the
  // door's user are still shown. Held by another program in a mode that excludes us: the
  // screen is quietly skipped.
  const std::uint8_t readMode = static_cast<std::uint8_t>(gRecordFileMode & 0xF0);
  const int err = plat::DosOpen(fileName, readMode, file);
  // A screen planted as a link or a FIFO cannot be opened either; the sysop is told why.
  if (err != plat::kDosOk && !plat::DosRefusal().empty()) TellRefusal(fileName);
  if (err != plat::kDosOk) return;
  if (!paging) {
    ShowUnpaged(file);
    plat::DosClose(file);
    return;
  }

  ByteWindow w;
  int lines = 1;
  char block[kBlockSize];
  BlockReader reader(file);
  for (;;) {
    std::size_t got = 0;
    if (reader.Read(block, got) != plat::kDosOk) {
      // A read error ends the display where it stands.
      plat::DosClose(file);
      return;
    }
    if (got == 0) break;
    for (std::size_t i = 0; i < got; ++i) {
      w.oldest = w.middle;
      w.middle = w.newest;
      w.newest = static_cast<std::uint8_t>(block[i]);
      const std::uint8_t b = w.oldest;

      if (b == '|') {
        const char code[3] = {static_cast<char>(w.oldest), static_cast<char>(w.middle),
                              static_cast<char>(w.newest)};
        if (TryPipeCode(std::string_view(code, 3))) w.skip = 1;
      }
      if (paging && lines == kLinesPerPage + 1) {
        if (!MorePrompt()) {
          plat::DosClose(file);
          OutNewLine();
          return;
        }
        lines = 1;
      }
      if (b == kLf) ++lines;
      if (w.skip == 0 && b != 0) SendByte(b);
      if (w.skip != 0 && ++w.skip == 4) w.skip = 0;
    }
  }

  // The two bytes still in the window: a pipe code being skipped keeps its remaining
  // characters back (skip 2: both, skip 3: the middle one).
  if (w.skip == 0 && w.middle != 0) SendByte(w.middle);
  if (w.skip != 2 && w.newest != 0) SendByte(w.newest);
  plat::DosClose(file);
}
