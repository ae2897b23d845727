// The caller's user record in EXITINFO.BBS and the security level the screening decides.
#pragma once

#include "screening/exitinfo.h"
#include "support/text.h"

// The caller's record, held for the whole run.
extern ExitInfoFile UserRecord;

// exitInfoDir + "EXITINFO.BBS"
String ExitInfoName();
// Read and write of UserRecord; a failure ends the program with the error's number.
void ReadUserRecord();
void WriteUserRecord();

// The screening of the captured number against the record, with its question and decisions.
void CheckUserRecord();
// Sets the restricted level, notes it in the comment and writes the record.
void RestrictAccess();

void ResetUserRecord();
