#include <cstdint>
#include <cstdio>

#include "core/host_values.h"
#include "core/platform.h"
#include "core/watch_list.h"
#include "core/worker.h"
#include "media/download.h"
#include "vendor/vendor_download.h"
#include "vendor/vendor_sdk.h"

namespace core {

namespace {

constexpr int64_t kPassPauseMicroseconds = 1000;
constexpr vendor::DWORD kTotalLengthInputSize = 8;
constexpr vendor::DWORD kPositionInputSize = 4;

// The bytes of the recordings in the download's span; 0 when the vendor cannot tell.
uint64_t TotalLength(vendor::LONG handle) {
  uint64_t total = 0;
  vendor::DWORD size = sizeof total;
  if (vendor::NET_DVR_PlayBackControl_V40(handle, vendor::kPlayGetTotalLength, nullptr, kTotalLengthInputSize, &total,
                                          &size) == vendor::kFalse)
    return 0;
  return total;
}

// Reports also a finished download, until the host stops it.
void PollDownload(int64_t downloadId, int64_t watchedHandle) {
  const auto handle = static_cast<vendor::LONG>(Low32(watchedHandle));
  const uint64_t total = TotalLength(handle);
  vendor::DWORD position = 0;
  vendor::DWORD size = sizeof position;
  if (vendor::NET_DVR_PlayBackControl_V40(handle, vendor::kPlayGetPosition, nullptr, kPositionInputSize, &position,
                                          &size) != vendor::kFalse)
    media::ReportDownloadPosition(downloadId, position, total);
}

// The snapshot is kept from pass to pass so that a steady list is copied into the same nodes.
void DownloadPositionPass(const WorkerSlot& slot, WatchList::Entries& snapshot) {
  if (!DownloadWatchList().Snapshot(&snapshot)) {
    AwaitWork(slot);
    return;
  }
  for (const auto& [downloadId, handle] : snapshot) {
    if (StopRequested(slot)) return;
    PollDownload(downloadId, handle);
  }
  platform::SleepMicroseconds(kPassPauseMicroseconds);
}

}  // namespace

// Says that it ends even when stopped before its first pass.
void DownloadPositionWorker(WorkerSlot* slot) {
  WatchList::Entries snapshot;
  RunPasses(slot, [slot, &snapshot] { DownloadPositionPass(*slot, snapshot); });
  std::puts("Download position thread exiting");
  std::fflush(stdout);
}

}  // namespace core
