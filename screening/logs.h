// The activity and callers logs in logDir, shared by every node.
#pragma once

#include <string_view>

#include "platform/time_source.h"
#include "support/text.h"

// "MM-DD-YY" and "HH:MM:SS".
String LogDateText(const plat::Date& date);
String LogTimeText(const plat::TimeOfDay& time);

// One entry each: "> " date " " time " KORVAN  " message, cut to 255 characters. A missing
// log is first created with its header.
void LogActivity(std::string_view message);
void LogCaller(std::string_view message);
