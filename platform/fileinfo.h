// What the configuration checker asks of the machine about a DOS name, beyond what the door's
// own opens tell: whether this user could write there, how old a file is, and whether a drive
// letter stands for a directory of its own. Nothing here opens, makes or changes a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// Whether this process (its effective user) may write the file, or create and remove files in
// the directory.
bool MayWrite(std::string_view dosName);
// Whether this process may make the file named (a new one) in the directory it lies in.
bool MayCreate(std::string_view dosName);
// Seconds since the file was last written; false when it cannot be looked at.
bool SecondsSinceWritten(std::string_view dosName, std::int64_t& seconds);
// Whether DOS_DRIVE_<letter> names the directory of the drive; without it the drive is "/".
bool DosDriveMapped(char letter);
// The network file system ("NFS", "SMB", ...) the directory of the name lies on, where file
// locks do not hold between machines; empty for a local one or one that cannot be looked at.
std::string NetworkFileSystem(std::string_view dosName);

}  // namespace plat
