// Demo step: PTZ on channel 0. The camera pans and zooms for a moment, three named presets are
// stored at different positions and listed with them, one is recalled, and the channel's cruise
// routes and patterns are shown.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "demo.h"
#include "steps.h"

namespace host {

namespace {

constexpr int32_t kChannelIndex = 0;
constexpr int64_t kSpeed = 5;
// How long a move runs between its start and stop commands; a longer time brings the camera
// further.
constexpr auto kMoment = std::chrono::milliseconds(600);

// Host command codes.
constexpr int32_t kTiltUp = 1;
constexpr int32_t kPanLeft = 3;
constexpr int32_t kPanRight = 4;
constexpr int32_t kZoomIn = 9;
constexpr int32_t kGoToPreset = 15;
constexpr int32_t kSetPreset = 16;
constexpr int32_t kCruise = 18;

// One row of the demo: where to move first, and under which number and name to store the position
// reached.
struct NamedPreset {
  int64_t number;
  const char* name;
  int32_t moveBefore;  // the move that brings the camera to the preset's position
  const char* moveText;
};

// The order matters, as each move starts from where the one before ended. RecallPreset is later
// called with the second row, so that the camera has to travel back from the third.
constexpr NamedPreset kPresets[] = {
    {1, "Gate", kPanRight, "pan right"},
    {2, "Car park", kPanLeft, "pan left"},
    {3, "Lobby", kTiltUp, "tilt up"},
};

// Prints the outcome and returns it as a bool, so a caller can report and decide in one
// expression.
bool Report(const char* what, int64_t result) {
  if (result == 0) DemoPrint("  %-40s ok\n", what);
  else DemoPrint("  %-40s failed: %lld\n", what, static_cast<long long>(result));
  return result == 0;
}

// All PTZ commands go through this one call. The same argument carries the speed for a move and
// the number for a preset, so preset commands must pass their number explicitly; otherwise the
// default speed of 5 would be taken as preset 5.
int64_t Control(const DemoSession& session, int32_t command, bool stop, int64_t speedOrPreset = kSpeed,
                const char* presetName = nullptr) {
  return session.api.PtzControl(session.loginId, kChannelIndex, command, stop ? 1 : 0, 0, speedOrPreset, 0,
                                presetName);
}

// Starts a move, lets it run for a moment and stops it.
bool MoveForAMoment(const DemoSession& session, int32_t command, const char* what) {
  const std::string text = std::string(what) + " at speed " + std::to_string(kSpeed) + " for a moment";
  // If the move was not accepted, there is nothing to stop and no reason to wait.
  if (!Report(text.c_str(), Control(session, command, false))) return false;
  std::this_thread::sleep_for(kMoment);
  // A stop repeats the command that started the move, with the stop flag set.
  return Report("  stop", Control(session, command, true));
}

bool StorePresets(const DemoSession& session) {
  bool ok = true;
  for (const NamedPreset& preset : kPresets) {
    // The call stands before the && so that one failure does not skip the remaining moves and
    // presets; ok still remembers it.
    ok = MoveForAMoment(session, preset.moveBefore, preset.moveText) && ok;
    const std::string text = "store preset " + std::to_string(preset.number) + " \"" + preset.name + "\"";
    ok = Report(text.c_str(), Control(session, kSetPreset, false, preset.number, preset.name)) && ok;
  }
  return ok;
}

bool ListPresets(const DemoSession& session) {
  // make_unique zeroes the record, so the count is 0 and the names are empty before the plug-in
  // fills it.
  auto list = std::make_unique<PresetListRecord>();
  const int64_t result = session.api.QueryPresetPointInfo(session.loginId, kChannelIndex, list.get());
  // The result is not zero here, so Report prints the failure and returns false.
  if (result != 0) return Report("SDK_QueryPresetPointInfo", result);
  DemoPrint("\n  %-7s %-20s %8s %8s %8s\n", "preset", "name", "pan", "tilt", "zoom");
  // The count comes from the plug-in, so the loop is also bounded by the size of the array. The
  // line below the table prints the count as it was received.
  for (uint32_t k = 0; k < list->count && k < NVR_PRESET_LIST_SIZE; ++k) {
    const PresetListEntry& entry = list->entries[k];
    const std::string name = Printable(entry.name, sizeof entry.name);
    DemoPrint("  %-7u %-20s %8.0f %8.0f %8.0f\n", entry.presetNumber, name.c_str(), entry.pan, entry.tilt, entry.zoom);
  }
  DemoPrint("  (%u preset(s); positions in the device's raw units)\n\n", list->count);
  return true;
}

// Going to a preset rewrites its name as well, so the host passes the name again.
bool RecallPreset(const DemoSession& session, const NamedPreset& preset) {
  const std::string text = "recall preset " + std::to_string(preset.number) + " \"" + preset.name + "\"";
  // Passing no name here would leave the device without the one to write back, so the name comes
  // from the same row that stored it.
  return Report(text.c_str(), Control(session, kGoToPreset, false, preset.number, preset.name));
}

std::string PointsText(const CruiseRouteEntry& route) {
  std::string text;
  // Goes over half of the slots in the array and prints the slot number of each point, so gaps
  // between used slots remain visible.
  for (uint32_t j = 0; j < NVR_CRUISE_POINT_SLOTS / 2; ++j) {
    const CruisePointSlot& point = route.points[j];
    // A slot counts as unused only when all three values are zero, because preset index 0 alone is
    // valid and means preset 1.
    if (point.presetIndex == 0 && point.dwell == 0 && point.speed == 0) continue;
    // The index counts from 0 and the printed preset from 1: index 1, dwell 10 and speed 5 in slot
    // 0 become "[0] preset 2 for 10 s at 5;".
    text += " [" + std::to_string(j) + "] preset " + std::to_string(point.presetIndex + 1) + " for " +
            std::to_string(point.dwell) + " s at " + std::to_string(point.speed) + ";";
  }
  return text;
}

bool ShowCruiseRoutes(const DemoSession& session) {
  auto list = std::make_unique<CruiseListRecord>();  // zeroed: the counts start at 0
  const int64_t result = session.api.QueryLoopInfo(session.loginId, kChannelIndex, list.get());
  if (result != 0) return Report("SDK_QueryLoopInfo", result);
  DemoPrint("\n  %u cruise route(s)\n", list->routeCount);
  for (const CruiseRouteEntry& route : list->routes) {
    // Every route slot is visited, and a route number of 0 marks an empty one. The reported route
    // count is printed but does not steer the loop, so routes after a gap are found too.
    if (route.routeNumber == 0) continue;
    const std::string name = Printable(route.name, sizeof route.name);
    DemoPrint("  route %u  %-16s %u point(s):%s\n", route.routeNumber, name.c_str(), route.pointCount,
                PointsText(route).c_str());
  }
  DemoPrint("\n");
  const bool started = Report("start the cruise on route 1", Control(session, kCruise, false));
  // The stop is sent even if the start failed, and the && comes after it so that both results
  // count.
  return Report("stop the cruise", Control(session, kCruise, true)) && started;
}

bool ShowPatterns(const DemoSession& session) {
  auto list = std::make_unique<PatternListRecord>();
  const int64_t result = session.api.QueryPatternInfo(session.loginId, kChannelIndex, list.get());
  if (result != 0) return Report("SDK_QueryPatternInfo", result);
  DemoPrint("\n  %u pattern(s):", list->count);
  for (uint32_t i = 0; i < list->count && i < NVR_PATTERN_SLOTS; ++i) {
    const PatternListEntry& entry = list->patterns[i];
    // Slots without a pattern are passed over, so fewer names than the printed count may appear.
    if (entry.present != 0) DemoPrint(" %s", Printable(entry.name, sizeof entry.name).c_str());
  }
  DemoPrint("\n");
  return true;
}

bool ApiAvailable(const HostApi& api) {
  return api.PtzControl != nullptr && api.QueryPresetPointInfo != nullptr && api.QueryLoopInfo != nullptr &&
         api.QueryPatternInfo != nullptr;
}

}  // namespace

bool DemoPtz(DemoSession& session) {
  PrintHeading("PTZ");
  if (!ApiAvailable(session.api)) {
    DemoPrint("  (the plug-in does not export the PTZ functions yet)\n");
    return true;
  }
  DemoPrint("  channel %d\n", kChannelIndex);
  bool ok = MoveForAMoment(session, kPanRight, "pan right");
  ok = MoveForAMoment(session, kZoomIn, "zoom in") && ok;
  // Storing comes before listing and recalling, which both rely on the presets it has just
  // written.
  ok = StorePresets(session) && ok;
  ok = ListPresets(session) && ok;
  ok = RecallPreset(session, kPresets[1]) && ok;
  ok = ShowCruiseRoutes(session) && ok;
  // Each part runs whatever happened before it; the step succeeds only if all of them did.
  return ShowPatterns(session) && ok;
}

}  // namespace host
