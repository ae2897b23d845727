// What the sysop sees of the console memory: a screen view on a terminal, a plain transcript
// on a pipe or file, or nothing when the caller is on standard input/output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/render.h"

namespace plat {

enum class ViewKind { kScreen, kTranscript, kNone };

// Chooses and opens the view on descriptor fd (normally 1). For kNone, console-only messages go
// to errFd as plain text (-1: nowhere). Registers the view's flush and end hooks.
void ViewOpen(ViewKind kind, int fd, int errFd);
ViewKind CurrentView();
// No view and no hooks of its own, as at program start (tests).
void ViewReset();
// The view that fits the process: kNone when the caller is on stdio, kScreen when standard
// output is a terminal, kTranscript otherwise.
ViewKind ChooseView(bool callerOnStdio);
// Switches to kNone later, when the caller's line turns out to be the view's terminal.
void ViewDisable();

// Draws what changed since the last flush. Called before every wait and at exit.
void ViewFlush();
// One line for the sysop alone on standard error, after what the view still holds (standard
// error is left out when it is the caller's line): the cause behind a start-up error message.
void ViewSysopLine(std::string_view text);
// Restores the terminal's modes; the last frame stays on it.
void ViewClose();

// The console memory's cells and cursor now, as the renderer compares them.
Frame CaptureFrame();

}  // namespace plat
