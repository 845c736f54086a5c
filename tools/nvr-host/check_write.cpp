// The check's steps that change the device, run only with --write: each change is read back and
// undone at once, and the last step compares the device with what it was before the check.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <set>

#include "check.h"
#include "device_records.h"
#include "steps.h"
#include "times.h"

namespace host {

namespace {

// Asks for the names of all channels in one call; the steps that change something read a single
// channel instead.
constexpr int64_t kAllChannels = -1;
constexpr const char* kTrialName = "nvr-host check";
// Used when the channel already bears the first trial name, where renaming to that name would
// prove nothing.
constexpr const char* kOtherTrialName = "nvr-host check 2";
constexpr int32_t kSetPreset = 16;
constexpr int32_t kClearPreset = 17;
// The highest number the preset step tries when it looks for a free one.
constexpr int64_t kLastPreset = 256;
constexpr int64_t kFirstOutput = 0;
// Clocks are read in whole seconds and the calls take time themselves, so two readings can be
// slightly off without the clock having been moved.
constexpr int64_t kClockSlackSeconds = 2;
// These keys are written by ReadDeviceState and read by Differences and SameClock, so a change has
// to reach all three.
constexpr const char* kClock = "clock";
constexpr const char* kDeviceClock = "device";
constexpr const char* kComputerClock = "computer";

// The length is bounded by the array, so a name that fills it without a terminating zero is still
// read correctly.
std::string NameOf(const ChannelNameEntry& entry) {
  return std::string(entry.name, strnlen(entry.name, sizeof entry.name));
}

std::string ReadName(CheckRun& run, int32_t channel) {
  const auto read = Have(run.session.api.GetChannelName, "SDK_GetChannelName");
  ChannelNames names(1);
  Check("SDK_GetChannelName", read(run.session.loginId, channel, names.Record()));
  return NameOf(names.Entry(0));
}

// Returns the numbers as a set, so a comparison does not depend on the order the device lists them
// in. With `listed` given, the full entries are appended there as well, in the device's order.
std::set<uint32_t> ReadPresets(CheckRun& run, int32_t channel, Json* listed = nullptr) {
  const auto query = Have(run.session.api.QueryPresetPointInfo, "SDK_QueryPresetPointInfo");
  auto list = std::make_unique<PresetListRecord>();
  Check("SDK_QueryPresetPointInfo", query(run.session.loginId, channel, list.get()));
  std::set<uint32_t> numbers;
  // Bounded by the size of the array too, so a count larger than the record can hold does not read
  // past its end.
  for (uint32_t k = 0; k < list->count && k < NVR_PRESET_LIST_SIZE; ++k) {
    const PresetListEntry& entry = list->entries[k];
    numbers.insert(entry.presetNumber);
    if (listed != nullptr)
      listed->push_back({{"preset", entry.presetNumber},
                         {"name", DeviceText(entry.name, sizeof entry.name)},
                         {"pan", entry.pan},
                         {"tilt", entry.tilt}});
  }
  return numbers;
}

std::vector<int64_t> ReadOutputs(CheckRun& run) {
  const auto read = Have(run.session.api.GetIOStateData, "SDK_GetIOStateData");
  // The first element holds the number of outputs and the states follow it, hence one more than
  // the maximum. An answer of 2, 1, 0 gives two outputs, the first on and the second off.
  std::vector<int64_t> states(NVR_MAX_ALARM_OUTPUTS + 1, 0);
  Check("SDK_GetIOStateData", read(run.session.loginId, states.data()));
  // A negative count becomes 0 and a too large one the maximum, so the range copied below stays
  // within the vector.
  const auto count = static_cast<size_t>(std::clamp<int64_t>(states[0], 0, NVR_MAX_ALARM_OUTPUTS));
  return std::vector<int64_t>(states.begin() + 1, states.begin() + 1 + static_cast<std::ptrdiff_t>(count));
}

int64_t ReadClock(CheckRun& run) {
  const auto read = Have(run.session.api.GetDeviceTime, "SDK_GetDeviceTime");
  int64_t seconds = 0;
  Check("SDK_GetDeviceTime", read(run.session.loginId, &seconds));
  return seconds;
}

int64_t ComputerClock() { return static_cast<int64_t>(std::time(nullptr)); }

// A clock read again `elapsed` seconds later, a running one or one that stands still, shows no
// more than a little slack besides.
bool ClockKept(int64_t before, int64_t after, int64_t elapsed) {
  // With a reading of 1000 and 3 seconds elapsed, anything from 998 to 1005 passes. A clock that
  // stands still at 1000 is inside that range as well.
  return after >= before - kClockSlackSeconds && after <= before + elapsed + kClockSlackSeconds;
}

// The value of `read`, or null when it is refused or not there.
template <class Read>
Json Readable(Read read) {
  try {
    return read();
  } catch (const CommandFailure& failure) {
    // Only a refusal and a missing function turn into null; other failures go on to the caller. A
    // part that is null in both states compares as equal.
    if (failure.ExitCode() != kExitRefused) throw;
  } catch (const StepNotSupported&) {
  }
  return nullptr;
}

// Once `change` has been made, `verify` reads it back and `undo` takes it back, however `verify`
// ends; a refused undo ends the step saying what is left changed.
void VerifyThenUndo(const std::function<void()>& verify, const std::function<int64_t()>& undo, const char* undoExport,
                    const std::string& leftChanged) {
  // The change has to be made and accepted before this is called, since the undo runs in either
  // case. When the verification throws, the undo comes first and then that same exception goes on,
  // so the step reports why the reading was wrong.
  try {
    verify();
  } catch (...) {
    undo();
    throw;
  }
  const int64_t undone = undo();
  // Only a negative code counts as a refusal here. The error carries the export and the code as
  // values, and the text names what stays changed.
  if (undone < 0)
    throw CommandFailure(kExitRefused,
                         std::string(undoExport) + " refused: " + std::to_string(undone) + "; " + leftChanged,
                         {{"export", undoExport}, {"code", undone}});
}

std::string Quoted(const std::string& deviceText) {
  return "\"" + DeviceText(deviceText.c_str(), deviceText.size()) + "\"";
}

Figure RenameStep(CheckRun& run, int32_t channel) {
  const auto rename = Have(run.session.api.SetChannelName, "SDK_SetChannelName");
  // Read before the rename because it is the only copy of the name the undo puts back.
  const std::string original = ReadName(run, channel);
  // Always differs from the current name, so reading it back shows that the rename took effect. A
  // channel named \"nvr-host check\" gets \"nvr-host check 2\".
  const std::string trial = original == kTrialName ? kOtherTrialName : kTrialName;
  Check("SDK_SetChannelName", rename(run.session.loginId, channel, trial.c_str()));
  VerifyThenUndo(
      [&] {
        const std::string renamed = ReadName(run, channel);
        if (renamed != trial) throw StepFailed("the new name reads back as " + Quoted(renamed));
      },
      [&] { return rename(run.session.loginId, channel, original.c_str()); }, "SDK_SetChannelName",
      "the channel is still named " + Quoted(trial));
  // An accepted undo does not show that the name is back, so it is read once more.
  const std::string restored = ReadName(run, channel);
  if (restored != original) throw StepFailed("the name is " + Quoted(restored) + ", not " + Quoted(original));
  return {"renamed " + Quoted(trial) + " and back to " + Quoted(original),
          {{"name", DeviceText(original.c_str(), original.size())}}};
}

// Returns the device's code unjudged, so the same call serves Check when setting and
// VerifyThenUndo when clearing.
int64_t PresetCommand(CheckRun& run, int32_t channel, int32_t command, int64_t preset) {
  const auto control = Have(run.session.api.PtzControl, "SDK_PtzControl");
  return control(run.session.loginId, channel, command, 0, 0, preset, 0, kTrialName);
}

Figure PresetStep(CheckRun& run, int32_t channel) {
  const std::set<uint32_t> before = ReadPresets(run, channel);
  // Finds the lowest number not in use, so no existing preset is overwritten and the clearing
  // removes only the trial one. With 1, 2 and 4 taken it is 3; with 1 to 256 all taken it reaches
  // 257 and the step is not supported.
  int64_t free = 1;
  while (free <= kLastPreset && before.count(static_cast<uint32_t>(free)) != 0) ++free;
  if (free > kLastPreset) throw StepNotSupported("every preset is in use");
  const std::string preset = "preset " + std::to_string(free);
  Check("SDK_PtzControl", PresetCommand(run, channel, kSetPreset, free));
  VerifyThenUndo(
      [&] {
        if (ReadPresets(run, channel).count(static_cast<uint32_t>(free)) == 0)
          throw StepFailed(preset + " was set but is not listed");
      },
      [&] { return PresetCommand(run, channel, kClearPreset, free); }, "SDK_PtzControl", preset + " is still set");
  // Compares the whole set, so a preset lost or added elsewhere is noticed too, though only by
  // number and not by name or position.
  if (ReadPresets(run, channel) != before) throw StepFailed("the presets differ from before after clearing " + preset);
  return {preset + " set, listed and cleared", {{"preset", free}}};
}

const char* OnOff(int64_t state) { return state != 0 ? "on" : "off"; }

Figure OutputStep(CheckRun& run, int32_t) {
  const auto control = Have(run.session.api.ControlIOData, "SDK_ControlIOData");
  // The device's own description is asked first, so a device without outputs is not sent a read it
  // may refuse. The list can still come back empty, which is checked before its first element is
  // used.
  if (run.session.device.alarmOutputCount == 0) throw StepNotSupported("the device has no alarm outputs");
  const std::vector<int64_t> before = ReadOutputs(run);
  if (before.empty()) throw StepNotSupported("the device lists no alarm output");
  const int64_t state = before[kFirstOutput];
  // Any state but 0 counts as on, so 1 is switched to 0 and 0 to 1. The undo sends the original
  // value, not the reverse of the switched one.
  const int64_t switched = state != 0 ? 0 : 1;
  Check("SDK_ControlIOData", control(run.session.loginId, kFirstOutput, switched));
  VerifyThenUndo(
      [&] {
        // Uses at, so a list that comes back empty after the switch throws instead of being read
        // out of range.
        if (ReadOutputs(run).at(kFirstOutput) != switched)
          throw StepFailed(std::string("output 0 still reads ") + OnOff(state) + " after switching it");
      },
      [&] { return control(run.session.loginId, kFirstOutput, state); }, "SDK_ControlIOData",
      std::string("output 0 is left ") + OnOff(switched));
  if (ReadOutputs(run) != before) throw StepFailed("the outputs differ from before");
  return {std::string("output 0 switched ") + OnOff(switched) + " and back " + OnOff(state),
          {{"output", kFirstOutput}, {"state", state}}};
}

// The clock is set to the time it has just read.
Figure ClockSetStep(CheckRun& run, int32_t) {
  const auto set = Have(run.session.api.SetDeviceTime, "SDK_SetDeviceTime");
  // Taken before the first reading of the device, and the end is taken after the second, so the
  // elapsed time covers everything between the two readings. Taken later, a slow call could make a
  // normally running clock look as if it had jumped.
  const int64_t read = ComputerClock();
  const int64_t before = ReadClock(run);
  // Needs no undo: the value is the device's own reading, so the clock is put back by no more than
  // the time since that reading.
  Check("SDK_SetDeviceTime", set(run.session.loginId, before));
  const int64_t after = ReadClock(run);
  if (!ClockKept(before, after, ComputerClock() - read))
    throw StepFailed("the clock moved by " + std::to_string(after - before) + " s");
  return {"set to its own time, " + TimeText(LocalTime(before)), {{"time", IsoTime(LocalTime(before))}}};
}

bool SameClock(const Json& before, const Json& after) {
  // A clock that could not be read is null. Null both times counts as the same, null only once as
  // a difference.
  if (!before.is_object() || !after.is_object()) return before == after;
  const auto at = [](const Json& clock, const char* key) { return clock[key].get<int64_t>(); };
  // The computer's clock supplies the elapsed time. If the device went from 1000 to 1060 while the
  // computer went from 5000 to 5060, the accepted range is 998 to 1062.
  return ClockKept(at(before, kDeviceClock), at(after, kDeviceClock),
                   at(after, kComputerClock) - at(before, kComputerClock));
}

// The parts of two states that differ.
std::vector<std::string> Differences(const Json& before, const Json& after) {
  std::vector<std::string> differ;
  for (const auto& [key, value] : before.items()) {
    // The clock is the one part expected to change between two states, so it is compared with its
    // allowance and the rest exactly. Each key of `before` has to exist in `after`, which holds
    // when both come from ReadDeviceState.
    const bool same = key == kClock ? SameClock(value, after[key]) : after[key] == value;
    if (!same) differ.push_back(key);
  }
  return differ;
}

Figure LeftAsFoundStep(CheckRun& run, int32_t) {
  Json after = ReadDeviceState(run);
  // Recorded before the comparison, so the state is in the output even when the step fails.
  run.session.out.Record({{"type", "deviceState"}, {"when", "after"}, {"state", after}});
  const std::vector<std::string> differ = Differences(run.stateBefore, after);
  if (!differ.empty()) {
    std::string list;
    for (const std::string& key : differ) list += (list.empty() ? "" : ", ") + key;
    throw StepFailed("differs from before the check: " + list);
  }
  return {"names, presets, outputs and clock as before the check", {{"compared", run.stateBefore.size()}}};
}

}  // namespace

Json ReadDeviceState(CheckRun& run) {
  // Presets are read for the first channel only, the one PlanWriteSteps uses for its changes,
  // while names are read for all. The list of channels must not be empty.
  const int32_t channel = run.channels.front();
  Json state = Json::object();
  // Each part is read through Readable on its own, so one the device refuses becomes null and the
  // others are still taken.
  state["names"] = Readable([&] {
    const auto read = Have(run.session.api.GetChannelName, "SDK_GetChannelName");
    ChannelNames names(run.session.device.analogChannelCount + run.session.device.ipChannelCount);
    // Without channels the result is an empty list and the device is not asked.
    if (names.Channels() == 0) return Json::array();
    Check("SDK_GetChannelName", read(run.session.loginId, kAllChannels, names.Record()));
    Json list = Json::array();
    for (size_t i = 0; i < names.Channels(); ++i) list.push_back(DeviceText(names.Entry(i).name, NVR_CHANNEL_NAME_LEN));
    return list;
  });
  state["presets"] = Readable([&] {
    Json listed = Json::array();
    ReadPresets(run, channel, &listed);
    return listed;
  });
  state["outputs"] = Readable([&] { return Json(ReadOutputs(run)); });
  state[kClock] = Readable([&] {
    // The computer's clock is read just before the device's, in the same order for each state, so
    // the delay between the two largely cancels out when states are compared.
    const int64_t computer = ComputerClock();
    return Json{{kDeviceClock, ReadClock(run)}, {kComputerClock, computer}};
  });
  return state;
}

void PlanWriteSteps(CheckRun& run, std::vector<PlannedStep>* plan) {
  const int32_t channel = run.channels.front();
  // Without --write the step stays in the plan, but its body is replaced by one that only reports
  // it as skipped, so nothing reaches the device.
  const auto writing = [&run](StepBody body) -> StepBody {
    if (run.options.write) return body;
    return [](CheckRun&, int32_t) -> Figure { throw StepSkipped("changes the device: only with --write"); };
  };
  plan->push_back({"rename channel", channel, writing(&RenameStep)});
  plan->push_back({"set preset", channel, writing(&PresetStep)});
  plan->push_back({"switch alarm output", -1, writing(&OutputStep)});
  plan->push_back({"set clock", -1, writing(&ClockSetStep)});
  // Goes last so that it sees the result of all the changes, and is left out without --write, when
  // there are none to check. The -1 stands in for a channel in steps that concern the whole
  // device.
  if (run.options.write) plan->push_back({"left as found", -1, &LeftAsFoundStep});
}

}  // namespace host
