// Facts about this process and its few process-wide settings.
#pragma once

#include <string>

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

}  // namespace plat
