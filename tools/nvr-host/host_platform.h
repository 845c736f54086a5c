// The operating-system services of the console besides library loading (host_api.h).
// platform_posix.cpp and platform_win.cpp implement them.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// Full path of the running executable, or empty when it cannot be found.
std::string ExecutablePath();

bool StdoutIsTerminal();
bool StdinIsTerminal();
// Columns of the terminal `stream` writes to, or 0 when it is not one.
size_t TerminalColumns(std::FILE* stream);

// Terminal columns of a text in the system's narrow code page (UTF-8 on POSIX, the ANSI code
// page on Windows), counting Chinese characters as two columns.
size_t DisplayWidth(std::string_view text);

// Shows `prompt` on the terminal and reads one line without echoing it. Reads a plain line when
// standard input is not a terminal. Returns false at end of input or when interrupted.
bool ReadHiddenLine(const char* prompt, std::string* line);

// Shows `prompt` on standard error and reads one line from standard input; false at its end or
// when interrupted.
bool ReadLine(const char* prompt, std::string* line);

// Ctrl-C (and Ctrl-Break on Windows) and SIGTERM from now on only raise a flag that the work polls;
// a second one ends the process at once.
void CatchInterrupts();
bool Interrupted();
// The exit code of the interruption: 130 for Ctrl-C, 143 for SIGTERM.
int InterruptExitCode();
// Forgets an interruption the user chose not to act on.
void ClearInterrupt();

// The plug-in writes its own lines to standard output. This gives the console a stream of its own
// on the original standard output and points standard output at `pluginLog` (appended to), at
// standard error for "-", or at nowhere for an empty path. Null (with the reason) on failure.
std::FILE* SeparatePluginOutput(const std::string& pluginLog, std::string* error);

// Device texts come in the system's ANSI code page; the console works in UTF-8 inside and converts
// only what it prints and passes to the plug-in.
std::string DeviceTextToUtf8(std::string_view text);
std::string Utf8ToDeviceText(std::string_view text);

// Writes a UTF-8 text and flushes: to a Windows console as UTF-16 through WriteConsoleW, which
// shows every character whatever the console's code page; to a file or pipe as bytes in the
// console's code page (UTF-8 on POSIX).
void WriteUtf8(std::FILE* stream, std::string_view utf8);
// The same for a text in the system's narrow code page.
void WriteNarrow(std::FILE* stream, std::string_view text);
// UTF-8 that stays UTF-8 off a console (JSON Lines); on a Windows console as UTF-16 too.
void WriteUtf8Bytes(std::FILE* stream, std::string_view utf8);
// Creates the file at `path` (UTF-8) and opens it for writing; null (with the reason) when it
// exists already or cannot be made. Nothing that was there is ever truncated.
std::FILE* CreateNewFile(const std::string& path, std::string* error);
// Renames `from` to `to` (UTF-8 paths); an existing `to` is replaced only when `replace`.
bool RenameFile(const std::string& from, const std::string& to, bool replace, std::string* error);

// Sets a variable of the process's environment (UTF-8 name and value), where a library the
// process loads reads it.
void SetEnvironmentText(const std::string& name, const std::string& value);

// The command line in UTF-8.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

}  // namespace host
