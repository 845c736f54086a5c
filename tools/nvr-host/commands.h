// The console's subcommands. Each command file registers itself with a static RegisterCommand.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

#include "host_api.h"
#include "session.h"

namespace host {

struct Command {
  std::string name;
  std::string summary;
  std::string example;  // shown by --help
  // Adds the command's options to its subcommand; they are stored where the command keeps them.
  std::function<void(CLI::App&)> addOptions;
  // The job, run logged in.
  std::function<void(Session&)> run;
  // For a command that changes the device for good, what it does ("Restart the device"): asked
  // before the login unless --yes is given. Empty for the others.
  std::function<std::string()> confirmation = nullptr;
};

std::vector<Command>& Commands();

// The check of a number of seconds from `low` to `high`, said as people write them ("0.1 to 3600").
CLI::Validator SecondsBetween(double low, double high);

struct RegisterCommand {
  explicit RegisterCommand(Command command) { Commands().push_back(std::move(command)); }
};

// The plug-in's main jobs on the simulator, step by step, writing its files into `outDir` (a fresh
// folder under the system's temporary folder when empty). It logs in by itself: to the simulator's
// default device unless the options or the environment name another.
int RunDemo(const ToolOptions& options, const std::string& outDir);

}  // namespace host
