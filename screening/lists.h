// The sysop's three lists: VIP callers, bad numbers, bad names and handles.
#pragma once

// Each sets its flag in ScreeningState; a missing list ends the program with its own code.
void IsVipUser();
void IsBadNumber();
void IsBadName();
