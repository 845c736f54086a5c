// The operating-system services of the console besides library loading (host_api.h).
// platform_posix.cpp and platform_win.cpp implement them.
#pragma once

#include <string>
#include <string_view>

namespace host {

// Full path of the running executable, or empty when it cannot be found.
std::string ExecutablePath();

bool StdoutIsTerminal();

// Terminal columns of a text in the system's narrow code page (UTF-8 on POSIX, the ANSI code
// page on Windows), counting Chinese characters as two columns.
size_t DisplayWidth(std::string_view text);

// Shows `prompt` on the terminal and reads one line without echoing it. Reads a plain line when
// standard input is not a terminal. Returns false at end of input.
bool ReadHiddenLine(const char* prompt, std::string* line);

}  // namespace host
