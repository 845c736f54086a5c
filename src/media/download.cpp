// Downloads by time and by file, their pause and stop, and the clean-up of their scratch files.
#include "media/download.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "core/export_guard.h"
#include "core/host_values.h"
#include "core/platform.h"
#include "core/plugin_context.h"
#include "core/session.h"
#include "core/text.h"
#include "core/watch_list.h"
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

// Unregisters the download; once this returns no callback of it runs or starts, unless it is
// called from inside a callback (see core/call_gate.h).
void EndHostCalls(core::PluginContext& context, int64_t downloadId) {
  const std::shared_ptr<ZEMA_DOWNLOADCB> holder = context.downloads.CopyLookup(downloadId);
  if (!holder) return;
  context.downloads.UnregisterIf(downloadId, holder);
  holder->calls.Close();
}

void OnDownloadData(vendor::LONG /*handle*/, vendor::DWORD dataType, vendor::BYTE* buffer, vendor::DWORD size,
                    void* user) {
  std::printf("%s%uMB\n", kBlockSizeLabel.c_str(), static_cast<unsigned>(size >> 20));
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

// <scratch path>/<ID>.dat for part 0, <scratch path>/<ID>_<part>.dat after it.
std::string ScratchFileName(int64_t downloadId, uint64_t part = 0) {
  std::string name = core::ScratchPath() + "/" + std::to_string(downloadId);
  if (part > 0) name += "_" + std::to_string(part);
  return name + ".dat";
}

// Deletes the parts up to the first one missing. A file-system error leaves the files; the
// stop's result stays the vendor's.
void RemoveScratchFiles(int64_t downloadId) {
  if (core::ScratchPath().empty()) return;
  try {
    for (uint64_t part = 0;; ++part) {
      const std::string name = ScratchFileName(downloadId, part);
      if (platform::GetPathKind(name) == platform::PathKind::kMissing) return;
      platform::DeleteFileAt(name);
    }
  } catch (...) {
  }
}

bool SendControl(int64_t handle, vendor::DWORD code) {
  return vendor::NET_DVR_PlayBackControl_V40(static_cast<vendor::LONG>(handle), code, nullptr, 0, nullptr, nullptr) !=
         vendor::kFalse;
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
  return request.startTime != nullptr && request.stopTime != nullptr && core::FitsVendorInt(request.loginId) &&
         core::IsChannelIndex(request.channelIndex) && !core::ScratchPath().empty();
}

void RegisterWatched(core::PluginContext& context, int64_t downloadId, vendor::LONG handle,
                     const std::shared_ptr<ZEMA_DOWNLOADCB>& holder) {
  context.downloads.RegisterKeepExisting(downloadId, holder);
  core::DownloadWatchList().Set(downloadId, handle);
}

int64_t DownByTime(const TimeRequest& request) {
  core::PluginContext* context = core::Context();
  if (context == nullptr || !TimeRequestValid(request)) return NVR_FAILED;
  const auto vendorLogin = static_cast<int32_t>(request.loginId);
  const int32_t channel = core::MapChannel(vendorLogin, static_cast<int32_t>(request.channelIndex));
  vendor::DownloadCond condition = MakeCondition(channel, *request.startTime, *request.stopTime);
  std::string scratchFile = ScratchFileName(request.downloadId);
  const auto holder = MakeHolder(request.downloadId, request.callbacks);
  const vendor::LONG handle = vendor::NET_DVR_GetFileByTime_V40(vendorLogin, scratchFile.data(), &condition);
  if (handle < 0) return NVR_FAILED;
  try {
    RegisterWatched(*context, request.downloadId, handle, holder);
  } catch (...) {
    // The host gets no handle to stop it with.
    context->downloads.UnregisterIf(request.downloadId, holder);
    vendor::NET_DVR_StopGetFile(handle);
    throw;
  }
  SendControl(handle, vendor::kPlayStart);
  vendor::NET_DVR_SetPlayDataCallBack_V40(handle, &OnDownloadData,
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
  } catch (...) {
    vendor::NET_DVR_StopGetFile(handle);
    throw;
  }
  SendControl(handle, vendor::kPlayStart);
  return handle;
}

// The watched handle of a download by time, taken off the list. A download by file is never
// watched: the host's handle is then all that names its transfer.
vendor::LONG TakeVendorHandle(const core::PluginContext* context, int64_t downloadHandle, int64_t downloadId) {
  const std::optional<int64_t> watched = core::DownloadWatchList().Take(downloadId);
  if (watched) return static_cast<vendor::LONG>(core::Low32(*watched));
  const bool registered = context != nullptr && context->downloads.CopyLookup(downloadId) != nullptr;
  return registered && core::FitsVendorInt(downloadHandle) ? static_cast<vendor::LONG>(downloadHandle) : kNoHandle;
}

int64_t StopDownload(int64_t downloadHandle, int64_t downloadId) {
  core::PluginContext* context = core::Context();
  const vendor::LONG handle = TakeVendorHandle(context, downloadHandle, downloadId);
  const bool stopped = vendor::NET_DVR_StopGetFile(handle) != vendor::kFalse;
  if (context != nullptr) EndHostCalls(*context, downloadId);
  RemoveScratchFiles(downloadId);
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
  return core::Guarded(NVR_FAILED, [&] {
    return media::DownByTime({downloadId, loginId, channelIndex, startTime, stopTime,
                              {positionCallback, positionUser, dataCallback, dataUser}});
  });
}

NVR_API int64_t SDK_DownByFile(int64_t downloadId, int64_t loginId, const RecordFileEntry* entry, const char* path,
                               MediaCallback positionCallback, void* positionUser, MediaCallback dataCallback,
                               void* dataUser) {
  return core::Guarded(NVR_FAILED, [&] {
    return media::DownByFile(downloadId, loginId, entry, path, {positionCallback, positionUser, dataCallback, dataUser});
  });
}

NVR_API int64_t SDK_PauseDownload(int64_t downloadHandle, bool pause) {
  return core::Guarded(NVR_FAILED, [&] { return media::PauseDownload(downloadHandle, pause); });
}

NVR_API int64_t SDK_StopDownload(int64_t downloadHandle, int64_t downloadId) {
  return core::Guarded(NVR_FAILED, [&] { return media::StopDownload(downloadHandle, downloadId); });
}

}  // extern "C"
