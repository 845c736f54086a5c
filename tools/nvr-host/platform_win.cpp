/*
 * Provides the host's platform functions with the Windows API and the C runtime. Widen and Narrow
 * carry text through UTF-16 between code pages: UTF-8 for output paths, arguments and environment
 * text, the ANSI page for device text. Console events arrive on a separate thread and are counted
 * in the atomic g_interrupts; the first is noted, and another before ClearInterrupt ends the
 * process. WriteText chooses on each call between UTF-16 for a console and converted bytes for a
 * file or a pipe. After SeparatePluginOutput the host prints through the returned stream, as
 * stdout then belongs to the plug-in.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <shellapi.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "host_api.h"
#include "host_platform.h"

namespace host {

namespace {

std::string LastErrorText(const std::string& path) {
  // Read before anything else, since later calls can overwrite the thread's last error.
  const DWORD code = GetLastError();
  char* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence the
  // cast of a pointer to a pointer. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
  // arguments are passed for them.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = path + ": error " + std::to_string(code);
  if (length > 0 && text != nullptr) {
    // System messages end in a line break, which would otherwise stand before the closing bracket.
    std::string reason(text, length);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    message += " (" + reason + ")";
  }
  // Frees the system's buffer; when no message was found, `text` is null and LocalFree does
  // nothing.
  LocalFree(text);
  return message;
}

// The colon catches a path with a drive but no slash, such as C:name.dll.
bool HasFolderPart(const std::string& path) { return path.find_first_of("\\/:") != std::string::npos; }

}  // namespace

Library::~Library() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

bool Library::Open(const std::string& path, std::string* error) {
  if (handle_ != nullptr) return true;
  // A library opened by path finds its own dependencies beside it, as the plug-in needs the
  // vendor DLL that lies in its folder.
  const DWORD flags = HasFolderPart(path) ? LOAD_WITH_ALTERED_SEARCH_PATH : 0;
  // A bare name has no folder to search, so it goes through the standard search order with no
  // flags.
  handle_ = LoadLibraryExA(path.c_str(), nullptr, flags);
  if (handle_ == nullptr && error != nullptr) *error = LastErrorText(path);
  return handle_ != nullptr;
}

void* Library::Find(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::string PluginFileName() { return "nvr_adapter.dll"; }
std::string VendorFileName() { return "HCNetSDK.dll"; }

std::string ExecutablePath() {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::string();
    // A path that does not fit is cut, and the length returned then equals the buffer size. Only a
    // shorter result is complete; otherwise the buffer doubles from 260 to 520, 1040 and so on.
    if (length < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }
// A console, not merely a character device: _isatty holds for NUL too.
bool StdinIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

size_t TerminalColumns(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (GetConsoleScreenBufferInfo(handle, &info) == 0) return 0;
  // Measures the visible window, not the wider scroll buffer. Both edges are inclusive: Left 0 and
  // Right 119 give 120 columns.
  return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

// In the double-byte code pages of Chinese systems a character takes as many columns as bytes.
size_t DisplayWidth(std::string_view text) { return text.size(); }

namespace {

// Turns echo off on the console input for its lifetime.
class EchoOff {
 public:
  EchoOff() : input_(GetStdHandle(STD_INPUT_HANDLE)) {
    // Only the echo bit is cleared, so line editing and Ctrl-C handling stay as they were. active_
    // is true only when both calls succeed, so the destructor never sets a mode that was not read.
    active_ = GetConsoleMode(input_, &saved_) != 0 &&
              SetConsoleMode(input_, saved_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
  }
  ~EchoOff() {
    if (active_) SetConsoleMode(input_, saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  HANDLE input_;
  DWORD saved_ = 0;
  bool active_ = false;
};

bool ReadLineWithoutEcho(std::string* line) {
  // Redirected input has no echo to turn off and needs no line break after it.
  if (!StdinIsTerminal()) return static_cast<bool>(std::getline(std::cin, *line));
  bool read = false;
  {
    // The inner block ends this object's life right after the read, so echo is back before
    // anything else is printed.
    EchoOff echoOff;
    read = static_cast<bool>(std::getline(std::cin, *line));
  }
  std::fputs("\n", stderr);  // the Enter key was not echoed either
  return read;
}

}  // namespace

bool ReadHiddenLine(const char* prompt, std::string* line) {
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  const bool read = ReadLineWithoutEcho(line);
  // Drops the carriage return of a CRLF line ending, which would otherwise become part of the
  // hidden text.
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return read && !Interrupted();
}

bool ReadLine(const char* prompt, std::string* line) {
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  // A read broken off by an interrupt leaves std::cin failed, and every later getline would then
  // fail at once without waiting.
  std::cin.clear();
  const bool read = static_cast<bool>(std::getline(std::cin, *line));
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return read && !Interrupted();
}

namespace {

// The same value as 128 + SIGINT, used here for every console event that is caught.
constexpr int kInterruptExit = 130;

std::atomic<int> g_interrupts{0};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  // FALSE passes other events, such as a logoff, on to the next handler.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  // fetch_add returns the count before the addition: the first event gets 0 and goes on, the
  // second gets 1 and ends the process.
  if (g_interrupts.fetch_add(1) > 0) ExitProcess(kInterruptExit);
  return TRUE;
}

// Calls the API twice, first without a buffer to learn the length and then to fill the string.
// Empty text returns early because the API treats a length of 0 as an error. A failed conversion
// gives an empty string.
std::wstring Widen(std::string_view text, UINT codePage) {
  if (text.empty()) return std::wstring();
  const int length = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
  return wide;
}

// Works as Widen does, the other way round. A character the code page lacks becomes a similar one
// or the page's default character, so the way back may not give the same text.
std::string Narrow(const std::wstring& wide, UINT codePage) {
  if (wide.empty()) return std::string();
  const int length =
      WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
  if (length > 0)
    WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), &text[0], length, nullptr, nullptr);
  return text;
}

std::string Convert(std::string_view text, UINT from, UINT to) {
  // Equal pages return the bytes untouched, which spares even invalid sequences a change on the
  // way through UTF-16.
  if (from == to) return std::string(text);
  return Narrow(Widen(text, from), to);
}

// A file or a pipe is written in the code page of the console the program runs in, which the
// console's other programs read it in, or in the ANSI code page when there is no console. A console
// itself is written in UTF-16.
UINT ConsoleCodePage() {
  const UINT console = GetConsoleOutputCP();
  return console != 0 ? console : GetACP();
}

}  // namespace

void CatchInterrupts() { SetConsoleCtrlHandler(&OnConsoleEvent, TRUE); }

bool Interrupted() { return g_interrupts.load() != 0; }
int InterruptExitCode() { return kInterruptExit; }
void ClearInterrupt() { g_interrupts.store(0); }

std::FILE* SeparatePluginOutput(const std::string& pluginLog, std::string* error) {
  // What stdout still holds has to go to its old target before the descriptor is switched.
  std::fflush(stdout);
  const int own = _dup(_fileno(stdout));
  int target = -1;
  if (pluginLog == "-") target = _dup(_fileno(stderr));
  else
    target = _open(pluginLog.empty() ? "NUL" : pluginLog.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY,
                   _S_IREAD | _S_IWRITE);
  // In binary mode a newline stays one byte and is not turned into CRLF. From here on the stream
  // owns `own`.
  std::FILE* stream = own >= 0 ? _fdopen(own, "wb") : nullptr;
  // _dup2 runs only when the stream and the target are ready, so a failure before it leaves stdout
  // where it was.
  if (stream == nullptr || target < 0 || _dup2(target, _fileno(stdout)) < 0) {
    *error = (pluginLog.empty() ? std::string("NUL") : pluginLog) + ": cannot be opened";
    if (stream != nullptr) std::fclose(stream);
    else if (own >= 0) _close(own);
    if (target >= 0) _close(target);
    return nullptr;
  }
  // The duplicate on stdout keeps the target open.
  _close(target);
  return stream;
}

// Device text is in the system's ANSI code page. On a system where that page is UTF-8 itself,
// Convert returns a plain copy.
std::string DeviceTextToUtf8(std::string_view text) { return Convert(text, GetACP(), CP_UTF8); }
std::string Utf8ToDeviceText(std::string_view text) { return Convert(text, CP_UTF8, GetACP()); }

namespace {

// The console behind a stream, or null when it goes to a file or a pipe.
HANDLE ConsoleOf(std::FILE* stream) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console handle, which rules out files, pipes and NUL.
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0 ? handle : nullptr;
}

// What the stream already holds goes first, so that the order stays. Off a console the text is
// written in `fileCodePage`.
void WriteText(std::FILE* stream, std::string_view text, UINT codePage, UINT fileCodePage) {
  if (HANDLE console = ConsoleOf(stream)) {
    std::fflush(stream);
    const std::wstring wide = Widen(text, codePage);
    DWORD written = 0;
    // Bypasses the stream's buffer and the console's code page, so characters that page lacks are
    // not lost. The length counts UTF-16 units, not bytes.
    WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  const std::string bytes = Convert(text, codePage, fileCodePage);
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

}  // namespace

void WriteUtf8(std::FILE* stream, std::string_view utf8) { WriteText(stream, utf8, CP_UTF8, ConsoleCodePage()); }
// Both pages are the same, so a file receives the bytes exactly as given; only a console makes a
// conversion necessary.
void WriteNarrow(std::FILE* stream, std::string_view text) { WriteText(stream, text, GetACP(), GetACP()); }
// Unlike WriteUtf8, this keeps a file or a pipe in UTF-8 whatever page the console uses.
void WriteUtf8Bytes(std::FILE* stream, std::string_view utf8) { WriteText(stream, utf8, CP_UTF8, CP_UTF8); }

std::FILE* CreateNewFile(const std::string& path, std::string* error) {
  // _O_EXCL tests for the name and creates the file in one step. The wide call takes names outside
  // the ANSI page, and _O_BINARY keeps a data byte 0A from being written as 0D 0A.
  const int fd = _wopen(Widen(path, CP_UTF8).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  std::FILE* file = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    *error = path + (errno == EEXIST ? ": the file exists" : ": cannot be created");
    if (fd >= 0) _close(fd);
  }
  return file;
}

bool RenameFile(const std::string& from, const std::string& to, bool replace, std::string* error) {
  // Without the flag the move fails when `to` exists, so no separate test is needed that another
  // program could overtake.
  const DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
  if (MoveFileExW(Widen(from, CP_UTF8).c_str(), Widen(to, CP_UTF8).c_str(), flags) != 0) return true;
  *error = LastErrorText(to);
  return false;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  // argv is in the ANSI page, where characters it lacks are already lost, so the arguments are
  // split anew from the UTF-16 command line.
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Narrow(wide[i], CP_UTF8));
  // The array and its strings are one block, freed by this single call once all have been copied.
  LocalFree(wide);
  return arguments;
}

// Both the process's block and the C runtime's copy, which getenv reads in every module.
void SetEnvironmentText(const std::string& name, const std::string& value) {
  const std::wstring wideName = Widen(name, CP_UTF8);
  const std::wstring wideValue = Widen(value, CP_UTF8);
  SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str());
  _wputenv_s(wideName.c_str(), wideValue.c_str());
}

}  // namespace host
