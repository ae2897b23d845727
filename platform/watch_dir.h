// Who may be trusted around a console socket. A directory of sockets is trusted as tmux trusts
// its own: a real directory (no link), owned by the user it belongs to, with no access for
// group or others. A door on a socket is trusted when it runs as that user or as root.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// Why dir is no place for the console sockets of owner's doors; empty when it is one. err, when
// given, gets the errno of a directory that cannot be looked at.
std::string WatchDirectoryFault(const std::string& dir, unsigned owner, int* err = nullptr);

// The door's side: makes dir (0700) when it is missing, then checks it for this process's
// user. Empty when the door may publish there, else why not.
std::string PrepareWatchDirectory(const std::string& dir);

// Listens on path for watchers, replacing a socket left by a killed door; a live one is left
// alone. Empty and the descriptor on success, else why not.
std::string ListenOnWatchSocket(const std::string& path, int& fd);

// The user the far end of a connected Unix socket runs as; false when the kernel does not say.
bool PeerUser(int fd, unsigned& uid);

// The user this process runs as (its effective user).
unsigned ThisUser();
// "user bbs", or "uid 1001" for a user without a name in /etc/passwd. Read from the file itself,
// not through the name services: the door is linked static, and glibc's name services would
// load the shared libraries of the glibc it was built with.
std::string UserLabel(unsigned uid);
// The name of uid in the text of a passwd file; empty when no line gives it one.
std::string UserNameIn(std::string_view passwd, unsigned uid);
// A user's name (through the name services) or number; false when it is neither. Only for
// korvane-watch, which is linked dynamically: in a file of its own, so the door never links it.
bool FindUser(const std::string& text, unsigned& uid);

}  // namespace plat
