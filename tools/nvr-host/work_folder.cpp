#include "work_folder.h"

#include <cstdlib>
#include <random>

#include "host_platform.h"

namespace host {

const char* const kSiteVariable = "NVR_SIM_SITE";

namespace {

namespace fs = std::filesystem;

constexpr int kFolderAttempts = 100;
constexpr const char* kPluginFolderPrefix = "nvr-host-run-";
constexpr const char* kScratchFolderName = "temp_download";
// Files the plug-in and the simulator open at start-up by the path in these variables.
const char* const kStartPathVariables[] = {kSiteVariable, "NVR_ADAPTER_TRACE"};

// A path variable made absolute, so that it names the same file from another current folder.
void MakeAbsolute(const char* variable, std::error_code* failure) {
  const char* path = std::getenv(variable);
  if (path == nullptr || *path == '\0') return;
  const fs::path absolute = fs::absolute(fs::path(path), *failure);
  if (!*failure) SetEnvironmentText(variable, absolute.u8string());
}

}  // namespace

bool MakeFreshFolder(const std::string& prefix, fs::path* folder, std::string* error) {
  std::error_code failure;
  const fs::path base = fs::temp_directory_path(failure);
  if (failure) {
    *error = "no temporary folder: " + failure.message();
    return false;
  }
  std::random_device seed;
  for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
    const fs::path candidate = base / (prefix + std::to_string(seed() % 1000000000u));
    if (fs::create_directory(candidate, failure)) {
      *folder = candidate;
      return true;
    }
    if (failure) break;  // not a name taken: another name would fail the same way
  }
  *error = "cannot make a folder in " + base.string() + (failure ? ": " + failure.message() : "");
  return false;
}

const char* SiteFile() {
  const char* path = std::getenv(kSiteVariable);
  return path != nullptr && *path != '\0' ? path : nullptr;
}

void KeepStartFilesFound(std::error_code* failure) {
  for (const char* variable : kStartPathVariables)
    if (!*failure) MakeAbsolute(variable, failure);
}

bool PluginFolder::Enter(std::string* error) {
  std::error_code failure;
  started_ = fs::current_path(failure);
  if (!failure) KeepStartFilesFound(&failure);
  if (failure) {
    *error = failure.message();
    return false;
  }
  if (folder_.empty() && !MakeFreshFolder(kPluginFolderPrefix, &folder_, error)) return false;
  fs::current_path(folder_, failure);
  if (failure) {
    *error = folder_.string() + ": " + failure.message();
    return false;
  }
  inside_ = true;
  return true;
}

void PluginFolder::Leave() {
  std::error_code ignored;
  if (inside_) fs::current_path(started_, ignored);
  inside_ = false;
}

// Only empty folders are removed: a file left in them (a real vendor library's own log, say) stays.
PluginFolder::~PluginFolder() {
  Leave();
  if (folder_.empty()) return;
  std::error_code ignored;
  fs::remove(folder_ / kScratchFolderName, ignored);
  fs::remove(folder_, ignored);
}

}  // namespace host
