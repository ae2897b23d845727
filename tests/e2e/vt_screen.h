// A real terminal emulator (libvterm) fed with what a program sends, read back as PC text
// cells: a character and the 16-colour foreground and background a DOS screen would show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace e2e {

// One cell as the sysop's PC screen would hold it.
struct PcCell {
  char32_t ch = U' ';
  std::uint8_t fg = 7;  // 0-15
  std::uint8_t bg = 0;  // 0-15 (a terminal may show bright backgrounds)
  bool blink = false;
  bool operator==(const PcCell&) const = default;
};

// What the emulated terminal is. The caller's is an ANSI-BBS terminal, as the BBS terminal
// programs are: it reads CP437, and ESC[s / ESC[u save and restore the cursor's position (not
// its colours). Its ESC[2J leaves the cursor where it was, as on an xterm, so the door must
// home the cursor itself. The sysop's is an xterm reading UTF-8. A caller's ANSI-BBS terminal
// may read UTF-8 too (kBbsUtf8).
enum class Encoding { kCp437, kUtf8, kBbsUtf8 };

class VtScreen {
 public:
  VtScreen(int rows, int cols, Encoding encoding);
  ~VtScreen();
  VtScreen(const VtScreen&) = delete;
  VtScreen& operator=(const VtScreen&) = delete;

  void Feed(std::string_view bytes);
  // What the terminal sends back: answers to status queries, and the keys typed on it.
  std::string TakeOutput();
  // Types on the terminal's keyboard: a character or a named key (libvterm's VTermKey), with
  // modifiers (VTermModifier); the bytes the terminal sends come back.
  std::string TypeChar(char32_t ch, int modifiers = 0);
  std::string TypeKey(int vtermKey, int modifiers = 0);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // Row and column 1-based; outside the screen gives a blank cell.
  PcCell Cell(int row, int col) const;
  // The row's cells as UTF-8, all columns, blanks included.
  std::string RowText(int row) const;
  // The row without trailing blanks.
  std::string RowTrimmed(int row) const;
  // The first row (1-based) whose text holds utf8, or 0.
  int FindRow(std::string_view utf8) const;
  // Where utf8 stands when the screen is read row after row without breaks, as text that
  // wrapped at the right edge reads: the row and column of its first cell, or {0, 0}.
  std::pair<int, int> FindWrapped(std::string_view utf8) const;
  bool Contains(std::string_view utf8) const { return FindWrapped(utf8).first != 0; }
  // The cell n places after (row, col) in reading order.
  PcCell CellAfter(int row, int col, int n) const;
  int CursorRow() const;  // 1-based
  int CursorCol() const;  // 1-based
  bool CursorVisible() const { return cursorVisible_; }
  int Bells() const { return bells_; }
  // Everything fed so far, as received.
  const std::string& Received() const { return received_; }

  // Maps a libvterm colour to the PC palette; exposed for tests of the mapping.
  static std::uint8_t AnsiIndexToPc(int index);

 private:
  static int OnSetTermProp(int prop, void* val, void* user);
  static int OnBell(void* user);
  // The ANSI-BBS layer over libvterm's xterm: one byte at a time, resumable.
  void FeedBbs(char c);
  void HandleCsi();
  void FlushPass();
  void Write(const std::string& utf8);

  int rows_, cols_;
  Encoding encoding_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  bool cursorVisible_ = true;
  int bells_ = 0;
  std::string received_;
  enum class BbsState { kNormal, kEscape, kCsi } bbsState_ = BbsState::kNormal;
  std::string pass_;                 // CP437 bytes for libvterm as they are
  std::string seq_;                  // an escape sequence not yet complete
  int savedRow_ = 0, savedCol_ = 0;  // 1-based; 0: nothing saved
};

}  // namespace e2e
