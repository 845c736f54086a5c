// check: qualifies a device in one run. One step per feature of the plug-in, in the order a site
// brings them into use; each runs on its own, so a refused step is recorded and the next one runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "output_file.h"
#include "session.h"

namespace host {

struct CheckOptions {
  int64_t channel = 0;
  bool allChannels = false;
  bool write = false;
  double seconds = 3;
  OutputOptions report;
};

// What a step found: a short text for the table, and the same as values for JSON.
struct Figure {
  std::string text;
  Json values = Json::object();
  double seconds = -1;  // the step's time, when it was spent before the step ran (the login)
};

// Ends a step that cannot run on this device (or with this plug-in).
class StepNotSupported : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Ends a step that is left out of this run.
class StepSkipped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Ends a step whose exports answered but whose result is wrong (no data, a change not undone).
class StepFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class StepResult { kOk, kRefused, kNotSupported, kSkipped, kFailed };

struct StepReport {
  std::string step;
  int64_t channel = -1;  // -1: a step of the whole device
  StepResult result = StepResult::kOk;
  std::string exportName;  // of a refusal
  int64_t code = 0;
  Figure figure;  // what was found, or why the step did not pass
  double seconds = 0;
};

const char* ResultName(StepResult result);
// "ok", "refused: SDK_Login -9932", ...
std::string ResultText(const StepReport& report);

// What the steps share along one run.
struct CheckRun {
  CheckRun(Session& loggedIn, const CheckOptions& chosen, std::vector<int32_t> checked)
      : session(loggedIn), options(chosen), channels(std::move(checked)) {}

  Session& session;
  const CheckOptions& options;
  std::vector<int32_t> channels;  // those checked
  DeviceInfoExRecord deviceInfo{};
  bool haveDeviceInfo = false;
  std::map<int32_t, RecordFileEntry> newestRecording;  // by channel, as the record search found it
  bool messagesSubscribed = false;
  Json stateBefore;  // what --write must leave as it is, read before the first step
};

// Names, presets of the first channel checked, alarm outputs, and the device clock with this
// computer's at the same moment; a part that cannot be read is null.
Json ReadDeviceState(CheckRun& run);

// The export, or the end of the step when this plug-in lacks it.
template <class Function>
Function Have(Function function, const char* exportName) {
  if (function == nullptr) throw StepNotSupported(std::string("the plug-in does not export ") + exportName);
  return function;
}

using StepBody = std::function<Figure(CheckRun&, int32_t channel)>;

struct PlannedStep {
  std::string step;
  int64_t channel;  // -1 for the whole device
  StepBody body;
};

// The steps, each group in the order a site uses it.
void PlanDeviceSteps(CheckRun& run, std::vector<PlannedStep>* plan);
void PlanMediaSteps(CheckRun& run, std::vector<PlannedStep>* plan);
void PlanEventSteps(CheckRun& run, std::vector<PlannedStep>* plan);
void PlanWriteSteps(CheckRun& run, std::vector<PlannedStep>* plan);

// A picture through the login's message callback; with the event steps, which share that callback.
Figure SnapshotStep(CheckRun& run, int32_t channel);

// Runs every step on a logged-in session and prints the table (and writes the report); ends
// with exit 4 when a step was refused or failed.
void RunCheck(Session& session, const CheckOptions& options);

// "12.3" with one decimal.
std::string OneDecimal(double value);

}  // namespace host
