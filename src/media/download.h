// What the plug-in keeps about one download, under the host's download ID.
#pragma once

#include <cstdint>

#include "core/call_gate.h"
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

// Sends a kind 5 report to the download's position callback, if it is registered and has one.
void ReportDownloadPosition(int64_t downloadId, uint32_t percent, uint64_t totalBytes);

}  // namespace media
