// Folders of the tool's own. The plug-in empties the folder temp_download under the current
// directory when it starts, so a command starts it in a fresh folder of its own: a temp_download
// of the user's is never emptied.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace host {

// A new folder under the system's temporary folder, its name `prefix` and a random number.
bool MakeFreshFolder(const std::string& prefix, std::filesystem::path* folder, std::string* error);

// The variable that names the simulator's site file.
extern const char* const kSiteVariable;
// The simulator's site file, when NVR_SIM_SITE names one; else null.
const char* SiteFile();
// The paths of the files that the plug-in and the simulator open when they start (the site file,
// the trace) made absolute, so that they stay found from another current folder.
void KeepStartFilesFound(std::error_code* failure);

// A fresh folder of the tool's own for the plug-in's start, removed with the plug-in's emptied
// temp_download when this is destroyed (after SDK_CleanUp).
class PluginFolder {
 public:
  PluginFolder() = default;
  ~PluginFolder();
  PluginFolder(const PluginFolder&) = delete;
  PluginFolder& operator=(const PluginFolder&) = delete;

  // Makes the folder and makes it the current one; false with `error` when either fails.
  bool Enter(std::string* error);
  // Back to the folder the tool was in.
  void Leave();

 private:
  std::filesystem::path started_;
  std::filesystem::path folder_;
  bool inside_ = false;
};

}  // namespace host
