// The user korvane-watch is asked to attach for: through the name services, which also know
// users from a directory service. Apart from watch_dir.cpp so that the static door never links
// them.
#include <errno.h>
#include <pwd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/watch_dir.h"

namespace plat {

bool FindUser(const std::string& text, unsigned& uid) {
  if (text.empty()) return false;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwnam_r(text.c_str(), &pw, buf.data(), buf.size(), &found) == 0 && found) {
    uid = found->pw_uid;
    return true;
  }
  char* end = nullptr;
  errno = 0;
  unsigned long n = std::strtoul(text.c_str(), &end, 10);
  if (errno != 0 || !end || *end || text[0] < '0' || text[0] > '9' || n > 0xFFFFFFFEul)
    return false;
  uid = static_cast<unsigned>(n);
  return true;
}

}  // namespace plat
