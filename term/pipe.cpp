#include "term/pipe.h"

#include <algorithm>

#include "platform/console.h"
#include "platform/cp437.h"
#include "support/text.h"
#include "term/output.h"

bool TryPipeCode(std::string_view window) {
  if (window.size() < 3 || window[0] != '|') return false;
  const char c1 = plat::AsciiUpper(window[1]);
  const char c2 = window[2];
  if (c2 < '0' || c2 > '9') return false;
  const auto digit = static_cast<std::uint8_t>(c2 - '0');
  switch (c1) {
    case '0':
      SetForeground(digit);
      return true;
    case '1':
      if (digit <= 5) {
        SetForeground(static_cast<std::uint8_t>(10 + digit));
      } else {
        SetBackground(static_cast<std::uint8_t>(digit - 6));
      }
      return true;
    case '2':
      if (digit > 3) return false;
      SetBackground(static_cast<std::uint8_t>(4 + digit));
      return true;
    case 'B':
      if (digit > 7) return false;
      SetBackground(digit);
      return true;
    default:
      return false;
  }
}

// A code's three characters are skipped; every other character goes out in its place between
// the colour changes. A run without a bar goes out in one piece: only a bar can start a code.
void OutPipe(std::string_view text) {
  int skip = 0;
  std::size_t j = 0;
  while (j < text.size()) {
    if (skip == 0 && text[j] != '|') {
      const std::size_t end = std::min(text.find('|', j), text.size());
      OutText(text.substr(j, end - j));
      j = end;
      continue;
    }
    if (TryPipeCode(text.substr(j, 3))) skip = 1;
    if (skip == 0) {
      OutText(text.substr(j, 1));
    } else if (++skip == 4) {
      skip = 0;
    }
    ++j;
  }
}

// The line end shares the text's 255 characters and is cut with it.
void OutPipeLn(std::string_view text) {
  OutPipe(String(text) + "\r\n");
}

void OutPipeLnForSysop(std::string_view text) {
  plat::SysopMessage forSysop;
  OutPipeLn(text);
}
