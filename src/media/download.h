// What the plug-in keeps about one download, under the host's download ID.
#pragma once

#include <atomic>
#include <cstdint>

#include "nvr_adapter.h"

// The host's two callbacks of a download; the first start under an ID keeps its entry.
struct ZEMA_DOWNLOADCB {
  MediaCallback positionCallback = nullptr;
  void* positionUser = nullptr;
  MediaCallback dataCallback = nullptr;
  void* dataUser = nullptr;
  int64_t downloadId = 0;
  // The host calls of this download in progress, and whether its stop has begun: a stop waits for
  // the calls that began before it, and none begins after it.
  std::atomic<int32_t> hostCalls{0};
  std::atomic<bool> stopping{false};
};

namespace media {

// Sends a kind 5 report to the download's position callback, if it is registered and has one.
void ReportDownloadPosition(int64_t downloadId, uint32_t percent, uint64_t totalBytes);

}  // namespace media
