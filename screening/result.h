// The call's account for the BBS: the outcome, told by the exit code the sysop chose for it,
// by the result file beside the drop file, and by hangup.now where the line is dropped.
#pragma once

#include <string>

#include "screening/capture.h"
#include "screening/outcome.h"

// The capture's class, noted as soon as it is known: the run may end at the next pause.
void NoteCaptureClass(CaptureResult result);
// The screening reached its normal end (its last log line is written).
void NoteScreeningDone();

// What the run came to, from the screening's state and how the framework ended it.
OutcomeKind DecideOutcome();
// The exit code an outcome ends with: the sysop's from EXITCODES, else code as it stands.
int ExitCodeFor(OutcomeKind outcome, int code);

// The result file's text: one NAME=value line each, values a shell reads as they stand.
std::string ResultFileText(OutcomeKind outcome, const std::string& dropHow, int exitCode);

// The program's finish procedure once the screening's configuration is read: decides the
// outcome, leaves hangup.now when the line was dropped and the sysop asks for it, writes the
// result file and answers the exit code.
int FinishCall(int code);

void ResetCallResult();
