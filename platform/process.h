// Facts about this process and its few process-wide settings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat {

// True when descriptor fd is a terminal.
bool IsTerminal(int fd);

// The value of an environment variable; empty when it is unset or empty.
std::string EnvironmentValue(const char* name);

// Makes dir the current directory; false when it cannot (errno's text in error).
bool ChangeDirectory(const std::string& dir, std::string& error);

// Once ms have passed, wherever the program is then (a blocked open included), writes message
// on standard error and ends the process at once with code. For a program that must be done
// within a bound; message must live as long as the program.
void ExitAfter(unsigned ms, int code, const char* message);
// The file that the end of ExitAfter removes before the program ends (a file whose contents the
// program can no longer vouch for), saying removedText or, when it cannot, keptText, each then
// followed by the path. nullptr (or empty): none. The texts must live as long as the program.
void RemoveAtDeadline(const char* hostPath, const char* removedText = "",
                      const char* keptText = "");

// The owner and group of the file a DOS name leads to: of a final symbolic link itself, unless
// root owns the link, then of what it points to; false when it cannot be looked at.
bool FileOwner(std::string_view dosName, unsigned& uid, unsigned& gid);
// True when this process acts with root's rights over files.
bool ActingAsRoot();
// Every file access from now on is made as user uid with group gid alone, until ActAsSelf:
// root's effective ids and groups are set aside, not given up. false with error when they
// cannot be (nothing changed then).
bool ActAs(unsigned uid, unsigned gid, std::string& error);
// Back to the process's own ids and groups after ActAs.
void ActAsSelf();

// Runs args[0] (searched on PATH) with args in place of this process, with its descriptors and
// environment; returns only when it cannot, with error.
void ExecProgram(const std::vector<std::string>& args, std::string& error);

}  // namespace plat
