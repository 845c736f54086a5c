/*
 * Builds the trace settings in layers: the defaults in Settings, then the settings file, then the
 * environment. File text is cut into lines and each line into a key and a value, and the key picks
 * the function that changes one field. A level or size that cannot be used leaves its field alone,
 * so the earlier layer's value stands. Both sources share the level and size functions, while a
 * path from the environment is taken as it stands, neither trimmed nor joined to the folder.
 */
#include "core/trace_settings.h"

#include <cctype>

#include "core/platform.h"

namespace trace {

namespace {

constexpr size_t kSettingsFileMaxBytes = 64 * 1024;
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
// At this limit the cap is 2^20 * 2^20 = 2^40 bytes, which fits easily in 64 bits.
constexpr uint64_t kLargestMebibytes = uint64_t{1} << 20;

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::string Lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

void ApplyLevel(std::string_view value, Settings* settings) {
  const std::string level = Lowered(value);
  if (level == "calls") settings->level = Level::kCalls;
  if (level == "vendor") settings->level = Level::kVendor;
  if (level == "all") settings->level = Level::kAll;
}

// A whole number of mebibytes from 1 up; anything else leaves the cap as it was.
void ApplyMaxMebibytes(std::string_view value, Settings* settings) {
  uint64_t mebibytes = 0;
  if (value.empty()) return;
  for (const char c : value) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return;
    mebibytes = mebibytes * 10 + static_cast<uint64_t>(c - '0');
    // Checked after every digit, so that a long run of digits is refused before the sum can wrap.
    if (mebibytes > kLargestMebibytes) return;
  }
  if (mebibytes > 0) settings->maxBytes = mebibytes * kMebibyte;
}

void ApplyPath(std::string_view value, const std::string& folder, Settings* settings) {
  // Quotes come off after the line's trimming, so spaces inside them are kept. The size check
  // stops a lone quote from serving as both ends.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  // An empty value stays empty, which turns the trace off; joined to the folder it would no longer
  // be empty.
  if (value.empty() || platform::IsAbsolutePath(value) || folder.empty()) {
    settings->path = std::string(value);
  } else {
    settings->path = platform::JoinPath(folder, value);
  }
}

void ApplyLine(std::string_view line, const std::string& folder, Settings* settings) {
  line = Trimmed(line);
  if (line.empty() || line.front() == '#' || line.front() == ';' || line.front() == '[') return;
  // The first equals sign splits the line, so a path may itself contain one.
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  const std::string key = Lowered(Trimmed(line.substr(0, equals)));
  const std::string_view value = Trimmed(line.substr(equals + 1));
  if (key == "trace") ApplyPath(value, folder, settings);
  if (key == "trace_level") ApplyLevel(value, settings);
  if (key == "trace_max_mib") ApplyMaxMebibytes(value, settings);
}

}  // namespace

void ApplySettingsText(std::string_view text, const std::string& folder, Settings* settings) {
  if (text.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark) text.remove_prefix(kUtf8ByteOrderMark.size());
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // The last line may lack a newline: substr then takes the rest. A carriage return before the
    // newline is trimmed in ApplyLine.
    ApplyLine(text.substr(0, end), folder, settings);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

Settings ReadSettings() {
  Settings settings;
  const std::string folder = platform::LibraryFolder();
  std::string text;
  if (!folder.empty() && platform::ReadSmallFile(platform::JoinPath(folder, kSettingsFileName), kSettingsFileMaxBytes, &text)) {
    ApplySettingsText(text, folder, &settings);
  }
  std::string value;
  if (platform::EnvironmentText(kPathVariable, &value)) settings.path = value;
  if (platform::EnvironmentText(kLevelVariable, &value)) ApplyLevel(Trimmed(value), &settings);
  if (platform::EnvironmentText(kMaxMebibytesVariable, &value)) ApplyMaxMebibytes(Trimmed(value), &settings);
  return settings;
}

}  // namespace trace
