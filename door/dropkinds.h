// The drop-file kinds the door reads: one row each, named by line 1 of the configuration file.
// Start-up, the configuration check and korvane --check all go by this table, so a new kind is
// one row here and one reader in dropfile.cpp.
#pragma once

#include <cstdint>

#include "support/text.h"
#include "support/textfile.h"

// The lines of a kind that tell the call's shape, for the sysop's check: the port (or the kind
// of line), the connect rate, the minutes left and the node; 0 where the kind has none.
struct DropLinePlaces {
  int port, rate, time, node;
};

struct DropKind {
  std::uint8_t kind;
  // The file's name: prefix, then the node number when withNode, then suffix.
  const char* prefix;
  bool withNode;
  const char* suffix;
  // An environment variable that names the file by its full path, or null.
  const char* pathVariable;
  DropLinePlaces places;
  // Reads the open file (name: as the door found it) into CallerInfo.
  void (*read)(TextFile& f, const String& name);
};

// The row of a kind; null for a number no row has.
const DropKind* FindDropKind(std::int32_t kind);
// "1, 2, 3, 4 or 5": the kinds there are, for messages.
String DropKindList();
