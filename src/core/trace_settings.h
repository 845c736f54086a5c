// Where the trace goes and how much it records: the settings file nvr_adapter.ini beside the
// library, overridden by the environment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace trace {

enum class Level : int { kOff = 0, kCalls = 1, kVendor = 2, kAll = 3 };

constexpr uint64_t kMebibyte = uint64_t{1} << 20;
constexpr uint64_t kDefaultMaxMebibytes = 64;

struct Settings {
  std::string path;  // empty: no trace
  Level level = Level::kCalls;
  uint64_t maxBytes = kDefaultMaxMebibytes * kMebibyte;
};

constexpr const char* kSettingsFileName = "nvr_adapter.ini";
constexpr const char* kPathVariable = "NVR_ADAPTER_TRACE";
constexpr const char* kLevelVariable = "NVR_ADAPTER_TRACE_LEVEL";
constexpr const char* kMaxMebibytesVariable = "NVR_ADAPTER_TRACE_MAX_MIB";

// Applies the `key = value` lines of a settings file (trace, trace_level, trace_max_mib; `#` and
// `;` start comments, a [section] line is passed over, other keys are ignored). A relative trace
// path is taken from `folder`.
void ApplySettingsText(std::string_view text, const std::string& folder, Settings* settings);

// The settings file beside the library, then the environment variables, each over the last.
Settings ReadSettings();

}  // namespace trace
