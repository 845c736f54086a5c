/*
 * Provides the host's platform functions with POSIX and Linux calls: library loading, terminal
 * queries, prompts, signals, output redirection and file creation. The first SIGINT or SIGTERM is
 * only recorded in g_caught, which the prompts and the caller read through Interrupted; another
 * one before ClearInterrupt ends the process. SeparatePluginOutput points descriptor 1 elsewhere
 * and returns a stream on the original output, so the host has to print through that stream
 * afterwards. Text is taken as UTF-8 throughout, so the conversions and write functions pass bytes
 * on unchanged.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "host_api.h"
#include "host_platform.h"

namespace host {

Library::~Library() {
  if (handle_ != nullptr) dlclose(handle_);
}

bool Library::Open(const std::string& path, std::string* error) {
  // Once a library is open, a further call succeeds without looking at its path.
  if (handle_ != nullptr) return true;
  // RTLD_NOW binds the library's functions here, so a missing one fails now and not in the middle
  // of a later call. RTLD_LOCAL keeps its symbols out of the lookup for libraries loaded
  // afterwards.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr && error != nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "cannot open " + path;
  }
  return handle_ != nullptr;
}

void* Library::Find(const char* name) const {
  return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

std::string PluginFileName() { return "libnvr_adapter.so"; }
std::string VendorFileName() { return "libhcnetsdk.so"; }

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long path without an error and adds no terminator. A result that fills all
  // 4096 bytes may be cut, so it counts as a failure, which is an empty string.
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return std::string();
  return std::string(buffer.data(), static_cast<size_t>(length));
}

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) != 0; }
bool StdinIsTerminal() { return isatty(STDIN_FILENO) != 0; }

size_t TerminalColumns(std::FILE* stream) {
  winsize size{};
  // A result of 0 means that the stream is no terminal or that its width is unknown.
  return ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

// Estimates the width from the first byte of each character: C3 A9 (é) counts 1 for C3, and E4 B8
// AD (中) counts 2 for E4. The bytes that follow count nothing.
size_t DisplayWidth(std::string_view text) {
  size_t columns = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    columns += byte >= 0xE0 ? 2 : 1;      // three- and four-byte sequences: wide characters
  }
  return columns;
}

namespace {

// Turns echo off on standard input for its lifetime.
class EchoOff {
 public:
  EchoOff() {
    active_ = tcgetattr(STDIN_FILENO, &saved_) == 0;
    if (!active_) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // The newline is still echoed, so the Enter key moves the cursor to the next line although
    // nothing else shows.
    quiet.c_lflag |= ECHONL;
    // TCSAFLUSH also drops unread input typed before the echo went off. active_ stays true only
    // when the change was made, so the destructor restores nothing it did not alter.
    active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

}  // namespace

bool ReadHiddenLine(const char* prompt, std::string* line) {
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  if (isatty(STDIN_FILENO) == 0) return static_cast<bool>(std::getline(std::cin, *line));
  EchoOff echoOff;
  // A signal breaks off the wait for input, and the line then counts as not read even if getline
  // returned something.
  return static_cast<bool>(std::getline(std::cin, *line)) && !Interrupted();
}

bool ReadLine(const char* prompt, std::string* line) {
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  std::cin.clear();  // a Ctrl-C declined before leaves the stream failed
  return static_cast<bool>(std::getline(std::cin, *line)) && !Interrupted();
}

namespace {

constexpr int kSignalExitBase = 128;

volatile sig_atomic_t g_caught = 0;  // the signal, 0 for none

void OnInterrupt(int signal) {
  // A second signal ends the process at once, for when the code does not get to check Interrupted.
  // _exit may be called from a signal handler, unlike exit, and skips destructors and stream
  // buffers.
  if (g_caught != 0) _exit(kSignalExitBase + signal);
  g_caught = signal;
}

}  // namespace

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a prompt waiting for input gives up
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted() { return g_caught != 0; }
// Gives 128 + 2 = 130 for SIGINT and 128 + 15 = 143 for SIGTERM, the shell's convention; with no
// signal caught it is 130.
int InterruptExitCode() { return kSignalExitBase + (g_caught == SIGTERM ? SIGTERM : SIGINT); }
void ClearInterrupt() { g_caught = 0; }

std::FILE* SeparatePluginOutput(const std::string& pluginLog, std::string* error) {
  // Text still buffered must leave before descriptor 1 changes, or it would end up in the
  // plug-in's log.
  std::fflush(stdout);
  const int own = dup(STDOUT_FILENO);
  int target = -1;
  if (pluginLog == "-") target = dup(STDERR_FILENO);
  else
    target = open(pluginLog.empty() ? "/dev/null" : pluginLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  std::FILE* stream = own >= 0 ? fdopen(own, "w") : nullptr;
  // dup2 comes last in the condition, so standard output is changed only when both other
  // descriptors are ready. It acts on the whole process, which is how it also catches what the
  // plug-in prints.
  if (stream == nullptr || target < 0 || dup2(target, STDOUT_FILENO) < 0) {
    *error = (pluginLog.empty() ? std::string("/dev/null") : pluginLog) + ": " + std::strerror(errno);
    // fclose closes `own` along with the stream; the descriptor is closed by itself only when no
    // stream took it over.
    if (stream != nullptr) std::fclose(stream);
    else if (own >= 0) close(own);
    if (target >= 0) close(target);
    return nullptr;
  }
  // Descriptor 1 is now a copy of it, so the log stays open.
  close(target);
  return stream;
}

// Linux systems run in UTF-8, which is what the plug-in's ANSI code page is there.
std::string DeviceTextToUtf8(std::string_view text) { return std::string(text); }
std::string Utf8ToDeviceText(std::string_view text) { return std::string(text); }

void WriteUtf8(std::FILE* stream, std::string_view utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fflush(stream);
}

void WriteNarrow(std::FILE* stream, std::string_view text) { WriteUtf8(stream, text); }
void WriteUtf8Bytes(std::FILE* stream, std::string_view utf8) { WriteUtf8(stream, utf8); }

std::FILE* CreateNewFile(const std::string& path, std::string* error) {
  // O_EXCL makes the test for an existing name and the creation one step, so no file can slip in
  // between. It refuses a symbolic link too.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  std::FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    *error = path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
  }
  return file;
}

// A hard link is made only where no file has the name, so no other file is lost on the way.
bool RenameFile(const std::string& from, const std::string& to, bool replace, std::string* error) {
  // rename silently replaces an existing target, so it serves only when that is wanted; link fails
  // with EEXIST instead.
  const bool moved = replace ? rename(from.c_str(), to.c_str()) == 0
                             : link(from.c_str(), to.c_str()) == 0 && unlink(from.c_str()) == 0;
  if (!moved) *error = to + ": " + std::strerror(errno);
  return moved;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void SetEnvironmentText(const std::string& name, const std::string& value) {
  setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace host
