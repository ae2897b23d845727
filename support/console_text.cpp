// The text helpers that need the local console.
#include <algorithm>

#include "platform/console.h"
#include "platform/console_write.h"
#include "support/text.h"

String CenterText(std::string_view text) {
  int right = plat::gConsole.winRight - 1;  // the window's right edge as a 0-based column
  int visible = static_cast<int>(StripPipeCodes(text).size());
  int padding = right / 2 - visible / 2 - 1;
  String centred;
  if (padding >= 1) centred = RepeatChar(' ', static_cast<std::uint8_t>(padding));
  centred += text;
  return centred;
}

void ConsoleWritePipe(std::string_view text) {
  // Runs between colour codes go out as console-only messages, so that a door without a
  // screen of its own still shows them on standard error.
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '|') continue;
    if (runStart < i) plat::ConsoleMessage(text.substr(runStart, i - runStart));
    std::int32_t code = TextToLong(text.substr(i + 1, 2));
    plat::TextColor(static_cast<std::uint8_t>(code & 0xFF));
    // A '|' and the two characters after it are never written, even when they hold another '|'.
    runStart = std::max(runStart, std::min(i + 3, text.size()));
  }
  if (runStart < text.size()) plat::ConsoleMessage(text.substr(runStart));
}

void ErrorChime() {
  static constexpr struct {
    unsigned hz, ms;
  } kTones[] = {{1100, 100}, {900, 100}, {800, 50}, {900, 100}, {1100, 100}};
  for (const auto& tone : kTones) plat::Tone(tone.hz, tone.ms);
}
