#include "platform/reset.h"

#include <algorithm>
#include <vector>

namespace plat {

namespace {

struct Entry {
  int rank;
  void (*reset)();
};

// Made on first use, so that registrations from other files' static initializers find it.
std::vector<Entry>& Registry() {
  static std::vector<Entry> registry;
  return registry;
}

}  // namespace

bool RegisterReset(int rank, void (*reset)()) {
  Registry().push_back(Entry{rank, reset});
  return true;
}

void ResetModules() {
  std::vector<Entry> byRank = Registry();
  std::stable_sort(byRank.begin(), byRank.end(),
                   [](const Entry& a, const Entry& b) { return a.rank < b.rank; });
  for (const Entry& e : byRank) e.reset();
}

}  // namespace plat
