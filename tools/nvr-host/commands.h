// The console's subcommands; each returns the process exit code.
#pragma once

#include <cstdint>
#include <string>

#include "host_api.h"

namespace host {

enum ExitCode { kExitOk = 0, kExitStepFailed = 1, kExitUsage = 2 };

// The plug-in's main job on the simulator's default site.
int RunDemo(const HostApi& api, const Library& vendor);

struct LoginOptions {
  std::string address;
  uint16_t port = 8000;
  std::string user;
  std::string passwordEnvironment = "NVR_PASSWORD";
};

// Logs in to a real device, shows what it reports, logs out.
int RunLogin(const HostApi& api, const Library& vendor, const LoginOptions& options);

}  // namespace host
