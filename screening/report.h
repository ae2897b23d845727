// korvane --report: what the door decided over the last days, for the sysop: calls per outcome,
// per node and per day as tables and a bar chart in CP437 blocks, and the callers restricted or
// dropped with their numbers. Read from the door's database, or from its logs where there is none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/time_source.h"

// One call as a source tells it.
struct ReportCall {
  plat::Date date;
  std::string time;     // HH:MM:SS
  std::string node;     // "1"; several when a log is shared by nodes ("1,2"); "?" unknown
  std::string name;     // as the log writes it (upper case)
  std::string number;   // formatted, empty when there was none
  std::string outcome;  // an outcome's name, or "ended" for a run whose end the log lacks
};

// The calls in an activity log's lines, numbers from the callers log's lines. A run starts at
// "Processing Caller ID for" and ends at "Normal Program Termination"; a run the log shows no
// end of (inactivity, time up, a lost carrier, a failure) is "ended".
std::vector<ReportCall> CallsFromLogs(const std::vector<std::string>& activity,
                                      const std::vector<std::string>& callers,
                                      const std::string& node);

struct CallOutcome;
// The calls of the door's database rows, their outcomes named as the report counts them.
std::vector<ReportCall> CallsFromDatabase(const std::vector<CallOutcome>& rows);

// The report of the calls of the days days up to today, in CP437, lines ending in LF; source
// says where the calls were read.
std::string ReportText(const std::vector<ReportCall>& calls, plat::Date today, int days,
                       std::string_view source);

// True when a parameter is --report, in any case.
bool WantsReport(int argc, char** argv);
// The program for --report [--days N]: the nodes' configurations in the current directory
// name the logs. Exit code 0, or 1 for a bad parameter.
int ReportRun(int argc, char** argv);
