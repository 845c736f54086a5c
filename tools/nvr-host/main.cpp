// nvr-host: drives the plug-in as a host does, loading it by path and finding its exports by name.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "commands.h"
#include "host_api.h"
#include "host_platform.h"
#include "steps.h"

namespace {

namespace fs = std::filesystem;

struct Options {
  std::string pluginPath;
  std::string refusedPassword;
  CLI::Option* passwordOption = nullptr;
  host::LoginOptions login;
};

// Beside the program, or in the lib/ folder next to its bin/ folder as the packages lay it out.
std::string DefaultPluginPath() {
  const std::string executable = host::ExecutablePath();
  if (executable.empty()) return host::PluginFileName();
  const fs::path folder = fs::path(executable).parent_path();
  const fs::path beside = folder / host::PluginFileName();
  const fs::path packaged = folder.parent_path() / "lib" / host::PluginFileName();
  std::error_code error;
  if (!fs::exists(beside, error) && fs::exists(packaged, error)) return packaged.string();
  return beside.string();
}

// A relative path names a file from the current folder, not one on the loader's search path.
std::string AbsoluteIfPresent(const std::string& path) {
  std::error_code error;
  if (!fs::exists(path, error)) return path;
  const fs::path absolute = fs::absolute(path, error);
  return error ? path : absolute.string();
}

bool OpenPlugin(const std::string& path, host::Library* plugin, host::HostApi* api) {
  std::string error;
  if (!plugin->Open(AbsoluteIfPresent(path), &error)) {
    std::fprintf(stderr, "nvr-host: cannot load the plug-in %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  if (!host::LoadHostApi(*plugin, api, &error)) {
    std::fprintf(stderr, "nvr-host: %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

// The plug-in has already loaded the vendor library; opening it again gives that same library.
// Without a folder the loader finds it among those loaded, wherever it came from.
void OpenVendor(const std::string& pluginPath, host::Library* vendor) {
  const fs::path folder = fs::path(AbsoluteIfPresent(pluginPath)).parent_path();
  if (!folder.empty() && vendor->Open((folder / host::VendorFileName()).string(), nullptr)) return;
  vendor->Open(host::VendorFileName(), nullptr);
}

void AddLoginCommand(CLI::App& app, Options& options) {
  CLI::App* login = app.add_subcommand("login", "Log in to a device, show what it reports, log out");
  login->add_option("--address", options.login.address, "Device address")->required();
  login->add_option("--port", options.login.port, "Device port")->check(CLI::Range(1, 65535))->capture_default_str();
  login->add_option("--user", options.login.user, "User name")->required();
  login->add_option("--password-env", options.login.passwordEnvironment,
                    "Environment variable holding the password; without it the password is asked for")
      ->capture_default_str();
  // Accepted only to refuse it without the value ever being shown back.
  options.passwordOption = login->add_option("--password", options.refusedPassword)->group("")->expected(0, 1);
}

int Run(const std::string& command, const Options& options) {
  host::Library plugin;
  host::HostApi api;
  if (!OpenPlugin(options.pluginPath, &plugin, &api)) return host::kExitUsage;
  host::Library vendor;
  OpenVendor(options.pluginPath, &vendor);
  if (command == "login") return host::RunLogin(api, vendor, options.login);
  return host::RunDemo(api, vendor);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    CLI::App app{"nvr-host: drives the nvr-adapter plug-in as a host does"};
    Options options;
    options.pluginPath = DefaultPluginPath();
    app.set_version_flag("--version", std::string("nvr-host ") + NVR_ADAPTER_VERSION);
    app.add_option("--plugin", options.pluginPath, "Plug-in library to load")->capture_default_str();
    app.fallthrough();
    app.require_subcommand(0, 1);
    app.add_subcommand("demo", "The plug-in's main job on the simulator's default site (the default)");
    AddLoginCommand(app, options);
    try {
      app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
      return app.exit(error) == 0 ? host::kExitOk : host::kExitUsage;  // help or a usage error
    }
    if (options.passwordOption->count() > 0) {
      host::WipeText(&options.refusedPassword);
      std::fprintf(stderr, "nvr-host: a password is never taken from the command line; "
                           "set it in the variable named by --password-env, or type it when asked\n");
      return host::kExitUsage;
    }
    const auto chosen = app.get_subcommands();
    return Run(chosen.empty() ? std::string("demo") : chosen.front()->get_name(), options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "nvr-host: %s\n", error.what());
    return host::kExitStepFailed;
  }
}
