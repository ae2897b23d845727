// korvane-watch [-d DIR] [-u USER] <node>: watch a running door's console and use its hot keys.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/watch_client.h"

namespace {

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: korvane-watch [-d DIR] [-u USER] <node>\n"
               "  Shows the console of the door running on <node> and sends your keys to it:\n"
               "  Alt-C chat, Alt-H hang up, Alt-K back to the BBS, Alt-Z status line.\n"
               "  Ctrl-] (or Ctrl-C) detaches; the door goes on.\n"
               "  -d DIR   the directory of the doors' sockets (also $KORVANE_WATCH_DIR)\n"
               "  -u USER  the door of this user (root: needed for doors of other users)\n");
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
  return plat::WatchAttach(static_cast<int>(node), user);
}
