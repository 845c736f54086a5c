/*
 * Asks the vendor for the length and position of watched downloads and hands both to
 * ReportDownloadPosition, which calls the host. A start by time enters its handle in the worker's
 * list and a stop erases it; a start by file enters none, so it brings no position reports.
 */
#include <cstdint>

#include "core/host_values.h"
#include "core/trace.h"
#include "core/watch_list.h"
#include "core/worker.h"
#include "media/download.h"
#include "vendor/vendor_download.h"
#include "vendor/vendor_sdk.h"

namespace media {

namespace {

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
  const auto handle = static_cast<vendor::LONG>(core::Low32(watchedHandle));
  // A refused length query does not hold back the report: the position then goes out with a total
  // of 0.
  const uint64_t total = TotalLength(handle);
  vendor::DWORD position = 0;
  vendor::DWORD size = sizeof position;
  // On refusal this report is skipped, but the download stays listed.
  if (vendor::NET_DVR_PlayBackControl_V40(handle, vendor::kPlayGetPosition, nullptr, kPositionInputSize, &position,
                                          &size) != vendor::kFalse)
    ReportDownloadPosition(downloadId, position, total);
}

core::PollingWorker g_positions{"download position", trace::Flow::kDownload, &PollDownload,
                                "Download position thread exiting"};

}  // namespace

core::WatchList& DownloadWatchList() { return g_positions.List(); }

void StartDownloads() {
  g_positions.Start();
  // On a first start the path is empty until this call, and starts by time are refused until then.
  PrepareScratchFolder();
}

void StopDownloads() { g_positions.Stop(); }

}  // namespace media
