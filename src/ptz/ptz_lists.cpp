// The lists of a PTZ channel: presets and cruise routes read from the device, and the patterns.
#include <string>
#include <vector>

#include "core/export_guard.h"
#include "core/platform.h"
#include "core/plugin_context.h"
#include "core/text.h"
#include "nvr_adapter.h"
#include "ptz/ptz_target.h"
#include "vendor/vendor_ptz.h"

namespace ptz {

namespace {

// The device counts its routes from 1, the host's array from 0, hence the subtraction in
// QueryRoutes.
constexpr vendor::LONG kFirstRoute = 1;
// Must not exceed the number of slots in PatternListRecord, since FillPatterns writes this many.
constexpr uint32_t kPatternCount = 8;

// ---- presets ----------------------------------------------------------------------------------

bool Listed(const vendor::PresetName& preset) { return preset.pan != 0 && preset.tilt != 0; }

// Both field sizes are passed for the name, since the device's field and the host's are separate
// types and may differ in length.
void WritePreset(const vendor::PresetName& preset, PresetListEntry* entry) {
  entry->presetNumber = preset.presetNumber;
  core::CopyField(entry->name, sizeof entry->name, preset.name, sizeof preset.name);
  entry->pan = preset.pan;
  entry->tilt = preset.tilt;
  entry->zoom = preset.zoom;
}

// Reads all presets into a local buffer, then copies just the listed ones into the host's record,
// so a failed read leaves that record unchanged.
int64_t QueryPresets(const Target& target, PresetListRecord* record) {
  // One read for every preset of the channel.
  std::vector<vendor::PresetName> presets(vendor::kPresetCount, vendor::SizedRecord<vendor::PresetName>());
  // In bytes, not in presets: the vendor fills the whole array in a single call.
  const auto bufferSize = static_cast<vendor::DWORD>(presets.size() * sizeof(vendor::PresetName));
  vendor::DWORD returned = 0;
  // The device's last error, not the call's result, tells whether the list is good.
  vendor::NET_DVR_GetDVRConfig(target.loginId, vendor::kGetPresetNames, target.Channel(), presets.data(), bufferSize,
                               &returned);
  if (vendor::NET_DVR_GetLastError() != 0) return NVR_FAILED;
  uint32_t listed = 0;
  for (const vendor::PresetName& preset : presets) {
    if (!Listed(preset)) continue;
    // Listed presets are packed without gaps: if only presets 2 and 5 are listed, they land in
    // entries 0 and 1. The host must therefore go by presetNumber, not by position.
    WritePreset(preset, &record->entries[listed]);
    record->count = ++listed;
  }
  return 0;
}

// ---- cruise routes and patterns ---------------------------------------------------------------

// The plug-in's own name of a list item: a fixed text in the system's code page and the number.
void WriteItemName(std::u16string_view text, uint32_t number, char* field, size_t width) {
  // Number 3 gives the fixed text followed directly by "3". The text is converted on each call,
  // because its bytes depend on the system's code page.
  const std::string name = platform::WideToAnsi(text) + std::to_string(number);
  core::CopyTerminated(field, width, name.c_str(), name.size());
}

// Points keep the position they have on the device, while pointCount counts the used ones: points
// in slots 0 and 2 give a count of 2, so the host cannot stop reading at slot 1.
void WriteRoute(vendor::LONG route, const vendor::CruiseRoute& cruise, CruiseRouteEntry* entry) {
  entry->routeNumber = static_cast<uint32_t>(route);
  WriteItemName(u"巡航路径", entry->routeNumber, entry->name, sizeof entry->name);
  for (size_t j = 0; j < vendor::kCruisePointCount; ++j) {
    const vendor::CruisePoint& point = cruise.points[j];
    if (point.presetNumber == 0) continue;  // empty points keep their slot
    ++entry->pointCount;
    // The device numbers presets from 1 and uses 0 for an empty point; the host gets them from 0,
    // so preset 5 is stored as 4. The check for 0 above also keeps this subtraction from wrapping
    // around.
    entry->points[j] = CruisePointSlot{point.presetNumber - 1u, point.dwell, point.speed};
  }
}

// Asks for each route separately. One that cannot be read is skipped and its slot left alone, and
// the query fails only when no route could be read.
int64_t QueryRoutes(const Target& target, CruiseListRecord* record) {
  int64_t result = NVR_FAILED;
  for (vendor::LONG route = kFirstRoute; route < kFirstRoute + NVR_CRUISE_ROUTES; ++route) {
    vendor::CruiseRoute cruise{};
    if (vendor::NET_DVR_GetPTZCruise(target.loginId, target.Channel(), route, &cruise) == vendor::kFalse) continue;
    ++record->routeCount;
    // Route 1 goes to slot 0 and so on, so a skipped route leaves a gap and routeCount is no upper
    // bound for the index.
    WriteRoute(route, cruise, &record->routes[route - kFirstRoute]);
    result = 0;
  }
  return result;
}

// Fills slots 0 to 7 with patterns 1 to 8, each marked present.
void FillPatterns(PatternListRecord* record) {
  record->count = kPatternCount;
  for (uint32_t number = 1; number <= kPatternCount; ++number) {
    PatternListEntry& entry = record->patterns[number - 1];
    entry.present = 1;
    WriteItemName(u"巡迹", number, entry.name, sizeof entry.name);
  }
}

}  // namespace

}  // namespace ptz

extern "C" {

NVR_API int64_t SDK_QueryPresetPointInfo(int64_t loginId, int32_t channelIndex, PresetListRecord* record) {
  const auto call = core::Export(__func__, "loginId, channelIndex, record", loginId, channelIndex, record);
  return core::Guarded(call, NVR_FAILED, [&]() -> int64_t {
    const auto target = ptz::Target::Of(loginId, channelIndex);
    // A null record is turned away before the device is asked.
    if (!target || record == nullptr) return NVR_FAILED;
    return ptz::QueryPresets(*target, record);
  });
}

NVR_API int64_t SDK_QueryLoopInfo(int64_t loginId, int32_t channelIndex, CruiseListRecord* record) {
  const auto call = core::Export(__func__, "loginId, channelIndex, record", loginId, channelIndex, record);
  return core::Guarded(call, NVR_FAILED, [&]() -> int64_t {
    const auto target = ptz::Target::Of(loginId, channelIndex);
    if (!target || record == nullptr) return NVR_FAILED;
    return ptz::QueryRoutes(*target, record);
  });
}

// The device is not asked: every head offers the same eight patterns.
NVR_API int64_t SDK_QueryPatternInfo(int64_t /*loginId*/, int32_t /*channelIndex*/, PatternListRecord* record) {
  const auto call = core::Export(__func__, "record", record);
  return core::Guarded(call, NVR_FAILED, [&]() -> int64_t {
    // Although no device is involved, the query still fails while the plug-in is not running.
    if (record == nullptr || core::Context() == nullptr) return NVR_FAILED;
    ptz::FillPatterns(record);
    return 0;
  });
}

}  // extern "C"
