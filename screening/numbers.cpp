/*
 * Gives the sysop a command that lists the confirmed numbers or removes one, apart from a caller's
 * session. WantsNumbers only looks for the switches; NumbersRun then does the whole job and its
 * result is the exit code. It takes the command line first, because the node's configuration
 * decides which database is opened, and then either forgets one number or prints a table. Results
 * go to standard output and problems to standard error.
 */
#include "screening/numbers.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "door/config.h"
#include "door/door.h"
#include "door/dropfile.h"
#include "screening/config.h"
#include "screening/memory.h"
#include "screening/run.h"
#include "support/fileaccess.h"
#include "support/textfile.h"

namespace {

std::string Upper(std::string_view s) {
  return UpperText(s).str();
}

// The database the node's configuration names; the default one without a configuration.
std::string DatabaseOfNode() {
  const String name = DoorConfigName();
  if (!FileExists(name)) return ScreeningOptionsRecord{}.database;
  TextFile f;
  AssignText(f, name);
  OpenForReadRetry(f);
  const ScreeningConfigRecord config = ReadScreeningLines(f);
  TextClose(f);
  return config.options.database;
}

void Print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
}

// Fills text with blanks up to width and adds one more as the gap between columns: "KEY" at width
// 8 takes 9 characters. Longer text is not cut, so it pushes the rest of its row to the right.
std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text + " ";
}

}  // namespace

bool WantsNumbers(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) continue;
    const std::string a = Upper(argv[i]);
    if (a == "--NUMBERS" || a == "--FORGET") return true;
  }
  return false;
}

int NumbersRun(int argc, char** argv) {
  // ParseCommandLine takes no arguments, so the words have to be handed over here first.
  SetCommandLine(argc, argv);
  InitDoorDefaults();
  SetScreeningSettings();
  ParseCommandLine();
  // The words after the switch, the node's switches set aside.
  bool forget = false;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i] ? argv[i] : "";
    const std::string up = Upper(a);
    if (up == "--NUMBERS" || up == "--FORGET") {
      // When both switches are given, the last one decides.
      forget = up == "--FORGET";
    } else if (!a.empty() && a[0] != '/' && a[0] != '-') {
      words.emplace_back(a);
    }
  }
  // Forgetting needs exactly a name and a number, listing at most a name. A name with a blank has
  // to be quoted: --numbers John Smith gives two words and ends with code 2.
  if ((forget && words.size() != 2) || (!forget && words.size() > 1)) {
    std::fprintf(stderr,
                 "usage: korvane --numbers [NAME] [/N<node>]\n"
                 "       korvane --forget NAME NUMBER [/N<node>]\n");
    return 2;
  }
  const std::string db = DatabaseOfNode();
  // ParseDatabase leaves an empty name for DATABASE=none, so there is nothing to open.
  if (db.empty()) {
    std::fprintf(stderr, "korvane: %s sets DATABASE=none: the door keeps no numbers\n",
                 DoorConfigName().str().c_str());
    return 1;
  }
  if (const std::string why = OpenMemory(db); !why.empty()) {
    std::fprintf(stderr, "korvane: %s: %s\n", db.c_str(), why.c_str());
    return 1;
  }
  if (forget) {
    // A negative answer is a failure of the memory, 0 means nothing matched.
    const int gone = ForgetConfirmedNumber(words[0], words[1]);
    if (gone < 0) {
      std::fprintf(stderr, "korvane: %s: %s\n", db.c_str(), MemoryProblem().c_str());
      return 1;
    }
    if (gone == 0) {
      std::fprintf(stderr, "korvane: %s has no confirmed number %s in %s\n", words[0].c_str(),
                   words[1].c_str(), db.c_str());
      return 1;
    }
    Print("forgot " + words[1] + " of " + words[0] + "\n");
    return 0;
  }
  const std::vector<ConfirmedNumber> rows = ListConfirmedNumbers(words.empty() ? "" : words[0]);
  // An empty list may also come from a failed read, so the problem is checked before a table with
  // no rows is printed.
  if (!MemoryProblem().empty()) {
    std::fprintf(stderr, "korvane: %s: %s\n", db.c_str(), MemoryProblem().c_str());
    return 1;
  }
  Print(Padded("CALLER", 30) + Padded("KEY", 8) + Padded("NUMBER", 16) + Padded("FIRST SEEN", 10) +
        Padded("LAST SEEN", 10) + "NODE\n");
  for (const ConfirmedNumber& c : rows) {
    Print(Padded(c.name, 30) + Padded(c.caller, 8) + Padded(c.number, 16) +
          Padded(c.firstSeen, 10) + Padded(c.lastSeen, 10) + std::to_string(c.node) + "\n");
  }
  Print(std::to_string(rows.size()) + " confirmed number" + (rows.size() == 1 ? "" : "s") + " in " +
        db + "\n");
  std::fflush(stdout);
  return 0;
}
