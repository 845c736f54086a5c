// What the plug-in keeps about one download, under the host's download ID.
#pragma once

#include <cstdint>
#include <string>

#include "core/call_gate.h"
#include "core/watch_list.h"
#include "nvr_adapter.h"

// The host's two callbacks of a download; the first start under an ID keeps its entry.
struct ZEMA_DOWNLOADCB {
  MediaCallback positionCallback = nullptr;
  void* positionUser = nullptr;
  MediaCallback dataCallback = nullptr;
  void* dataUser = nullptr;
  int64_t downloadId = 0;
  core::CallGate calls;  // data and position calls alike; closed by the download's stop
};

namespace media {

// Download ID to vendor handle, polled by the download position worker.
core::WatchList& DownloadWatchList();

// The download feature's start and stop: its position worker, and at start the scratch folder.
void StartDownloads();
void StopDownloads();

// Full path of the scratch folder temp_download under the current directory, empty until the
// plug-in has started, or when the current directory cannot be read or named in the file
// system's narrow code page.
const std::string& ScratchPath();
// Sets the path and creates or empties the folder, saying so on the console.
void PrepareScratchFolder();

// Sends an NVR_MEDIA_DOWNLOAD_POSITION report to the download's position callback, if it is registered and has one.
void ReportDownloadPosition(int64_t downloadId, uint32_t percent, uint64_t totalBytes);

}  // namespace media
