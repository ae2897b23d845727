// korvane --check, run as a sysop runs it: the real binary in a node directory, on the sample
// node and on a table of broken nodes, each with the exact lines it reports. The check changes
// no file of the node and sends nothing down the caller's line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "screening_node.h"

namespace {

struct CheckRun {
  // Stays -1 when popen fails or the shell does not exit normally, a value no real exit code can
  // equal.
  int code = -1;
  std::string out;    // the report without its notes (the line a call would get)
  std::string notes;  // the notes, each with its line end
};

// Takes the notes out of run.out into run.notes.
void SplitNotes(CheckRun& run) {
  std::string kept;
  // Walks the output line by line and appends each line, with its line end, to one of the two
  // strings, so the order within each is kept. For "a\nb" the first round takes "a\n" and moves to
  // 2; the second finds no line end, takes the rest and stops at the size.
  for (std::size_t at = 0; at < run.out.size();) {
    const std::size_t end = run.out.find('\n', at);
    const std::string line = run.out.substr(at, end == std::string::npos ? end : end + 1 - at);
    (line.find(": note: ") == std::string::npos ? kept : run.notes) += line;
    at = end == std::string::npos ? run.out.size() : end + 1;
  }
  run.out = kept;
}

// Runs korvane --check with args in dir, with the environment a sysop's shell would give it:
// no drive letters, the watch directory under the node, and a caller's line that would show
// any byte sent down it. env: more NAME=value words, and a program to run the check through.
CheckRun RunCheck(const std::string& dir, const std::string& args, const std::string& env = "") {
  // The order of the words matters. The cd comes first, so relative names and redirections in args
  // resolve inside the node. env stands after the fixed settings, so a later FOSSIL_COM1= replaces
  // the one before it, and directly before the binary, so a program named there is run by env and
  // starts the check in turn. args is left unquoted for the shell to act on words such as
  // 9<KORVA1.CFG. Standard error is joined to the output, so both are compared.
  const std::string command = "cd '" + dir +
                              "' && env -u KORVANE_WATCH_DIR -u DOS_DRIVE_C "
                              "XDG_RUNTIME_DIR='" +
                              dir + "/run' FOSSIL_COM1='" + dir + "/line' " + env + " '" +
                              KORVANE_BINARY + "' --check " + args + " 2>&1";
  FILE* out = popen(command.c_str(), "r");
  CheckRun run;
  if (!out) return run;
  char buf[4096];
  // The pipe is read to its end before pclose; otherwise a long report could fill the pipe and
  // leave the check waiting to write while the test waits for it to exit.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) run.out.append(buf, n);
  // pclose gives a wait status and not the exit code, so the code is taken out only after
  // WIFEXITED holds.
  const int status = pclose(out);
  if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
  SplitNotes(run);
  return run;
}

// Every file under dir with its bytes, so a check that changed or made anything shows.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  // The keys are paths relative to dir, and the map keeps them sorted, so two snapshots compare
  // equal whatever order the directory is walked in. Names and bytes are compared; times and modes
  // are not.
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string rel = std::filesystem::relative(e.path(), dir).string();
    if (e.is_directory()) {
      // Directories are entered with a trailing slash and no bytes, so that an empty directory
      // made by the check shows up too.
      files[rel + "/"] = "";
    } else if (e.is_regular_file()) {
      std::FILE* f = std::fopen(e.path().c_str(), "rb");
      std::string bytes;
      char buf[4096];
      for (std::size_t n; f && (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
      if (f) std::fclose(f);
      files[rel] = bytes;
    }
  }
  return files;
}

// Moves both the access and the modification time of path back by the given number of seconds from
// the current clock. It has to come after the last write to the file, which would set the
// modification time to now again.
void Age(const std::string& path, long seconds) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A node of the test fixture, with the places the check looks at made.
struct Broken {
  const char* name;
  // May be null, as may the next one. Changes made here reach the files through WriteAll; a change
  // to the values made later would have no effect on the files already written.
  std::function<void(ScreeningNode&)> before;  // changes the values before the files are written
  // Runs once the files, the run directory and the caller's line are there, so it can remove,
  // replace or age what WriteAll made.
  std::function<void(ScreeningNode&)> after;   // changes the files afterwards
  // In the order the check reports them and without line ends. The test counts a line holding ":
  // error: " as an error and every other one as a warning, so a note must not be listed here:
  // RunCheck has already moved the notes out of the report.
  std::vector<std::string> lines;              // the report without its last line
  int code;
  // The default lets a row end at its exit code; only the row for local mode gives other
  // arguments.
  std::string args = "/N1";
};

const std::string kOk = "node 1: 0 errors, 0 warnings; a call could run\n";

// 66 letters and "LOG\" make 70 characters. The first 60 are all L, so the cut takes away the
// closing backslash as well, and the expected error shows one put back after the cut name.
std::string Line70() {
  return std::string(66, 'L') + "LOG\\";
}

TEST(Check, TheSampleNodeCouldTakeACallAsItIs) {
  // WriteAll is not called: the files come from the example node in the source tree, and none of
  // the fixture's own values are written.
  ScreeningNode n;  // for its temporary directory
  std::filesystem::copy(std::string(KORVANE_SOURCE_DIR) + "/examples/node", n.node.Path(),
                        std::filesystem::copy_options::recursive);
  // RunCheck points XDG_RUNTIME_DIR at run and FOSSIL_COM1 at line. Both are made before the first
  // snapshot, so they do not count as changes, and since line starts out empty, any byte sent to
  // the caller would show in the second one.
  std::filesystem::create_directories(n.node.File("run"));
  n.node.WriteBytes("line", "");
  const auto before = Snapshot(n.node.Path());
  const CheckRun run = RunCheck(n.node.Path(), "/N1");
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, kOk);
  EXPECT_EQ(Snapshot(n.node.Path()), before) << "the check changed the node";
}

// The check says which line a call would get and why: the sysop's setting, or what the drop
// file names and what its descriptor is here.
TEST(Check, TheCallersLineIsSaid) {
  // Each row pairs a source for the caller's line with the words the report must hold. The first
  // uses the node's own FOSSIL_COM1; the others blank it, so the descriptor named in the drop file
  // decides. Descriptor 9 is left closed in one row and opened by the shell on a regular file in
  // two, and in both states the check declines it as a caller's line. The row with ",utf8" gives
  // options but no line before the comma, which counts as no line at all.
  const struct {
    const char* label;
    const char* kind;
    const char* env;   // more of the environment (FOSSIL_COM1= unsets the node's line)
    const char* args;  // with the shell's redirections of descriptors
    std::string lineKind, handle, charset;
    const char* notes;     // what the notes hold, "" for none
    const char* warnings;  // what the report holds besides, "" for nothing
  } cases[] = {
      {"DOOR.SYS on FOSSIL_COM1", "3", "", "/N1", "2", "5", "IBM437",
       "DOOR.SYS:1: note: the caller's line: ", ""},
      {"DOOR32.SYS, a socket the check does not have", "4", "FOSSIL_COM1=", "/N1", "2", "9",
       "IBM437", "",
       "DOOR32.SYS:1: warning: COM1 (FOSSIL_COM1 not set): DOOR32.SYS kind "
       "2, descriptor 9, \"Test BBS 1.0\"; descriptor 9 (line 2 of DOOR32.SYS) is not open, not "
       "a caller's line"},
      {"DOOR32.SYS, a descriptor that is a file", "4", "FOSSIL_COM1=", "/N1 9<KORVA1.CFG", "2", "9",
       "IBM437", "", "descriptor 9 (line 2 of DOOR32.SYS) is a regular file, not a caller's"},
      {"DOOR32.SYS, options alone make no file a line", "4", "FOSSIL_COM1=,utf8",
       "/N1 9<>"
       "socket-stands-in",
       "2", "9", "IBM437", "", "is a regular file"},
      {"BBSDEV.DRP, a character set it does not know", "5", "FOSSIL_COM1=", "/N1", "", "5",
       "KOI8-R", "", "BBSDEV.DRP:12: warning: the character set \"KOI8-R\" is not known"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScreeningNode n;
    n.config.dropFileType = c.kind;
    n.drop.lineKind = c.lineKind;
    n.drop.lineHandle = c.handle;
    n.drop.charset = c.charset;
    n.WriteAll();
    // Both drop files are written for every row, and the kind in the configuration decides which
    // one the check reads.
    n.node.WriteLines("DOOR32.SYS", Door32Lines(n.drop));
    n.node.WriteLines("BBSDEV.DRP", BbsdevLines(n.drop));
    // An ordinary empty file, which the row with 9<> has the shell open for reading and writing as
    // descriptor 9.
    n.node.WriteBytes("socket-stands-in", "");
    std::filesystem::create_directories(n.node.File("run"));
    n.node.WriteBytes("line", "");
    const CheckRun run = RunCheck(n.node.Path(), c.args, c.env);
    // Only rows with text here are checked; an empty string would be found in any report and prove
    // nothing.
    if (*c.notes) {
      EXPECT_NE(run.notes.find(c.notes), std::string::npos) << run.notes;
    }
    if (*c.warnings) {
      EXPECT_NE(run.out.find(c.warnings), std::string::npos) << run.out;
      // Whatever the warning is about, the report must also tell the sysop that the descriptor
      // seen now is not the one a real call will get.
      EXPECT_NE(run.out.find("the BBS hands each call its own"), std::string::npos) << run.out;
    }
  }
}

TEST(Check, BrokenNodesAreReportedLineByLine) {
  // Each row breaks a complete node in one way and lists the whole report it must produce, so an
  // extra line fails as surely as a missing one. Warnings alone leave the exit code at 0, and one
  // error makes it 1. The codes named inside the messages are those a call would end with, not
  // those of the check: the row without a configuration speaks of exit code 1, the one with three
  // lines of exit code 2, and both expect 1 here.
  const std::vector<Broken> cases = {
      {"complete", nullptr, nullptr, {}, 0},
      {"no configuration",
       nullptr,
       [](ScreeningNode& n) { std::filesystem::remove(n.node.File("KORVA1.CFG")); },
       {"KORVA1.CFG: error: not there (KORVA1.CFG): a call ends with exit code 1"},
       1},
      {"three lines",
       nullptr,
       [](ScreeningNode& n) {
         // Three lines is one short of the four the door needs, so this row sits right at the
         // limit.
         n.node.WriteLines("KORVA1.CFG", {"3", ".\\", "Sam"});
       },
       {"KORVA1.CFG: error: has 3 line(s); the door needs at least four: a call ends with exit "
        "code 2"},
       1},
      {"drop-file kind with a blank",
       [](ScreeningNode& n) { n.config.dropFileType = "3 "; },
       nullptr,
       {"KORVA1.CFG:1: error: the drop-file kind \"3 \" is not 1, 2, 3, 4 or 5: a call ends with "
        "exit code 2"},
       1},
      {"no drop file",
       nullptr,
       [](ScreeningNode& n) { std::filesystem::remove(n.node.File("DOOR.SYS")); },
       {".\\DOOR.SYS: warning: not there now (DOOR.SYS); the BBS writes it for each call, and a "
        "call without it ends with exit code 4"},
       0},
      {"local mode needs no drop file",
       nullptr,
       [](ScreeningNode& n) { std::filesystem::remove(n.node.File("DOOR.SYS")); },
       {},
       0,
       "/L /N1"},
      {"port 0",
       [](ScreeningNode& n) { n.drop.comPort = "0"; },
       nullptr,
       {".\\DOOR.SYS:1: warning: gives port 0: the door takes the call as a local one, and the "
        "caller sees nothing"},
       0},
      {"rate with a blank",
       [](ScreeningNode& n) { n.drop.connectRate = "2400 "; },
       nullptr,
       {".\\DOOR.SYS:2: warning: gives a connect rate of 0: the door takes the call as a local "
        "one, and the caller sees nothing"},
       0},
      {"no minutes left",
       [](ScreeningNode& n) { n.drop.timeLeft = "0"; },
       nullptr,
       {".\\DOOR.SYS:19: warning: gives 0 minutes left: the door ends the call at its first wait "
        "with \"time's up\" and exit code 0"},
       0},
      {"another node in DOOR.SYS",
       [](ScreeningNode& n) { n.drop.nodeNumber = "2"; },
       nullptr,
       {".\\DOOR.SYS:4: warning: names node 2: the door reads lines 5 to 14 from KORVA2.CFG, not "
        "from KORVA1.CFG",
        "KORVA2.CFG: error: not there (KORVA2.CFG): a call ends with exit code 4"},
       1},
      {"DOOR32.SYS naming a local line and another node",
       [](ScreeningNode& n) {
         // Kind 4 makes the check read DOOR32.SYS, which this row writes itself in its second
         // function. A line kind of 0 would name a local call, but RunCheck sets FOSSIL_COM1, so
         // no warning about a local call is expected, only the two about node 2.
         n.config.dropFileType = "4";
         n.drop.lineKind = "0";
         n.drop.nodeNumber = "2";
       },
       [](ScreeningNode& n) { n.node.WriteLines("DOOR32.SYS", Door32Lines(n.drop)); },
       // FOSSIL_COM1 names the line: the call is no local one.
       {".\\DOOR32.SYS:11: warning: names node 2: the door reads lines 5 to 14 from KORVA2.CFG, "
        "not from KORVA1.CFG",
        "KORVA2.CFG: error: not there (KORVA2.CFG): a call ends with exit code 4"},
       1},
      {"DOOR32.SYS without minutes",
       [](ScreeningNode& n) {
         n.config.dropFileType = "4";
         n.drop.timeLeft = "0";
       },
       [](ScreeningNode& n) { n.node.WriteLines("DOOR32.SYS", Door32Lines(n.drop)); },
       {".\\DOOR32.SYS:9: warning: gives 0 minutes left: the door ends the call at its first "
        "wait with \"time's up\" and exit code 0"},
       0},
      {"drive letter without its directory",
       [](ScreeningNode& n) { n.config.dropFilePath = "C:\\BBS\\NODE1"; },
       nullptr,
       {"KORVA1.CFG:2: warning: drive C: stands for / because DOS_DRIVE_C is not set: "
        "\"C:\\BBS\\NODE1\" is /BBS/NODE1",
        "C:\\BBS\\NODE1\\DOOR.SYS: warning: not there now (/BBS/NODE1/DOOR.SYS); the BBS writes "
        "it for each call, and a call without it ends with exit code 4"},
       0},
      {"no capture file line",
       [](ScreeningNode& n) { n.lines.captureFile = ""; },
       nullptr,
       {"KORVA1.CFG:5: warning: is empty: the door finds no capture file, and the door lets each "
        "caller in unscreened with exit code 0"},
       0},
      {"no capture",
       nullptr,
       [](ScreeningNode& n) { std::filesystem::remove(n.node.File("CID/CALLERID.TXT")); },
       {"CID\\CALLERID.TXT: warning: not there now (CID/CALLERID.TXT): until the modem side "
        "writes it, the door lets each caller in unscreened with exit code 0"},
       0},
      {"capture three days old",
       nullptr,
       [](ScreeningNode& n) { Age(n.node.File("CID/CALLERID.TXT"), 3 * 86400 + 3600); },
       {"CID\\CALLERID.TXT: warning: was last written 3 days ago: a call is screened against the "
        "number it still holds, unless the modem side writes it for the call"},
       0},
      {"capture of another form",
       nullptr,
       [](ScreeningNode& n) { n.node.WriteLines("CID/CALLERID.TXT", {"NMBR 5551234"}); },
       {"CID\\CALLERID.TXT:1: warning: has fewer than three \"=\": the door finds no number in "
        "it, so a call ends as one without caller ID and its line is dropped"},
       0},
      {"selector with a blank",
       [](ScreeningNode& n) { n.lines.phoneSelector = "VOICE "; },
       nullptr,
       {"KORVA1.CFG:9: warning: \"VOICE \" is neither VOICE nor DATA: no stored number is "
        "compared, so every caller with a number is asked, and a Yes changes nothing"},
       0},
      {"template without digit places",
       [](ScreeningNode& n) { n.lines.numberTemplate = "---"; },
       nullptr,
       {"KORVA1.CFG:10: warning: the template \"---\" has no digit places: numbers keep the "
        "layout of the capture and the lists"},
       0},
      {"template of sixteen",
       [](ScreeningNode& n) { n.lines.numberTemplate = "999-999-99999999"; },
       nullptr,
       {"KORVA1.CFG:10: warning: the template is 16 characters; only its first 15 count: "
        "\"999-999-9999999\""},
       0},
      {"area code over a seven-place template",
       [](ScreeningNode& n) { n.lines.numberTemplate = "999-9999"; },
       nullptr,
       {"KORVA1.CFG:11: warning: the area code \"222\" covers digits of a caller's number in the "
        "7-place template \"999-9999\": a capture of 5551234 is laid out as 222-1234"},
       0},
      {"restricted level with a blank",
       [](ScreeningNode& n) { n.lines.restrictedLevel = "5 "; },
       nullptr,
       {"KORVA1.CFG:12: warning: the restricted level \"5 \" does not read as a number: callers "
        "who fail the screening get level 0"},
       0},
      {"restricted level beyond a word",
       [](ScreeningNode& n) { n.lines.restrictedLevel = "70000"; },
       nullptr,
       {"KORVA1.CFG:12: warning: the restricted level 70000 is beyond 0 to 65535: callers who "
        "fail the screening get level 4464"},
       0},
      {"option lines after line 14",
       [](ScreeningNode& n) {
         n.lines.options = {"; the door's own settings", "NOSUCH=1", "junk"};
       },
       nullptr,
       {"KORVA1.CFG:16: warning: unknown setting \"NOSUCH\"; the line is ignored",
        "KORVA1.CFG:17: warning: \"junk\" is no NAME=value setting; the line is ignored"},
       0},
      {"restricted level 0 is a number",
       [](ScreeningNode& n) { n.lines.restrictedLevel = "0"; },
       nullptr,
       {},
       0},
      {"no log directory",
       nullptr,
       [](ScreeningNode& n) { std::filesystem::remove_all(n.node.File("LOGS")); },
       {"KORVA1.CFG:7: error: the log directory LOGS\\ is not there (LOGS): every call ends with "
        "exit code 3"},
       1},
      {"log directory of exactly 60",
       [](ScreeningNode& n) { n.lines.logDir = std::string(60, 'L'); },
       [](ScreeningNode& n) {
         // 60 characters is the longest name taken whole. With the directory made under exactly
         // that name the report stays empty; the next row goes past the limit and gets both the
         // warning and the error.
         std::filesystem::create_directories(n.node.File(std::string(60, 'L')));
       },
       {},
       0},
      {"log directory cut at 60",
       [](ScreeningNode& n) { n.lines.logDir = Line70(); },
       nullptr,
       {"KORVA1.CFG:7: warning: is 70 characters; the door takes only the first 60 as the log "
        "directory: \"" +
            Line70().substr(0, 60) + "\"",
        "KORVA1.CFG:7: error: the log directory " + Line70().substr(0, 60) + "\\ is not there (" +
            Line70().substr(0, 60) + "): every call ends with exit code 3"},
       1},
      {"no record directory",
       nullptr,
       [](ScreeningNode& n) { std::filesystem::remove_all(n.node.File("BBS")); },
       {"KORVA1.CFG:8: error: the record's directory BBS\\ is not there (BBS): a call with a "
        "number ends with exit code 3"},
       1},
      {"no record",
       nullptr,
       [](ScreeningNode& n) { std::filesystem::remove(n.node.File("BBS/EXITINFO.BBS")); },
       {"BBS\\EXITINFO.BBS: warning: not there now (BBS/EXITINFO.BBS); the BBS writes it for "
        "each call, and a call without it ends with exit code 2"},
       0},
      {"short record",
       nullptr,
       [](ScreeningNode& n) { n.WriteRecord(std::string(100, 'x')); },
       {"BBS\\EXITINFO.BBS: error: is shorter than a record of 2363 bytes: a call with a number "
        "ends with exit code 100"},
       1},
      {"no lists",
       nullptr,
       [](ScreeningNode& n) {
         // All three lists go at once, which shows that the check carries on past the first
         // missing one, although a real call would already end there.
         for (const char* l : {"VIPUSER.LST", "NUMBERS.BAD", "BADNAMES.LST"})
           std::filesystem::remove(n.node.File(l));
       },
       {"VIPUSER.LST: error: not there (VIPUSER.LST): a call with a number ends at the VIP "
        "lookup, and the door lets the caller in unscreened with exit code 0",
        "NUMBERS.BAD: error: not there (NUMBERS.BAD): a call of a caller who is no VIP ends with "
        "exit code 2",
        "BADNAMES.LST: error: not there (BADNAMES.LST): a call of a caller who is no VIP and "
        "whose number is not bad ends with exit code 1"},
       1},
      {"bad numbers that can and cannot match",
       [](ScreeningNode& n) {
         // The first three entries come out as 222-555-0666 and so can match: the area code covers
         // the 333 of the second and the padded blank of the third. The others do not. "555-0666"
         // is padded to "00555-0666" and keeps its own dash beside the template's. "5550666 " is
         // padded to "005550666 ", so the area code covers its first 5 and the blank takes the
         // last place. "(222)5550666" is already 12 characters, and only "(22" is covered.
         n.badNumbers = {"5550666",  "3335550666", " 5550666",
                         "555-0666", "5550666 ",   "(222)5550666"};
       },
       nullptr,
       {"NUMBERS.BAD:4: warning: \"555-0666\" can never match: the door lays it out as "
        "\"222-55--0666\", as no captured number is: entries are plain digits",
        "NUMBERS.BAD:5: warning: \"5550666 \" can never match: the door lays it out as "
        "\"222-550-666 \", as no captured number is: entries are plain digits",
        "NUMBERS.BAD:6: warning: \"(222)5550666\" can never match: the door lays it out as "
        "\"222-2)5-550666\", as no captured number is: entries are plain digits"},
       0},
      {"a number longer than the template takes",
       [](ScreeningNode& n) {
         // With seven places and no area code nothing is overwritten, so the ten digits keep their
         // 333 and become "333-5550666". "5550666" becomes "555-0666", which a capture can
         // produce, and is not reported.
         n.lines.numberTemplate = "999-9999";
         n.lines.areaCode = "";
         n.badNumbers = {"5550666", "3335550666"};
       },
       nullptr,
       {"NUMBERS.BAD:2: warning: \"3335550666\" can never match: the door lays it out as "
        "\"333-5550666\", as no captured number is (a capture keeps only its last seven digits)"},
       0},
      {"names that never match",
       [](ScreeningNode& n) {
         // Names are compared as written, blanks included. The 36 letters are one more than a
         // record's name can hold, and "Some Vip" is the ordinary entry that must stay unreported.
         n.vip = {"John Doe ", " Jane", std::string(36, 'V'), "Some Vip"};
         // An empty entry is the opposite case: it is warned of because it matches too much,
         // namely every caller without a handle.
         n.badNames = {"Bad Guy", ""};
       },
       nullptr,
       {"VIPUSER.LST:1: warning: \"John Doe \" ends with a blank: it matches only a record name "
        "with that blank",
        "VIPUSER.LST:2: warning: \" Jane\" begins with a blank: it matches only a record name with "
        "that blank",
        "VIPUSER.LST:3: warning: \"" + std::string(36, 'V') +
            "\" is 36 characters; a record's name holds 35, so it never matches",
        "BADNAMES.LST:2: warning: is empty: it matches every caller whose record has no handle"},
       0},
      {"no screens",
       nullptr,
       [](ScreeningNode& n) {
         std::filesystem::remove(n.node.File("NOCID.ANS"));
         std::filesystem::remove(n.node.File("CIDNOTOK.ANS"));
       },
       {"NOCID.ANS: warning: not there (NOCID.ANS): the caller is shown \"Unable to find\" in its "
        "place, and the door goes on",
        "CIDNOTOK.ANS: warning: not there (CIDNOTOK.ANS): the caller is shown \"Unable to find\" "
        "in its place, and the door goes on"},
       0},
  };
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.name);
    ScreeningNode n;
    if (c.before) c.before(n);
    n.WriteAll();
    // Made before the row's second function runs, so that function finds the node complete.
    std::filesystem::create_directories(n.node.File("run"));
    n.node.WriteBytes("line", "");
    if (c.after) c.after(n);
    // Taken after both of the row's changes, so only what the check itself does can make the two
    // snapshots differ.
    const auto before = Snapshot(n.node.Path());
    const CheckRun run = RunCheck(n.node.Path(), c.args);
    std::string expected;
    int errors = 0;
    for (const std::string& l : c.lines) {
      expected += l + "\n";
      // The comparison adds 1 for an error line and 0 for any other. The row naming another node
      // in DOOR.SYS has one of each, which gives "1 error, 1 warning".
      errors += l.find(": error: ") != std::string::npos;
    }
    const int warnings = static_cast<int>(c.lines.size()) - errors;
    auto count = [](int k, const char* what) {
      return std::to_string(k) + " " + what + (k == 1 ? "" : "s");
    };
    // The summary says node 1 even where the drop file names node 2, because the number comes from
    // /N1 in the arguments. A single error is enough to change its closing words.
    expected += "node 1: " + count(errors, "error") + ", " + count(warnings, "warning") +
                (errors ? "; a call would not run as meant\n" : "; a call could run\n");
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(Snapshot(n.node.Path()), before) << "the check changed the node";
  }
}

// A list another node holds for good, and a watch directory others can enter: a call would
// run, but not as meant.
TEST(Check, AHeldListAndAnOpenWatchDirectoryAreWarnedOf) {
  ScreeningNode n;
  n.WriteAll();
  std::filesystem::create_directories(n.node.File("run"));
  std::filesystem::create_directories(n.node.File("open"));
  // The mode is set explicitly because the one given at creation depends on the umask, and the
  // expected warning quotes 0755.
  chmod(n.node.File("open").c_str(), 0755);
  n.node.WriteBytes("line", "");
  int fds[2];
  // The pipe tells the parent when the lock is held. Without it the check could run before the
  // child has reached flock, and find the list free.
  ASSERT_EQ(pipe(fds), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    // The name is relative, so the child has to be running in the node's directory.
    int fd = open("VIPUSER.LST", O_RDWR);
    // _exit ends the child at once, without running the exit handlers or flushing the output
    // buffers it copied from the test program at the fork.
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    char c = 'R';
    if (write(fds[1], &c, 1) != 1) _exit(1);
    // Keeps the child, and with it the open descriptor and its lock, alive until it is killed.
    pause();
    _exit(0);
  }
  char ready = 0;
  ASSERT_EQ(read(fds[0], &ready, 1), 1);
  const CheckRun run =
      RunCheck(n.node.Path(), "/N1", "KORVANE_WATCH_DIR='" + n.node.File("open") + "'");
  // The holder is killed only after the check has finished, since its end releases the lock;
  // waitpid then reaps it.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out,
            "VIPUSER.LST: warning: is held by another program now: a call waits about 5 s for it, "
            "then ends with \"Error accessing file!\" and exit code 0\n" +
                n.node.File("open") + ": warning: " + n.node.File("open") +
                " is open to other users (mode 0755, not 0700): the door runs without its "
                "console for korvane-watch\n"
                "node 1: 0 errors, 2 warnings; a call could run\n");
}

// The check as the BBS's user, who may read the node but write nothing in it: every write a
// call would make fails, and the check says which.
TEST(Check, WhatTheDoorsUserCannotWriteIsAnError) {
  // Switching to another user id needs root, and for root itself the file modes below would not
  // stand in the way of a write.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the check as another user";
  ScreeningNode n;
  n.WriteAll();
  std::filesystem::create_directories(n.node.File("run"));
  // Everyone may read the files and enter the directories, but only the owner may write. The check
  // then gets as far as each place a call would write to, and fails there and not earlier.
  for (const auto& e : std::filesystem::recursive_directory_iterator(n.node.Path()))
    chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
  // The iterator gives what is inside the directory but not the directory itself, so the node's
  // top directory needs its own chmod.
  chmod(n.node.Path().c_str(), 0755);
  // An id that is unlikely to own anything here, varied by the process number: process 123456
  // gives 3800000000 - 23456 = 3799976544. The literal is unsigned because the value does not fit
  // a signed 32-bit integer.
  const std::string user = std::to_string(3800000000u - static_cast<unsigned>(getpid() % 100000));
  // setpriv takes the place of a program in RunCheck's env argument, so env starts it and it
  // starts the check. Clearing the supplementary groups leaves the check with none of root's group
  // rights.
  const CheckRun run =
      RunCheck(n.node.Path(), "/N1",
               "/usr/bin/setpriv --reuid=" + user + " --regid=" + user + " --clear-groups");
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out,
            "BBS\\EXITINFO.BBS: error: cannot be opened to read and write (DOS error 5): a call "
            "with a number ends with exit code 5\n"
            "KORVA1.CFG:8: error: the door's user cannot make files in the record's directory "
            "BBS\\ (BBS), as the rewrite of the record does: a Yes or a No ends the call with a "
            "run-time error\n"
            "KORVA1.CFG:7: error: the door's user cannot make the logs in the log directory "
            "LOGS\\ (LOGS): a call ends with a run-time error\n" +
                n.node.File("run/korvane") + ": warning: cannot be made, as " +
                n.node.File("run/") +
                " is not there or not writable: the door runs without its console for "
                "korvane-watch\n"
                "node 1: 3 errors, 1 warning; a call would not run as meant\n");
}

// A list entry is the caller's or the sysop's text, not the terminal's: control bytes reach the
// sysop as glyphs, CP437 as its characters.
TEST(Check, ListEntriesReachTheTerminalAsGlyphs) {
  ScreeningNode n;
  // Both names end with a blank on purpose: that draws the warning which quotes the entry, and so
  // brings its bytes into the report.
  n.vip = {"Evil\x1B[2J ", "J\x81rgen "};
  n.WriteAll();
  std::filesystem::create_directories(n.node.File("run"));
  const CheckRun run = RunCheck(n.node.Path(), "/N1");
  // Looks through the whole report and not just the quoted name, as a single raw escape byte would
  // be acted on by the terminal.
  EXPECT_EQ(run.out.find('\x1B'), std::string::npos) << run.out;
  // Byte 1B is a left arrow in CP437, and E2 86 90 is that arrow in UTF-8. The "[2J" after it
  // stays as plain text.
  EXPECT_NE(run.out.find("\"Evil\xE2\x86\x90[2J \" ends with a blank"), std::string::npos)
      << run.out;
  // Byte 81 is a u with two dots in CP437, written C3 BC in UTF-8.
  EXPECT_NE(run.out.find("\"J\xC3\xBCrgen \" ends with a blank"), std::string::npos) << run.out;
}

}  // namespace
