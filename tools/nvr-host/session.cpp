/*
 * Takes one command from loading the plug-in to its exit code. RunCommand settles the connection,
 * asks for confirmation, builds the login record and starts the plug-in; LoggedIn then logs in,
 * runs the job and logs out. Refusals and interrupts travel as CommandFailure, and each level that
 * holds something to release catches them, turns them into an exit code through Report, and goes
 * on to its release step. Interrupts are noticed by polling, so long waits go through Rest or
 * Follow.
 */
#include "session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "host_platform.h"
#include "steps.h"
#include "work_folder.h"

namespace host {

namespace {

namespace fs = std::filesystem;

constexpr int64_t kHostDeviceId = 1;

// A relative path names a file from the current folder, not one on the loader's search path.
std::string AbsoluteIfPresent(const std::string& path) {
  // With an error code these calls report trouble instead of throwing. A path that isn't found
  // goes back unchanged, which leaves the name to the loader.
  std::error_code error;
  if (!fs::exists(path, error)) return path;
  const fs::path absolute = fs::absolute(path, error);
  return error ? path : absolute.string();
}

// The plug-in has already loaded the vendor library; opening it again gives that same library.
// Without a folder the loader finds it among those loaded, wherever it came from.
void OpenVendor(const std::string& pluginPath, Library* vendor) {
  const fs::path folder = fs::path(AbsoluteIfPresent(pluginPath)).parent_path();
  // Neither attempt asks for an error text, and OpenLibraries succeeds even when both fail.
  if (!folder.empty() && vendor->Open((folder / VendorFileName()).string(), nullptr)) return;
  vendor->Open(VendorFileName(), nullptr);
}

// From the environment when the variable is set, else asked for on the terminal.
bool ReadPassword(std::string* password) {
  if (const auto fromEnvironment = PasswordFromEnvironment()) {
    *password = *fromEnvironment;
    return true;
  }
  return ReadHiddenLine("Password (NVR_PASSWORD is not set): ", password);
}

std::string g_commandPath = "nvr-host";

void BuildLoginRecord(const ConnectionOptions& connection, LoginRecord* record) {
  std::string password;
  const bool read = ReadPassword(&password);
  // Checked before `read`, so that Ctrl-C at the prompt ends as an interrupt and not as a missing
  // password.
  StopIfInterrupted();
  if (!read) Fail(kExitUsage, "no password given");
  std::string error;
  const bool made = MakeLoginRecord(connection.address, connection.port, connection.user, password, record, &error);
  // Comes before the test of `made`, because Fail throws and would skip it.
  WipeText(&password);
  if (!made) Fail(kExitUsage, error);
}

// The open progress line is closed first, or the error would be written onto it. The failure's own
// record can add keys such as "export" and "code"; the message and exit code are set after the
// merge, so they win over keys of the same name.
void Report(Console& console, const CommandFailure& failure) {
  console.EndOpenLine();
  PrintError(failure.ExitCode(), failure.what());
  const bool interrupted = failure.ExitCode() == kExitInterrupted || failure.ExitCode() == kExitTerminated;
  Json record{{"type", interrupted ? "interrupted" : "error"}};
  if (failure.Record().is_object()) record.update(failure.Record());
  record["message"] = failure.what();
  record["exitCode"] = failure.ExitCode();
  console.Record(record);
}

// Zero is a valid login ID; only negative results are refusals.
int64_t LogInQuietly(const HostApi& api, const LoginRecord& record, LoginResult* device) {
  *device = LoginResult{};
  const int64_t loginId = api.Login(kHostDeviceId, &record, device);
  if (loginId >= 0) return loginId;
  const std::string message = "login to " + std::string(record.address) + ":" + std::to_string(record.port) +
                              " refused: " + CodeMeaning("SDK_Login", loginId) + " (SDK_Login " +
                              std::to_string(loginId) + ")";
  throw CommandFailure(kExitLoginRefused, message, {{"export", "SDK_Login"}, {"code", loginId}});
}

// The job's own failure comes first; a logout refused after a good job is one too.
int LoggedIn(const HostApi& api, const Library& vendor, Console& console, const ConnectionOptions& connection,
             const LoginRecord& record, const std::function<void(Session&)>& job) {
  // Session keeps references to the caller's objects, so a job must not hold on to it after
  // returning. The ID stays -1 until the login below succeeds.
  Session session{api, vendor, console, connection, -1, LoginResult{}};
  const auto loginStart = std::chrono::steady_clock::now();
  // Stands outside the try block: a refused login throws straight to RunCommand, and no logout is
  // attempted without a login.
  session.loginId = LogInQuietly(api, record, &session.device);
  session.loginSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - loginStart).count();
  console.Record({{"type", "login"}, {"loginId", session.loginId}});
  int exitCode = kExitOk;
  // Failures of the job become an exit code here and are not passed on, because the logout below
  // still has to run.
  try {
    StopIfInterrupted();
    job(session);
    // A job may return normally after being cut short, for example when it ignores the result of
    // Rest. This check still reports it as interrupted.
    StopIfInterrupted();
  } catch (const CommandFailure& failure) {
    Report(console, failure);
    exitCode = failure.ExitCode();
  } catch (const std::exception& error) {
    Report(console, CommandFailure(kExitFailure, error.what()));
    exitCode = kExitFailure;
  }
  console.EndOpenLine();
  const int64_t loggedOut = api.Logout(session.loginId);
  console.Record({{"type", "logout"}, {"result", loggedOut}});
  // The logout record is written either way, but a refused logout changes the outcome only of a
  // job that went well.
  if (loggedOut != 0 && exitCode == kExitOk) {
    Report(console, CommandFailure(kExitRefused, "SDK_Logout refused: " + std::to_string(loggedOut),
                                   {{"export", "SDK_Logout"}, {"code", loggedOut}}));
    exitCode = kExitRefused;
  }
  // An interrupt outranks the job's own code: a job refused with 4 returns 130 if Ctrl-C came
  // before this point.
  return Interrupted() ? InterruptExitCode() : exitCode;
}

}  // namespace

std::string CodeMeaning(const char* exportName, int64_t code) {
  const std::string name = exportName;
  // The login codes are read only for this export, and this branch returns in each case, so a
  // login doesn't fall through to the general meanings below.
  if (name == "SDK_Login") {
    switch (code) {
      case NVR_ERR_WRONG_PASSWORD: return "wrong password";
      case NVR_ERR_UNKNOWN_USER: return "unknown user";
      case NVR_ERR_TOO_MANY_SESSIONS: return "too many sessions on the device";
      case NVR_ERR_LOGIN: return "the device could not be reached or refused the login";
      default: return "login rejected";
    }
  }
  if (code == -1) return "rejected argument or refused by the device";
  if (code == NVR_ERR_SEARCH_STALLED) return "the device stalled past the time-out";
  return "refused by the device";
}

void Refused(const char* exportName, int64_t code) {
  throw CommandFailure(
      kExitRefused,
      std::string(exportName) + " refused: " + std::to_string(code) + " (" + CodeMeaning(exportName, code) + ")",
      {{"export", exportName}, {"code", code}});
}

int64_t Check(const char* exportName, int64_t result) {
  if (result < 0) Refused(exportName, result);
  return result;
}

void Fail(int exitCode, const std::string& message) { throw CommandFailure(exitCode, message); }

void PrintError(int exitCode, const std::string& message) {
  std::string text = "nvr-host: " + message + "\n";
  if (exitCode == kExitUsage) text += "See '" + g_commandPath + " --help'.\n";
  WriteUtf8(stderr, text);
}

void SetCommandPath(const std::string& commandPath) { g_commandPath = commandPath; }

void StopIfInterrupted() {
  if (Interrupted()) EndInterrupted();
}

// Throws even when no flag is raised, which suits a caller that has already learned of the
// interrupt from Rest. The exit code also picks the word for the message.
void EndInterrupted() {
  const int exitCode = InterruptExitCode();
  throw CommandFailure(exitCode, exitCode == kExitTerminated ? "terminated" : "interrupted");
}

// Only the four spellings below agree; an empty answer or a failed read means no.
bool AskYes(const std::string& question) {
  std::string answer;
  if (!ReadLine((question + " [y/N] ").c_str(), &answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes";
}

// Sleeps in slices of at most 20 ms, so an interrupt is noticed about that soon: 50 ms goes as
// roughly 20, 20 and 10. The flag is tested before the time, so an interrupt already raised gives
// false even for a span of zero.
bool Rest(std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (!Interrupted()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    // The type is spelled out because the two durations differ and std::min needs one type for
    // both.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(20)));
  }
  return false;
}

bool Follow(double seconds, const std::function<void()>& tick) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  bool rested = true;
  while (Clock::now() < until && rested) {
    tick();
    rested = Rest(std::chrono::milliseconds(50));
  }
  // Also runs after an interrupt, so the caller gets a last look at the state. With zero seconds
  // or less it is the only tick, and the result is true.
  tick();
  return rested;
}

int32_t ChannelArgument(const Session& session, int64_t channelIndex) {
  // Analog and IP channels share one range: 4 analog and 8 IP channels accept 0 to 11. The range
  // is checked before the value is narrowed to 32 bits.
  const uint64_t count = session.device.analogChannelCount + session.device.ipChannelCount;
  if (channelIndex < 0 || static_cast<uint64_t>(channelIndex) >= count)
    Fail(kExitUsage, "channel " + std::to_string(channelIndex) + " is not one of the device's " +
                         std::to_string(count) + " channels (host indexes from 0)");
  return static_cast<int32_t>(channelIndex);
}

namespace {

// Opens the plug-in by path with its exports, and the vendor library it loaded; false after saying why.
bool OpenLibraries(const std::string& pluginPath, Library* plugin, HostApi* api, Library* vendor) {
  std::string error;
  if (!plugin->Open(AbsoluteIfPresent(pluginPath), &error)) {
    std::fprintf(stderr, "nvr-host: cannot load the plug-in %s: %s\n", pluginPath.c_str(), error.c_str());
    return false;
  }
  if (!LoadHostApi(*plugin, api, &error)) {
    std::fprintf(stderr, "nvr-host: %s: %s\n", pluginPath.c_str(), error.c_str());
    return false;
  }
  OpenVendor(pluginPath, vendor);
  return true;
}

}  // namespace

// Doesn't report failure by throwing: `stream` stays null when loading or separating the output
// fails, and the caller must test it before using anything else.
LoadedPlugin::LoadedPlugin(const ToolOptions& options) {
  if (!OpenLibraries(options.pluginPath, &plugin, &api, &vendor)) return;
  terminal = StdoutIsTerminal();  // asked before standard output is pointed elsewhere
  std::string error;
  stream = SeparatePluginOutput(options.pluginLog, &error);
  if (stream == nullptr) PrintError(kExitFailure, error);
}

// The body runs before the members are destroyed, so the stream is closed while the libraries are
// still held.
LoadedPlugin::~LoadedPlugin() {
  if (stream != nullptr) std::fclose(stream);
}

namespace {

// The two ways to stop differ: having no terminal to ask on is a usage error, exit 2, while an
// answer other than yes ends with exit 1.
void Confirm(const std::string& confirmation, const ConnectionOptions& connection, bool yes) {
  if (confirmation.empty() || yes) return;
  const std::string question =
      confirmation + " at " + connection.address + ":" + std::to_string(connection.port) + "? It cannot be undone.";
  if (!StdinIsTerminal()) Fail(kExitUsage, question + " Give --yes to go ahead without a terminal to ask on");
  if (!AskYes(question)) Fail(kExitFailure, "nothing done");
}

}  // namespace

int RunCommand(const ToolOptions& options, const std::string& confirmation,
               const std::function<void(Session&)>& job) {
  CatchInterrupts();
  LoadedPlugin loaded(options);
  // Covers a failed load as well as failed output separation; the reason has been printed by then.
  if (loaded.stream == nullptr) return kExitFailure;
  const HostApi& api = loaded.api;
  const Library& vendor = loaded.vendor;
  std::string error;
  // Declared after `loaded`, so it is destroyed before the stream it writes to is closed.
  Console console(loaded.stream, options.json, loaded.terminal);
  LoginRecord record{};
  int exitCode = kExitOk;
  ConnectionOptions connection;
  PluginFolder pluginFolder;
  try {
    // Comes before Confirm, whose question names the resolved address and port.
    if (!ResolveConnection(options.connection, ConnectionOptions{}, &connection, &error)) Fail(kExitUsage, error);
    Confirm(confirmation, connection, options.yes);
    BuildLoginRecord(connection, &record);
    if (!pluginFolder.Enter(&error)) Fail(kExitFailure, "no folder for the plug-in's scratch files: " + error);
    const int64_t started = api.Init(nullptr, nullptr);
    // Left before the result is tested, so a failed start leaves the folder just as a good one
    // does.
    pluginFolder.Leave();
    if (started != 0) Fail(kExitFailure, "SDK_Init failed");
    // A refused login lands in this inner catch, so CleanUp follows once SDK_Init has succeeded.
    // The outer catch takes the failures from before that, where there is nothing to clean up.
    try {
      exitCode = LoggedIn(api, vendor, console, connection, record, job);
    } catch (const CommandFailure& failure) {
      Report(console, failure);
      exitCode = failure.ExitCode();
    }
    api.CleanUp();
  } catch (const CommandFailure& failure) {
    Report(console, failure);
    exitCode = failure.ExitCode();
  }
  // Placed after both catches, so the password is erased from the record whether the command
  // succeeded or ended in a CommandFailure.
  WipeLoginRecord(&record);
  return exitCode;
}

}  // namespace host
