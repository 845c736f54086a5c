/*
 * Carries out one login: it builds the login record, starts the plug-in, logs in, prints the
 * device and its channels, and logs out. The password is wiped as soon as the record is made, and
 * the record once the session is over.
 */
#include <cstdlib>
#include <cstdio>
#include <string>

#include "commands.h"
#include "host_platform.h"
#include "steps.h"

namespace host {

namespace {

constexpr int64_t kHostDeviceId = 1;

// From the environment when the variable is set, else asked for on the terminal.
bool ReadPassword(const std::string& environmentName, std::string* password) {
  const char* fromEnvironment = std::getenv(environmentName.c_str());
  // A variable that is set but empty counts as not set and leads to the prompt.
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
    *password = fromEnvironment;
    return true;
  }
  const std::string prompt = "Password (" + environmentName + " is not set): ";
  return ReadHiddenLine(prompt.c_str(), password);
}

bool BuildLoginRecord(const LoginOptions& options, LoginRecord* record) {
  std::string password;
  if (!ReadPassword(options.passwordEnvironment, &password)) {
    std::fprintf(stderr, "nvr-host: no password given\n");
    return false;
  }
  std::string error;
  const bool made = MakeLoginRecord(options.address, options.port, options.user, password, record, &error);
  // Wiped before the result is looked at, so it happens on failure too.
  WipeText(&password);
  if (!made) std::fprintf(stderr, "nvr-host: %s\n", error.c_str());
  return made;
}

bool RunSession(const HostApi& api, const Library& vendor, const LoginRecord& record) {
  LoginResult device{};
  const int64_t loginId = LogIn(api, kHostDeviceId, record, &device);
  if (loginId < 0) return false;
  PrintDevice(device);
  PrintChannelTable(api, vendor, loginId, device);
  // Once logged in, the logout alone decides the result.
  return LogOut(api, loginId);
}

}  // namespace

int RunLogin(const HostApi& api, const Library& vendor, const LoginOptions& options) {
  LoginRecord record{};
  // Comes before StartPlugin, so a missing password leaves no plug-in to stop.
  if (!BuildLoginRecord(options, &record)) return kExitUsage;
  bool ok = StartPlugin(api, nullptr);
  if (ok) ok = RunSession(api, vendor, record);
  WipeLoginRecord(&record);
  StopPlugin(api);
  return ok ? kExitOk : kExitStepFailed;
}

}  // namespace host
