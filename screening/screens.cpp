/*
 * Draws two screens for the caller from the shared ScreeningState, which is only read here, so its
 * fields must be filled beforehand. Each row is built as one String with embedded pipe colour
 * codes, then placed at a fixed position. The splash ends after a delay, the user information
 * after a key.
 */
#include "screening/screens.h"

#include "door/door.h"
#include "platform/waits.h"
#include "screening/state.h"
#include "term/output.h"
#include "term/pipe.h"
#include "term/prompts.h"

namespace {

// CP437 box-drawing bytes; lone chars have no terminator, so they are joined as one-byte
// string_views.
constexpr char kTopLeft = '\xDA', kTopRight = '\xBF', kBottomLeft = '\xC0', kBottomRight = '\xD9',
               kVertical = '\xB3', kHorizontal = '\xC4', kSquare = '\xFE';

String Line(std::uint8_t width) {
  return RepeatChar(kHorizontal, width);
}
String Blanks(std::uint8_t width) {
  return RepeatChar(' ', width);
}

void DrawAt(std::uint8_t column, std::uint8_t row, std::string_view text) {
  MoveTo(column, row);
  OutPipe(text);
}

// An empty row of the splash box.
String SplashBlankRow() {
  // Border, 46 blanks, one more blank and border fill 49 columns, 16 to 64, like the frame; colour
  // codes take none.
  return String("|07") + std::string_view(&kVertical, 1) + Blanks(46) + "|15 " +
         std::string_view(&kVertical, 1);
}

}  // namespace

void ShowSplash() {
  const std::string_view bar(&kVertical, 1);
  const std::uint8_t left = 16;
  ClearScreen();
  DrawAt(left, 2,
         String("|07") + std::string_view(&kTopLeft, 1) + "|15" + Line(47) +
             std::string_view(&kTopRight, 1));
  String title = "KORVANE v1.0.1";
  // Pads the title to 34 columns: its 14 characters get 20 blanks. It must not exceed 34, or the
  // unsigned difference wraps.
  title += Blanks(static_cast<std::uint8_t>(34 - title.size()));
  DrawAt(left, 3,
         String("|07") + bar + Blanks(5) + "|13" + std::string_view(&kSquare, 1) + "|11" + title +
             "|13" + std::string_view(&kSquare, 1) + Blanks(5) + "|15 " + bar);
  for (std::uint8_t row = 4; row <= 7; ++row) DrawAt(left, row, SplashBlankRow());
  DrawAt(left, 8, String("|07") + bar + Line(47) + "|15" + bar);
  DrawAt(left, 9, SplashBlankRow());
  DrawAt(left, 10,
         String("|07") + bar + "    |10 Caller ID Number:                        |15 " + bar);
  DrawAt(left, 11, SplashBlankRow());
  DrawAt(left, 12,
         String("|07") + std::string_view(&kBottomLeft, 1) + Line(47) + "|15" +
             std::string_view(&kBottomRight, 1));
  // Drawn after the box, whose row 10 would otherwise blank it; columns 40 to 63 leave 24
  // characters before the border.
  DrawAt(40, 10, String("|15") + ScreeningState.capturedNumber);
  DrawAt(21, 15, "|03L|11ogging |03C|11all |03I|11nformation.. |03P|11lease |03W|11ait");
  plat::Delay(2000);
}

void ShowUserInfo() {
  const ScreeningStateRecord& st = ScreeningState;
  const std::string_view bar(&kVertical, 1);
  ClearScreen();
  DrawAt(26, 3,
         String("|07") + std::string_view(&kTopLeft, 1) + "|15" + Line(25) +
             std::string_view(&kTopRight, 1));
  DrawAt(26, 4, String("|07") + bar + " |10User Information Screen |15" + bar);
  DrawAt(26, 5,
         String("|07") + std::string_view(&kBottomLeft, 1) + Line(25) + "|15" +
             std::string_view(&kBottomRight, 1));
  SetBackground(0);
  // Each label is 22 columns wide, so values line up at column 45 and a 35-character name ends at
  // column 79.
  DrawAt(23, 7, String("|03R|11eal |03N|11ame............ |15") + st.recordName);
  DrawAt(23, 8, String("|03H|11andle (Alias)....... |15") + st.handle);
  DrawAt(23, 9, String("|03V|11oice |03P|11hone |03N|11umber... |15") + st.voicePhone);
  DrawAt(23, 10, String("|03D|11ata |03P|11hone |03N|11umber.... |15") + st.dataPhone);
  DrawAt(23, 11, String("|03C|11alling |03F|11rom......... |15") + st.location);
  DrawAt(23, 12, String("|03S|11ecurity |03L|11evel....... |15") + LongToText(st.recordLevel));
  DrawAt(23, 13, String("|03N|11umber |03O|11f |03C|11alls...... |15") + LongToText(st.callCount));
  DrawAt(23, 14, String("|03A|11ccess |03S|11tatus........ |15") + st.accessStatus);
  plat::Delay(1000);
  // Purged after the delay, so that keys typed meanwhile by a remote caller do not answer the
  // pause.
  PurgeInputUnlessLocal();
  PauseScreen();
}

void PauseScreen() {
  OutNewLine();
  OutNewLine();
  OutNewLine();
  CursorToColumn(31);
  PressAnyKey();
}
