// nvr-host: drives the plug-in as a host does, loading it by path and finding its exports by name.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "commands.h"
#include "host_api.h"
#include "host_platform.h"
#include "session.h"
#include "steps.h"
#include "trace_report.h"

namespace host {

// Filled by the commands' static registrations, before main runs.
std::vector<Command>& Commands() {
  static std::vector<Command> commands;
  return commands;
}

}  // namespace host

namespace {

namespace fs = std::filesystem;

constexpr const char* kFooter =
    "The password is read from NVR_PASSWORD, or asked for without echo; never from the command line.\n"
    "Exit codes: 0 done, 1 other failure, 2 usage, 3 login refused, 4 a step refused by the device,\n"
    "130 interrupted.";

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

struct Cli {
  host::ToolOptions options;
  host::TraceOptions trace;
  std::string refusedPassword;
  CLI::Option* passwordOption = nullptr;
};

void AddToolOptions(CLI::App& app, Cli& cli) {
  host::ToolOptions& options = cli.options;
  app.add_option("--plugin", options.pluginPath, "Plug-in library to load")->capture_default_str();
  app.add_option("--plugin-log", options.pluginLog,
                 "Where the plug-in's own console lines go: a file, or - for standard error (default: nowhere)");
  app.add_flag("--json", options.json, "Print JSON Lines: one object per record, event or progress step");
  app.add_option("--address", options.connection.address, "Device address")->capture_default_str();
  app.add_option("--port", options.connection.port, "Device port")->check(CLI::Range(1, 65535))->capture_default_str();
  app.add_option("--user", options.connection.user, "User name")->capture_default_str();
  host::AddTraceOptions(app, cli.trace);
  // Accepted only to refuse it without the value ever being shown back.
  cli.passwordOption = app.add_option("--password", cli.refusedPassword)->group("")->expected(0, 1);
}

// The order of --help: as an integrator goes through a device.
constexpr const char* kCommandOrder[] = {
    "info",  "live",   "search", "calendar", "playback", "download", "alarms", "logs",   "video-loss",  "ptz",
    "names", "rename", "time",   "timezone", "plan",     "snapshot", "io",     "reboot", "talk-format", "upgrade"};

size_t OrderOf(const std::string& name) {
  const auto* found = std::find(std::begin(kCommandOrder), std::end(kCommandOrder), name);
  return static_cast<size_t>(found - std::begin(kCommandOrder));
}

CLI::App* AddCommand(CLI::App& app, const host::Command& command) {
  CLI::App* sub = app.add_subcommand(command.name, command.summary);
  sub->footer("Example:\n  " + command.example +
              "\n\n--address, --port, --user, --json, --plugin and --plugin-log go with every command "
              "(nvr-host --help).");
  command.addOptions(*sub);
  return sub;
}

std::vector<std::string> ReversedArguments(int argc, char** argv) {
  std::vector<std::string> arguments = host::Utf8Arguments(argc, argv);
  if (!arguments.empty()) arguments.erase(arguments.begin());
  std::reverse(arguments.begin(), arguments.end());
  return arguments;
}

int RunDemo(const host::ToolOptions& options) {
  host::Library plugin;
  host::HostApi api;
  host::Library vendor;
  if (!host::OpenLibraries(options.pluginPath, &plugin, &api, &vendor)) return host::kExitFailure;
  return host::RunDemo(api, vendor);
}

int Main(int argc, char** argv) {
  CLI::App app{"nvr-host: drives the nvr-adapter plug-in as a host does, one feature per command"};
  app.name("nvr-host");
  app.footer(kFooter);
  Cli cli;
  cli.options.pluginPath = DefaultPluginPath();
  app.set_version_flag("--version", std::string("nvr-host ") + NVR_ADAPTER_VERSION);
  AddToolOptions(app, cli);
  app.fallthrough();
  app.require_subcommand(0, 1);
  CLI::App* demo = app.add_subcommand("demo", "The plug-in's main jobs on the simulator's default site (the default)");
  demo->footer("Example:\n  nvr-host demo");
  std::vector<std::pair<CLI::App*, const host::Command*>> subcommands;
  std::vector<host::Command>& commands = host::Commands();
  std::stable_sort(commands.begin(), commands.end(),
                   [](const host::Command& a, const host::Command& b) { return OrderOf(a.name) < OrderOf(b.name); });
  for (const host::Command& command : commands) subcommands.emplace_back(AddCommand(app, command), &command);
  CLI::App* trace = host::AddTraceCommand(app, cli.trace);
  try {
    std::vector<std::string> arguments = ReversedArguments(argc, argv);
    app.parse(arguments);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? host::kExitOk : host::kExitUsage;  // help or a usage error
  }
  if (cli.passwordOption->count() > 0) {
    host::WipeText(&cli.refusedPassword);
    std::fprintf(stderr,
                 "nvr-host: a password is never taken from the command line; "
                 "set NVR_PASSWORD, or type it when asked\n");
    return host::kExitUsage;
  }
  if (trace->parsed()) return host::RunTraceReport(cli.trace, cli.options);
  if (!host::SwitchTraceOn(cli.trace)) return host::kExitUsage;
  for (const auto& [sub, command] : subcommands)
    if (sub->parsed()) return host::RunCommand(cli.options, command->run);
  return RunDemo(cli.options);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "nvr-host: %s\n", error.what());
    return host::kExitFailure;
  }
}
