// What every command shares: the plug-in loaded by path and started, one login, the job, and the
// logout and clean-up that follow it whatever happens (a refusal, an error, Ctrl-C).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "connection.h"
#include "console.h"
#include "host_api.h"

namespace host {

enum ExitCode {
  kExitOk = 0,
  kExitFailure = 1,        // the plug-in cannot be loaded or started, a file cannot be written
  kExitUsage = 2,          // bad options or arguments
  kExitLoginRefused = 3,   // SDK_Login failed
  kExitRefused = 4,        // an export refused a step
  kExitInterrupted = 130,  // Ctrl-C
  kExitTerminated = 143,   // SIGTERM
};

struct ToolOptions {
  std::string pluginPath;
  std::string pluginLog;
  bool json = false;
  bool yes = false;  // a change the device cannot undo goes ahead without asking
  ConnectionRequest connection;
  std::string commandPath = "nvr-host";  // the command as typed, "nvr-host ptz move", for usage errors
};

struct Session {
  const HostApi& api;
  const Library& vendor;  // for the simulated device, when it is the simulator
  Console& out;
  const ConnectionOptions& connection;
  int64_t loginId;
  LoginResult device;
  double loginSeconds = 0;  // how long SDK_Login took
};

// Ends a command with an exit code; the message goes to standard error (and, in JSON mode, out
// as an error object).
class CommandFailure : public std::runtime_error {
 public:
  CommandFailure(int exitCode, const std::string& message, Json record = nullptr)
      : std::runtime_error(message), exitCode_(exitCode), record_(std::move(record)) {}
  int ExitCode() const { return exitCode_; }
  const Json& Record() const { return record_; }

 private:
  int exitCode_;
  Json record_;
};

// What a negative result of an export means, in words, where it has a meaning of its own.
std::string CodeMeaning(const char* exportName, int64_t code);
// Throws the refusal of a step (exit 4) naming the export and its code.
[[noreturn]] void Refused(const char* exportName, int64_t code);
// Returns `result` when it is 0 or more, else refuses.
int64_t Check(const char* exportName, int64_t result);
[[noreturn]] void Fail(int exitCode, const std::string& message);

// The export, or exit 1 when this plug-in lacks it.
template <class Function>
Function Need(Function function, const char* exportName) {
  if (function == nullptr) Fail(kExitFailure, std::string("the plug-in does not export ") + exportName);
  return function;
}

// Ends the command with exit 130 once Ctrl-C was pressed, 143 once SIGTERM came.
void StopIfInterrupted();
// The same, whether or not the flag is still raised.
[[noreturn]] void EndInterrupted();
// Asks `question` on the terminal; true when the answer is yes.
bool AskYes(const std::string& question);
// Sleeps for `span` unless interrupted first; false then.
bool Rest(std::chrono::milliseconds span);
// Calls `tick` about every 50 ms for `seconds`, and once more at the end; false when interrupted.
bool Follow(double seconds, const std::function<void()>& tick);

// Runs `undo` when the scope ends, however it ends: stops what a command opened.
template <class Undo>
class Finally {
 public:
  explicit Finally(Undo undo) : undo_(std::move(undo)) {}
  ~Finally() { undo_(); }
  Finally(const Finally&) = delete;
  Finally& operator=(const Finally&) = delete;

 private:
  Undo undo_;
};

// Host channel index as a 32-bit export argument; usage error when it is not a channel of the device.
int32_t ChannelArgument(const Session& session, int64_t channelIndex);

// "nvr-host: MESSAGE" on standard error; a usage error names the command's --help too.
void PrintError(int exitCode, const std::string& message);
// Where usage errors send the user; set once the command line is read.
void SetCommandPath(const std::string& commandPath);

// Loads and starts the plug-in, logs in, runs `job`, logs out, cleans up. Returns the exit code.
// A job with a `confirmation` ("Restart the device") changes the device for good: it runs with
// --yes or once the user has said yes on the terminal; without a terminal it is refused (exit 2)
// before anything reaches the device.
int RunCommand(const ToolOptions& options, const std::string& confirmation, const std::function<void(Session&)>& job);

}  // namespace host

namespace host {

// The plug-in loaded as for a command, and the console's own stream, apart from the plug-in's lines
// (SeparatePluginOutput); `stream` is null when that failed, after saying why.
struct LoadedPlugin {
  Library plugin;
  HostApi api;
  Library vendor;
  bool terminal = false;  // standard output as it was: a terminal
  std::FILE* stream = nullptr;

  explicit LoadedPlugin(const ToolOptions& options);
  ~LoadedPlugin();
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;
};

}  // namespace host
