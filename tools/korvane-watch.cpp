// korvane-watch <node>: watch a running door's console and use its hot keys.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/watch_client.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(stderr,
                 "usage: korvane-watch <node>\n"
                 "  Shows the console of the door running on <node> and sends your keys to it:\n"
                 "  Alt-C chat, Alt-H hang up, Alt-K back to the BBS, Alt-Z status line.\n"
                 "  Ctrl-] (or Ctrl-C) detaches; the door goes on.\n");
    return 2;
  }
  char* end = nullptr;
  long node = std::strtol(argv[1], &end, 10);
  if (!end || *end || node < 1 || node > 255) {
    std::fprintf(stderr, "korvane-watch: not a node number: %s\n", argv[1]);
    return 2;
  }
  return plat::WatchAttach(static_cast<int>(node));
}
