// Downloads by time and by file, their pause and stop, and the clean-up of their scratch files.
#include "media/download.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/export_guard.h"
#include "core/host_values.h"
#include "core/platform.h"
#include "core/plugin_context.h"
#include "core/session.h"
#include "core/text.h"
#include "core/trace.h"
#include "core/watch_list.h"
#include "media/playback_control.h"
#include "media/vendor_handles.h"
#include "nvr_adapter.h"
#include "vendor/vendor_download.h"
#include "vendor/vendor_sdk.h"

namespace media {

namespace {

constexpr uint32_t kHostData = 2;
constexpr uint64_t kFullScale = 100;
constexpr vendor::LONG kNoHandle = -1;

// "实时总大小: " (real-time total size), printed for every block the vendor delivers.
const std::string kBlockSizeLabel = platform::ConsoleText(u"\u5B9E\u65F6\u603B\u5927\u5C0F: ");

// A transfer stopped because its start failed; should there be no memory left to forget it, its
// handle stays for a later stop, which the vendor then refuses.
void ForgetStopped(core::PluginContext& context, int64_t downloadId, vendor::LONG handle) {
  try {
    RemoveHandle(context.downloadTransfers, downloadId, handle);
  } catch (...) {
  }
}

// Stops each transfer under the ID and forgets those the vendor stopped; true when it stopped them
// all. Forgetting them all allocates nothing, so that no stopped handle is left to stop again.
bool StopTransfers(core::PluginContext& context, int64_t downloadId,
                   const std::shared_ptr<VendorHandles>& transfers) {
  std::vector<int32_t> stopped;
  stopped.reserve(transfers->handles.size());
  for (const int32_t handle : transfers->handles) {
    if (vendor::NET_DVR_StopGetFile(handle) != vendor::kFalse) stopped.push_back(handle);
  }
  const bool all = stopped.size() == transfers->handles.size();
  // A start under the ID meanwhile has registered a copy with one more, which stays.
  if (!all || !context.downloadTransfers.UnregisterIf(downloadId, transfers))
    RemoveHandles(context.downloadTransfers, downloadId, stopped);
  return all;
}

// Transfers that a refused stop left under the ID are stopped again before a new download takes the
// ID: their blocks carry the ID and would reach the new download's callbacks. False when one of
// them still runs. A download running under the ID is joined by a second start instead.
bool StopLeftTransfers(core::PluginContext& context, int64_t downloadId) {
  if (context.downloads.CopyLookup(downloadId)) return true;
  const auto left = context.downloadTransfers.CopyLookup(downloadId);
  return !left || StopTransfers(context, downloadId, left);
}

void OnDownloadData(vendor::LONG /*handle*/, vendor::DWORD dataType, vendor::BYTE* buffer, vendor::DWORD size,
                    void* user) {
  char line[64];
  std::snprintf(line, sizeof line, "%s%uMB", kBlockSizeLabel.c_str(), static_cast<unsigned>(size >> 20));
  platform::PrintLine(line);
  if (dataType != vendor::kDataHeader && dataType != vendor::kDataStream) return;
  core::PluginContext* context = core::Context();
  if (context == nullptr) return;
  const auto downloadId = static_cast<int64_t>(reinterpret_cast<uintptr_t>(user));
  const core::HostCall<ZEMA_DOWNLOADCB> holder = context->downloads.Call(downloadId);
  if (!holder || holder->dataCallback == nullptr) return;
  MediaDataRecord record{};
  record.handle = downloadId;
  record.dataType = kHostData;
  record.vendorUser = core::Low32(downloadId);
  record.data = buffer;
  record.length = size;
  holder->dataCallback(NVR_MEDIA_DOWNLOAD_DATA, &record, holder->dataUser);
}

// The same, counted for the trace: registered instead while the trace is at level all.
void OnDownloadDataCounted(vendor::LONG handle, vendor::DWORD dataType, vendor::BYTE* buffer, vendor::DWORD size,
                           void* user) {
  trace::CountedDelivery(trace::Flow::kDownload, static_cast<int64_t>(reinterpret_cast<uintptr_t>(user)), size,
                         [&] { OnDownloadData(handle, dataType, buffer, size, user); });
}

// <scratch path>/<ID>.dat for part 0, <scratch path>/<ID>_<part>.dat after it.
std::string ScratchFileName(int64_t downloadId, uint64_t part = 0) {
  std::string name = ScratchPath() + "/" + std::to_string(downloadId);
  if (part > 0) name += "_" + std::to_string(part);
  return name + ".dat";
}

// Deletes the parts up to the first one missing. A file-system error leaves the files; the
// stop's result stays the vendor's.
void RemoveScratchFiles(int64_t downloadId) {
  if (ScratchPath().empty()) return;
  try {
    for (uint64_t part = 0;; ++part) {
      const std::string name = ScratchFileName(downloadId, part);
      if (platform::GetPathKind(name) == platform::PathKind::kMissing) return;
      platform::DeleteFileAt(name);
    }
  } catch (...) {
  }
}

struct Callbacks {
  MediaCallback positionCallback;
  void* positionUser;
  MediaCallback dataCallback;
  void* dataUser;
};

std::shared_ptr<ZEMA_DOWNLOADCB> MakeHolder(int64_t downloadId, const Callbacks& callbacks) {
  auto holder = core::MakeGated<ZEMA_DOWNLOADCB>();
  holder->positionCallback = callbacks.positionCallback;
  holder->positionUser = callbacks.positionUser;
  holder->dataCallback = callbacks.dataCallback;
  holder->dataUser = callbacks.dataUser;
  holder->downloadId = downloadId;
  return holder;
}

vendor::DownloadCond MakeCondition(int32_t channel, const HostTime& start, const HostTime& stop) {
  vendor::DownloadCond condition{};
  condition.channel = channel;
  condition.startTime = core::VendorTime(start);
  condition.stopTime = core::VendorTime(stop);
  condition.downloadMode = vendor::kDownloadByTimeMode;
  return condition;
}

struct TimeRequest {
  int64_t downloadId;
  int64_t loginId;
  int64_t channelIndex;
  const HostTime* startTime;
  const HostTime* stopTime;
  Callbacks callbacks;
};

bool TimeRequestValid(const TimeRequest& request) {
  return request.startTime != nullptr && request.stopTime != nullptr &&
         core::IsVendorChannel(request.loginId, request.channelIndex) && !ScratchPath().empty();
}

void RegisterWatched(core::PluginContext& context, int64_t downloadId, vendor::LONG handle,
                     const std::shared_ptr<ZEMA_DOWNLOADCB>& holder) {
  context.downloads.RegisterKeepExisting(downloadId, holder);
  // Before the first position report, whose callback may stop the download.
  AddHandle(context.downloadTransfers, downloadId, handle);
  DownloadWatchList().Set(downloadId, handle);
}

int64_t DownByTime(const TimeRequest& request) {
  core::PluginContext* context = core::Context();
  if (context == nullptr || !TimeRequestValid(request)) return NVR_FAILED;
  const auto vendorLogin = static_cast<int32_t>(request.loginId);
  const int32_t channel = core::MapChannel(vendorLogin, static_cast<int32_t>(request.channelIndex));
  vendor::DownloadCond condition = MakeCondition(channel, *request.startTime, *request.stopTime);
  std::string scratchFile = ScratchFileName(request.downloadId);
  const auto holder = MakeHolder(request.downloadId, request.callbacks);
  if (!StopLeftTransfers(*context, request.downloadId)) return NVR_FAILED;
  const vendor::LONG handle = vendor::NET_DVR_GetFileByTime_V40(vendorLogin, scratchFile.data(), &condition);
  if (handle < 0) return NVR_FAILED;
  try {
    RegisterWatched(*context, request.downloadId, handle, holder);
  } catch (...) {
    // The host gets no handle to stop it with.
    context->downloads.UnregisterIf(request.downloadId, holder);
    vendor::NET_DVR_StopGetFile(handle);
    ForgetStopped(*context, request.downloadId, handle);
    throw;
  }
  SendControl(handle, vendor::kPlayStart);
  trace::OpenTraffic(trace::Flow::kDownload, request.downloadId);
  vendor::NET_DVR_SetPlayDataCallBack_V40(handle,
                                          trace::On(trace::Level::kAll) ? &OnDownloadDataCounted : &OnDownloadData,
                                          reinterpret_cast<void*>(static_cast<uintptr_t>(request.downloadId)));
  return handle;
}

int64_t DownByFile(int64_t downloadId, int64_t loginId, const RecordFileEntry* entry, const char* path,
                   const Callbacks& callbacks) {
  core::PluginContext* context = core::Context();
  if (context == nullptr || entry == nullptr || path == nullptr || !core::FitsVendorInt(loginId)) return NVR_FAILED;
  // The name goes to the vendor as the search gave it, size suffix included; the copy ends it
  // should the host's field lack its terminator.
  core::BoundedText<NVR_RECORD_NAME_LEN> deviceFile(entry->name);
  std::string savedFile = path;
  const auto holder = MakeHolder(downloadId, callbacks);
  if (!StopLeftTransfers(*context, downloadId)) return NVR_FAILED;
  const vendor::LONG handle =
      vendor::NET_DVR_GetFileByName(static_cast<int32_t>(loginId), deviceFile.text, savedFile.data());
  if (handle <= 0) {
    // A transfer the vendor opened under handle 0 is refused all the same; it must not run on
    // with no one to stop it.
    if (handle == 0) vendor::NET_DVR_StopGetFile(handle);
    return NVR_FAILED;
  }
  try {
    context->downloads.RegisterKeepExisting(downloadId, holder);
    AddHandle(context->downloadTransfers, downloadId, handle);
  } catch (...) {
    context->downloads.UnregisterIf(downloadId, holder);
    vendor::NET_DVR_StopGetFile(handle);
    ForgetStopped(*context, downloadId, handle);
    throw;
  }
  SendControl(handle, vendor::kPlayStart);
  return handle;
}

// Every transfer under the ID is stopped, by time or by file; one the vendor refuses stays for a
// retry, while the host's callbacks end all the same. An ID without a transfer goes to the vendor as
// no handle, which it refuses.
int64_t StopDownload(int64_t downloadId) {
  core::PluginContext* context = core::Context();
  DownloadWatchList().Erase(downloadId);
  const auto transfers = context == nullptr ? nullptr : context->downloadTransfers.CopyLookup(downloadId);
  const bool stopped = transfers ? StopTransfers(*context, downloadId, transfers)
                                 : vendor::NET_DVR_StopGetFile(kNoHandle) != vendor::kFalse;
  // Once this returns no callback of the download runs or starts, also when the device refused.
  if (context != nullptr) context->downloads.Retire(downloadId);
  RemoveScratchFiles(downloadId);
  trace::CloseTraffic(trace::Flow::kDownload, downloadId);
  return stopped ? 0 : NVR_FAILED;
}

int64_t PauseDownload(int64_t downloadHandle, bool pause) {
  if (!core::FitsVendorInt(downloadHandle)) return NVR_FAILED;
  return SendControl(downloadHandle, pause ? vendor::kPlayPause : vendor::kPlayRestart) ? 0 : NVR_FAILED;
}

}  // namespace

void ReportDownloadPosition(int64_t downloadId, uint32_t percent, uint64_t totalBytes) {
  core::PluginContext* context = core::Context();
  if (context == nullptr) return;
  const core::HostCall<ZEMA_DOWNLOADCB> holder = context->downloads.Call(downloadId);
  if (!holder || holder->positionCallback == nullptr) return;
  DownloadPosRecord record{};
  record.downloadId = downloadId;
  record.fullScale = kFullScale;
  record.percent = percent;
  record.totalKiB = totalBytes >> 10;
  holder->positionCallback(NVR_MEDIA_DOWNLOAD_POSITION, &record, holder->positionUser);
}

}  // namespace media

extern "C" {

NVR_API int64_t SDK_DownByWithCallback(int64_t downloadId, int64_t loginId, int64_t channelIndex,
                                       int64_t /*streamType*/, const HostTime* startTime, const HostTime* stopTime,
                                       MediaCallback positionCallback, void* positionUser, MediaCallback dataCallback,
                                       void* dataUser) {
  const auto call = core::Export(__func__, "downloadId, loginId, channelIndex, startTime, stopTime, positionCallback, "
                                 "positionUser, dataCallback, dataUser",
                                 downloadId, loginId, channelIndex, startTime, stopTime, positionCallback, positionUser,
                                 dataCallback, dataUser);
  return core::Guarded(call, NVR_FAILED, [&] {
    return media::DownByTime({downloadId, loginId, channelIndex, startTime, stopTime,
                              {positionCallback, positionUser, dataCallback, dataUser}});
  });
}

NVR_API int64_t SDK_DownByFile(int64_t downloadId, int64_t loginId, const RecordFileEntry* entry, const char* path,
                               MediaCallback positionCallback, void* positionUser, MediaCallback dataCallback,
                               void* dataUser) {
  const auto call = core::Export(__func__, "downloadId, loginId, entry, path, positionCallback, positionUser, "
                                 "dataCallback, dataUser",
                                 downloadId, loginId, entry, path, positionCallback, positionUser, dataCallback,
                                 dataUser);
  return core::Guarded(call, NVR_FAILED, [&] {
    return media::DownByFile(downloadId, loginId, entry, path, {positionCallback, positionUser, dataCallback, dataUser});
  });
}

NVR_API int64_t SDK_PauseDownload(int64_t downloadHandle, bool pause) {
  const auto call = core::Export(__func__, "downloadHandle, pause", downloadHandle, pause);
  return core::Guarded(call, NVR_FAILED, [&] { return media::PauseDownload(downloadHandle, pause); });
}

NVR_API int64_t SDK_StopDownload(int64_t downloadHandle, int64_t downloadId) {
  const auto call = core::Export(__func__, "downloadHandle, downloadId", downloadHandle, downloadId);
  return core::Guarded(call, NVR_FAILED, [&] { return media::StopDownload(downloadId); });
}

}  // extern "C"
