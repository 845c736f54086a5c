// The scratch folder temp_download, where the device writes downloads by time.
#include <string>

#include "core/platform.h"
#include "media/download.h"

namespace media {

namespace {

constexpr const char* kScratchFolderName = "temp_download";

std::string g_scratchPath;

// Empties what is inside the folder; a temp_download that is a link or a file is left alone so
// that nothing outside the folder is ever removed.
void EmptyScratchFolder(const std::string& path) {
  std::string error;
  switch (platform::GetPathKind(path)) {
    case platform::PathKind::kMissing:
      if (!platform::MakeFolder(path, &error)) platform::PrintLine("Scratch folder not created: " + error);
      return;
    case platform::PathKind::kFolder:
      if (!platform::RemoveFolderContents(path, &error)) platform::PrintLine("Scratch folder not emptied: " + error);
      return;
    case platform::PathKind::kLink:
    case platform::PathKind::kOther:
      platform::PrintLine("Scratch folder left alone: " + path + " is not a folder");
      return;
  }
}

void PrepareScratchPath() {
  // A start-up in a directory that cannot be used must not go on with an earlier one's folder.
  g_scratchPath.clear();
  std::string directory;
  std::string error;
  if (!platform::CurrentDirectory(&directory, &error)) {
    platform::PrintLine("Scratch folder not prepared: " + error);
    return;
  }
  g_scratchPath = platform::JoinPath(directory, kScratchFolderName);
  platform::PrintLine("Plugin run path: " + g_scratchPath);
  EmptyScratchFolder(g_scratchPath);
}

}  // namespace

const std::string& ScratchPath() { return g_scratchPath; }

// The plug-in is running by now, so running out of memory here is reported and not a failure.
void PrepareScratchFolder() {
  try {
    PrepareScratchPath();
  } catch (...) {
    platform::PrintLine("Scratch folder not prepared: out of memory");
  }
}

}  // namespace media
