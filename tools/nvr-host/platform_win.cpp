#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <io.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "host_api.h"
#include "host_platform.h"

namespace host {

namespace {

std::string LastErrorText(const std::string& path) {
  const DWORD code = GetLastError();
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = path + ": error " + std::to_string(code);
  if (length > 0 && text != nullptr) {
    std::string reason(text, length);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    message += " (" + reason + ")";
  }
  LocalFree(text);
  return message;
}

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
    if (length < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

// In the double-byte code pages of Chinese systems a character takes as many columns as bytes.
size_t DisplayWidth(std::string_view text) { return text.size(); }

namespace {

// Turns echo off on the console input for its lifetime.
class EchoOff {
 public:
  EchoOff() : input_(GetStdHandle(STD_INPUT_HANDLE)) {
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

bool StdinIsConsole() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool ReadLineWithoutEcho(std::string* line) {
  if (!StdinIsConsole()) return static_cast<bool>(std::getline(std::cin, *line));
  bool read = false;
  {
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
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return read;
}

}  // namespace host
