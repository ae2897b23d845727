// korvane-watch [-d DIR] [-u USER] <node>: watch a running door's console and use its hot keys.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/raw_mode.h"
#include "platform/render.h"
#include "platform/watch_client.h"
#include "platform/watch_dir.h"
#include "platform/watch_frame.h"
#include "platform/write_all.h"

namespace {

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: korvane-watch [-d DIR] [-u USER] <node>\n"
               "  Shows the console of the door running on <node> and sends your keys to it:\n"
               "  Alt-C chat, Alt-H hang up, Alt-K back to the BBS, Alt-Z status line.\n"
               "  Ctrl-] (or Ctrl-C) detaches; the door goes on.\n"
               "  -d DIR   the directory of the doors' sockets (also $KORVANE_WATCH_DIR)\n"
               "  -u USER  the door of this user (root: needed for doors of other users)\n"
               "  --help, --version\n");
}

void WriteText(int fd, const std::string& s) {
  plat::WriteAll(fd, s.data(), s.size());
}

// Attaches this terminal to the console of the door on node: draws it live and sends the keys
// typed here to the door's keyboard until Ctrl-] (or Ctrl-C), a signal, or the door's end.
// Returns the exit code.
int Attach(int node, const std::string& user) {
  plat::WatchCandidate door;
  int refusal = 1;
  int fd = plat::ConnectToDoor(node, user, door, refusal);
  if (fd < 0) return refusal;
  plat::WatchSay("attached to the door on node " + std::to_string(node) + " of " +
                 plat::UserLabel(door.doorUser) + " (" + door.path + ")");

  plat::CatchQuitSignals();
  plat::RawMode raw;
  plat::EnterRawMode(raw, 0, plat::RawUse::kWatcherTerminal);
  plat::Frame last{};
  plat::TermState term;
  bool drawn = false;
  bool lastKeyboard = false;
  unsigned lastBells = 0;
  bool showNote = plat::TerminalRows(1) > plat::kScreenRows;
  std::string reason = "detached";
  int code = 0;
  std::string msg;

  while (!plat::WatchQuitRequested()) {
    const unsigned seen = plat::WaitWatch(fd, 0, 1000);
    if (seen & plat::kWatchInterrupted) continue;
    if (seen & plat::kWatchWaitFailed) break;
    if (seen & plat::kWatchDoorReady) {
      if (plat::ReceiveFromDoor(fd, msg) <= 0) {
        reason = "the door on node " + std::to_string(node) + " has ended";
        break;
      }
      plat::WatchRefusal why{};
      if (plat::DecodeWatchRefusal(msg, why)) {
        reason = "the door on node " + std::to_string(node) + " refused to be watched: " +
                 (why == plat::kRefusedFull ? "it has as many watchers as it takes"
                                            : "only its own user and root may watch it");
        code = 1;
        break;
      }
      plat::Frame next;
      bool hasKeyboard = false;
      unsigned bells = 0;
      if (plat::DecodeWatchFrame(msg, next, hasKeyboard, bells)) {
        std::string out;
        if (!drawn) out = "\x1b[H\x1b[2J";
        if (showNote && (!drawn || hasKeyboard != lastKeyboard)) {
          // One line under the 80x25 screen says whether the keys reach the door.
          out += "\x1b[26;1H\x1b[0m\x1b[K";
          const std::string which = "korvane-watch: node " + std::to_string(node) + " of " +
                                    plat::UserLabel(door.doorUser);
          out += hasKeyboard ? which + ", keyboard attached; Ctrl-] detaches"
                             : which + ", watching only (another has the keyboard)";
          // Cursor and rendition are the note's now; the frame below sets its own again
          // (not every terminal knows how to save and restore a cursor with CSI s and u).
          term.curX = term.curY = 0;
          term.attr = -1;
        }
        out += plat::RenderDiff(drawn ? last : plat::Frame{}, next, term);
        if (drawn && bells != lastBells) out += "\a";
        WriteText(1, out);
        last = next;
        drawn = true;
        lastKeyboard = hasKeyboard;
        lastBells = bells;
      }
    }
    if (seen & plat::kWatchKeysGone) break;
    if (seen & plat::kWatchKeysReady) {
      char buf[256];
      long got = plat::ReadKeys(0, buf + 1, sizeof buf - 1);
      if (got <= 0) break;
      std::string keys;
      bool quit = false;
      for (long i = 1; i <= got; ++i) {
        // Ctrl-] and Ctrl-C leave the watcher; Ctrl-C would otherwise be Ctrl-Break and end
        // the door under the caller.
        if (buf[i] == 0x1D || buf[i] == 0x03) {
          quit = true;
          break;
        }
        keys += buf[i];
      }
      if (!keys.empty()) plat::SendKeys(fd, keys);
      if (quit) break;
    }
  }
  plat::CloseWatch(fd);
  plat::LeaveRawMode(raw);
  if (drawn) {
    // The last frame stays; the farewell goes under it (and under the note).
    WriteText(1, "\x1b[0m\x1b[?25h\x1b[" + std::to_string(plat::kScreenRows + (showNote ? 2 : 1)) +
                     ";1H\r\nkorvane-watch: " + reason + "\r\n");
  } else {
    // Nothing was drawn: the terminal is as it was, the message is one line of it.
    WriteText(code ? 2 : 1, "korvane-watch: " + reason + "\n");
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  const char* nodeArg = nullptr;
  std::string user;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      Usage(stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("korvane-watch (KORVANE) %s\n", KORVANE_VERSION);
      return 0;
    }
    if (std::strcmp(argv[i], "-d") == 0 && i + 1 < argc) {
      setenv("KORVANE_WATCH_DIR", argv[++i], 1);
    } else if (std::strcmp(argv[i], "-u") == 0 && i + 1 < argc) {
      user = argv[++i];
    } else if (!nodeArg) {
      nodeArg = argv[i];
    } else {
      Usage(stderr);
      return 2;
    }
  }
  if (!nodeArg) {
    Usage(stderr);
    return 2;
  }
  char* end = nullptr;
  long node = std::strtol(nodeArg, &end, 10);
  if (!end || *end || node < 1 || node > 255) {
    std::fprintf(stderr, "korvane-watch: not a node number: %s\n", nodeArg);
    return 2;
  }
  return Attach(static_cast<int>(node), user);
}
