// nvr-host completion bash|powershell: a completion script made from the same command tree as
// --help, so that a command or option added to the table completes without more work.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace host {

struct CompletionOptions {
  std::string shell;
};

CLI::App* AddCompletionCommand(CLI::App& app, CompletionOptions& options);
// Prints the script for the tree of `app`; exit code 0.
int PrintCompletion(const CLI::App& app, const CompletionOptions& options);

}  // namespace host
