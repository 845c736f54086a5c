// nvr-host: drives the plug-in as a host does, loading it by path and finding its exports by name.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "commands.h"
#include "completion.h"
#include "host_api.h"
#include "host_platform.h"
#include "session.h"
#include "steps.h"
#include "trace_report.h"

namespace host {

// Filled by the commands' static registrations, before main runs.
std::vector<Command>& Commands() {
  // Built on the first call, so registrations in other source files can use it whatever order
  // their statics are initialised in.
  static std::vector<Command> commands;
  return commands;
}

CLI::Validator SecondsBetween(double low, double high) {
  const auto shown = [](double value) {
    char text[32];
    // %g leaves out trailing zeros, so 60.0 reads as "60" in the help and the errors.
    std::snprintf(text, sizeof text, "%g", value);
    return std::string(text);
  };
  const std::string range = shown(low) + " to " + shown(high);
  return CLI::Validator(
      [=](std::string& text) {
        double value = 0;
        if (!CLI::detail::lexical_cast(text, value)) return "expected seconds, " + range;
        return value >= low && value <= high ? std::string() : "Value " + text + " not in range " + range;
      },
      "SECONDS in [" + range + "]");
}

}  // namespace host

namespace {

namespace fs = std::filesystem;

constexpr const char* kFooter =
    "Exit codes: 0 done, 1 other failure, 2 usage, 3 login refused, 4 a step refused by the device,\n"
    "130 interrupted (Ctrl-C), 143 terminated (SIGTERM).\n"
    "reboot, upgrade, factory-reset and plan --set or --clear ask first on a terminal; elsewhere they\n"
    "need --yes.";

// Beside the program, or in the lib/ folder next to its bin/ folder as the packages lay it out.
std::string DefaultPluginPath() {
  // For /opt/nvr/bin/nvr-host this looks in /opt/nvr/bin first and then in /opt/nvr/lib. Without a
  // known executable path, the bare file name is left for the system's library search.
  const std::string executable = host::ExecutablePath();
  if (executable.empty()) return host::PluginFileName();
  const fs::path folder = fs::path(executable).parent_path();
  const fs::path beside = folder / host::PluginFileName();
  const fs::path packaged = folder.parent_path() / "lib" / host::PluginFileName();
  std::error_code error;
  // A copy beside the program wins. When neither exists, the path beside it is returned, so a
  // later load error names that place. The error_code overloads keep a failed lookup from
  // throwing.
  if (!fs::exists(beside, error) && fs::exists(packaged, error)) return packaged.string();
  return beside.string();
}

// Targets of the parsed options. CLI11 keeps references to these fields, so the object must stay
// in place from AddToolOptions until parsing is over.
struct Cli {
  host::ToolOptions options;
  host::TraceOptions trace;
  host::CompletionOptions completion;
  std::string address;
  uint16_t port = 0;
  std::string user;
  // The option pointers are null until AddToolOptions sets them, and Connection needs the first
  // three.
  CLI::Option* addressOption = nullptr;
  CLI::Option* portOption = nullptr;
  CLI::Option* userOption = nullptr;
  std::string refusedPassword;
  CLI::Option* passwordOption = nullptr;
  std::string demoOutDir;

  // What the command line gave of the connection; the rest comes from the environment or defaults.
  host::ConnectionRequest Connection() const {
    host::ConnectionRequest request;
    // The count tells a given option from an untouched field, so an address left out stays unset
    // in the request instead of becoming an empty one.
    if (addressOption->count() > 0) request.address = address;
    if (portOption->count() > 0) request.port = port;
    if (userOption->count() > 0) request.user = user;
    return request;
  }
};

void AddToolOptions(CLI::App& app, Cli& cli) {
  host::ToolOptions& options = cli.options;
  // The default shown in the help is captured here, so pluginPath has to be set before this call.
  app.add_option("--plugin", options.pluginPath, "Plug-in library to load")->capture_default_str();
  app.add_option("--plugin-log", options.pluginLog,
                 "Where the plug-in's own console lines go: a file, or - for standard error (default: nowhere)");
  app.add_flag("--json", options.json, "Print JSON Lines: one object per record, event or progress step");
  app.add_flag("-y,--yes", options.yes,
               "Go ahead with a change the device cannot undo (reboot, upgrade, factory-reset, a new record plan) "
               "without asking; needed where there is no terminal to ask on");
  cli.addressOption =
      app.add_option("--address", cli.address, "Device address, or host:port (else NVR_ADDRESS, else 127.0.0.1)");
  cli.portOption =
      app.add_option("--port", cli.port, "Device port (else NVR_PORT, else 8000)")->check(CLI::Range(1, 65535));
  cli.userOption = app.add_option("--user", cli.user, "User name (else NVR_USER, else admin)");
  host::AddTraceOptions(app, cli.trace);
  // Accepted only to refuse it without the value ever being shown back.
  cli.passwordOption = app.add_option("--password", cli.refusedPassword)->group("")->expected(0, 1);
}

// The order of --help: as an integrator goes through a device.
constexpr const char* kCommandOrder[] = {
    "info",     "cameras", "check",         "live",        "search",  "calendar", "playback", "download",
    "alarms",   "logs",    "video-loss",    "ptz",         "names",   "rename",   "time",     "timezone",
    "plan",     "snapshot", "io",           "reboot",      "factory-reset", "talk-format", "talk",     "upgrade"};

// A name missing from the list gets the list's length, 24, and so sorts after all listed ones;
// "check" gets 2.
size_t OrderOf(const std::string& name) {
  const auto* found = std::find(std::begin(kCommandOrder), std::end(kCommandOrder), name);
  return static_cast<size_t>(found - std::begin(kCommandOrder));
}

// The returned pointer belongs to the app; Main keeps it to ask after parsing whether this command
// was chosen.
CLI::App* AddCommand(CLI::App& app, const host::Command& command) {
  CLI::App* sub = app.add_subcommand(command.name, command.summary);
  sub->footer("Example:\n  " + command.example +
              "\n\n--address, --port, --user, --json, --yes, --trace, --plugin and --plugin-log go with "
              "every command (nvr-host --help).");
  command.addOptions(*sub);
  return sub;
}

void AddDemo(CLI::App& app, Cli& cli) {
  CLI::App* demo = app.add_subcommand("demo", "The plug-in's main jobs on the simulator, step by step");
  demo->add_option("--out-dir", cli.demoOutDir,
                   "Folder for the demo's files (default: a fresh folder under the system's temporary folder)");
  demo->footer(
      "Example:\n  nvr-host demo --out-dir demo-output\n\n"
      "It logs in to the simulator's default device, or to the one that --address, --port, --user and\n"
      "NVR_PASSWORD name; --plugin-log keeps the plug-in's own lines. It prints for people: --json is refused.");
}

// CLI11's vector form of parse expects the arguments last first and without the program name:
// "nvr-host info --json" becomes {"--json", "info"}.
std::vector<std::string> ReversedArguments(int argc, char** argv) {
  std::vector<std::string> arguments = host::Utf8Arguments(argc, argv);
  if (!arguments.empty()) arguments.erase(arguments.begin());
  std::reverse(arguments.begin(), arguments.end());
  return arguments;
}

// "nvr-host ptz move": the command and its subcommands as far as they were read.
std::string CommandPath(const CLI::App& app) {
  std::string path = app.get_name();
  // Goes down one level at a time through the subcommands that were parsed and ends at the
  // deepest. After a parse error this gives the part recognised so far.
  for (const CLI::App* sub = &app; !sub->get_subcommands().empty();) {
    sub = sub->get_subcommands().front();
    path += " " + sub->get_name();
  }
  return path;
}

// Returns the code it prints with, so callers can report and leave in one statement.
int UsageError(const std::string& message) {
  host::PrintError(host::kExitUsage, message);
  return host::kExitUsage;
}

// Sets up the options and commands, parses, then runs at most one command. Nothing touches the
// plug-in until the arguments have been accepted.
int Main(int argc, char** argv) {
  CLI::App app{"nvr-host: drives the nvr-adapter plug-in as a host does, one feature per command"};
  app.name("nvr-host");
  app.footer(std::string(host::kConnectionHelp) + "\n" + kFooter);
  Cli cli;
  cli.options.pluginPath = DefaultPluginPath();
  app.set_version_flag("--version", std::string("nvr-host ") + NVR_ADAPTER_VERSION);
  AddToolOptions(app, cli);
  // Lets options of the main program follow a command, as in "nvr-host info --json". Subcommands
  // inherit the setting when they are created, so it must come before the first one is added.
  app.fallthrough();
  // Zero is allowed so that a call without a command reaches the help at the end.
  app.require_subcommand(0, 1);
  AddDemo(app, cli);
  std::vector<std::pair<CLI::App*, const host::Command*>> subcommands;
  std::vector<host::Command>& commands = host::Commands();
  // Must be done before the next loop stores pointers to the elements; sorting or adding later
  // would leave them pointing at the wrong command or at freed memory. The stable sort keeps
  // unlisted commands, which share one rank, in registration order.
  std::stable_sort(commands.begin(), commands.end(),
                   [](const host::Command& a, const host::Command& b) { return OrderOf(a.name) < OrderOf(b.name); });
  for (const host::Command& command : commands) subcommands.emplace_back(AddCommand(app, command), &command);
  CLI::App* trace = host::AddTraceCommand(app, cli.trace);
  CLI::App* completion = host::AddCompletionCommand(app, cli.completion);
  try {
    std::vector<std::string> arguments = ReversedArguments(argc, argv);
    app.parse(arguments);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    // Set before the error is printed, from as much of the command as was read.
    host::SetCommandPath(CommandPath(app));
    return UsageError(error.what());
  }
  host::SetCommandPath(CommandPath(app));
  cli.options.connection = cli.Connection();
  // Comes before any command runs. The value is wiped first and the message does not contain it.
  if (cli.passwordOption->count() > 0) {
    host::WipeText(&cli.refusedPassword);
    return UsageError("a password is never taken from the command line; set NVR_PASSWORD, or type it when asked");
  }
  // These two return before tracing is switched on.
  if (trace->parsed()) return host::RunTraceReport(cli.trace, cli.options);
  if (completion->parsed()) return host::PrintCompletion(app, cli.completion);
  if (!host::SwitchTraceOn(cli.trace)) return host::kExitUsage;
  // At most one command can have been parsed. A command without a confirmation function passes an
  // empty text.
  for (const auto& [sub, command] : subcommands)
    if (sub->parsed())
      return host::RunCommand(cli.options, command->confirmation ? command->confirmation() : std::string(),
                              command->run);
  if (app.get_subcommand("demo")->parsed()) {
    if (cli.options.json)
      return UsageError("the demo prints for people and has no --json; the commands have (nvr-host info --json)");
    return host::RunDemo(cli.options, cli.demoOutDir);
  }
  // No command was given: the help goes to standard error with the usage exit code, so a script
  // reading standard output gets nothing.
  std::fputs(app.help().c_str(), stderr);
  return host::kExitUsage;
}

}  // namespace

// Last stop for standard exceptions from setup or a command: they become one line on standard
// error and the general failure code.
int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "nvr-host: %s\n", error.what());
    return host::kExitFailure;
  }
}
