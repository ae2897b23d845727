#include "tools/capture/mgetty_args.h"

namespace capture {

namespace {

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool ReadMgettyArgs(const std::vector<std::string_view>& args, CallerIdCall& call,
                    std::string& error) {
  if (args.size() < 2) {
    error = "mgetty passes the tty and the number (and the name); got " +
            std::to_string(args.size()) + " argument" + (args.size() == 1 ? "" : "s");
    return false;
  }
  call = CallerIdCall{};
  std::string_view tty = args[0];
  if (tty.substr(0, 5) == "/dev/") tty.remove_prefix(5);
  call.line = Bounded(tty);
  call.number = BoundedNumber(args[1]);
  // The name; mgetty's ring number and called number after it are set apart, and a name that
  // a script passed unquoted is joined again.
  std::size_t nameEnd = args.size();
  if (args.size() >= 5 && AllDigits(args[args.size() - 2])) nameEnd = args.size() - 2;
  std::string name;
  for (std::size_t i = 2; i < nameEnd; ++i) {
    if (i > 2) name += ' ';
    name += args[i];
    if (name.size() > kMaxField) break;
  }
  call.name = Bounded(name);
  return true;
}

}  // namespace capture
