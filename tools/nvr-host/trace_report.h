// The plug-in's trace as nvr-host shows it: `nvr-host --trace FILE` switches the trace on for one
// run, `nvr-host trace FILE` prints a trace as a table and a summary.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "session.h"

namespace host {

struct TraceOptions {
  std::string path;   // --trace: the file the plug-in traces this run into
  std::string level = "vendor";
  std::string file;   // the trace command's file
  size_t slowest = 10;
};

// Adds --trace and --trace-level to the program's options.
void AddTraceOptions(CLI::App& app, TraceOptions& options);
// Asks the plug-in, through its environment, for a trace of this run. False, with the reason
// printed, when the file or its rotated .1 exists already: the console never writes over a file
// it did not create.
bool SwitchTraceOn(const TraceOptions& options);

// The `trace` command.
CLI::App* AddTraceCommand(CLI::App& app, TraceOptions& options);
int RunTraceReport(const TraceOptions& options, const ToolOptions& tool);

}  // namespace host
