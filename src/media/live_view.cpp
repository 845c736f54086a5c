#include "media/live_view.h"

#include <cstdint>
#include <memory>

#include "core/export_guard.h"
#include "core/host_values.h"
#include "core/plugin_context.h"
#include "core/session.h"
#include "core/trace.h"
#include "nvr_adapter.h"
#include "vendor/vendor_sdk.h"

namespace media {

namespace {

constexpr uint32_t kHostHeader = 1;
constexpr uint32_t kHostData = 2;
constexpr vendor::DWORD kBlockingStart = 1;
constexpr vendor::DWORD kDisplayBufferCount = 15;

// 0: the block is not for the host.
uint32_t HostDataType(vendor::DWORD vendorType) {
  switch (vendorType) {
    case vendor::kDataHeader: return kHostHeader;
    case vendor::kDataAudio: return 0;
    default: return kHostData;
  }
}

vendor::PreviewInfo MakePreview(int32_t channel, int32_t streamType, void* window) {
  vendor::PreviewInfo preview{};
  preview.channel = channel;
  preview.streamType = static_cast<vendor::DWORD>(streamType);
  preview.linkMode = 0;
  preview.window = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window));
  preview.blocked = kBlockingStart;
  preview.protocolType = 0;
  preview.displayBufferCount = kDisplayBufferCount;
  return preview;
}

void OnLiveData(vendor::LONG handle, vendor::DWORD dataType, vendor::BYTE* buffer, vendor::DWORD size,
                vendor::DWORD /*user*/) {
  const uint32_t hostType = HostDataType(dataType);
  if (hostType == 0 || handle < 0) return;
  core::PluginContext* context = core::Context();
  if (context == nullptr) return;
  const core::HostCall<ZEMA_REALDATACB> holder = context->liveStreams.Call(handle);
  if (!holder || holder->callback == nullptr) return;
  LiveDataRecord record{};
  record.recordSize = sizeof record;
  record.tag = holder->tag;
  record.dataType = hostType;
  record.data = buffer;
  record.length = size;
  holder->callback(NVR_MEDIA_LIVE_DATA, &record, holder->user);
}

// The same, counted for the trace: registered instead while the trace is at level all.
void OnLiveDataCounted(vendor::LONG handle, vendor::DWORD dataType, vendor::BYTE* buffer, vendor::DWORD size,
                       vendor::DWORD user) {
  trace::CountedDelivery(trace::Flow::kLive, handle, size, [&] { OnLiveData(handle, dataType, buffer, size, user); });
}

int64_t StartRealPlay(int64_t loginId, int64_t tag, int64_t channelIndex, int32_t streamType, void* user,
                      void* window, MediaCallback callback) {
  core::PluginContext* context = core::Context();
  if (context == nullptr || !core::IsVendorChannel(loginId, channelIndex)) return NVR_ERR_START_REAL_PLAY;
  const auto vendorLogin = static_cast<int32_t>(loginId);
  const int32_t channel = core::MapChannel(vendorLogin, static_cast<int32_t>(channelIndex));
  vendor::PreviewInfo preview = MakePreview(channel, streamType, window);
  auto holder = core::MakeGated<ZEMA_REALDATACB>();
  holder->callback = callback;
  holder->user = user;
  holder->tag = tag;
  const vendor::LONG handle = vendor::NET_DVR_RealPlay_V40(vendorLogin, &preview, nullptr, user);
  if (handle < 0) {
    vendor::NET_DVR_GetLastError();
    return NVR_ERR_START_REAL_PLAY;
  }
  try {
    context->liveStreams.RegisterReplace(handle, std::move(holder));
  } catch (...) {
    // The host gets no handle to stop it with.
    vendor::NET_DVR_StopRealPlay(handle);
    throw;
  }
  const auto vendorUser = static_cast<vendor::DWORD>(reinterpret_cast<uintptr_t>(user));
  trace::OpenTraffic(trace::Flow::kLive, handle);
  vendor::NET_DVR_SetRealDataCallBack(handle, trace::On(trace::Level::kAll) ? &OnLiveDataCounted : &OnLiveData,
                                      vendorUser);
  vendor::NET_DVR_MakeKeyFrame(vendorLogin, channel);
  return handle;
}

int64_t StopRealPlay(int64_t liveHandle) {
  core::PluginContext* context = core::Context();
  // While the plug-in is not running its streams have ended with it: a stream the vendor library
  // still has under the handle is another user's.
  if (context == nullptr || !core::FitsVendorInt(liveHandle)) return NVR_ERR_STOP_REAL_PLAY;
  const auto handle = static_cast<vendor::LONG>(liveHandle);
  // Once stopped, the vendor may hand the handle to a stream another thread starts; only this
  // stream's holder is removed.
  const auto holder = context->liveStreams.CopyLookup(handle);
  const bool stopped = vendor::NET_DVR_StopRealPlay(handle) != vendor::kFalse;
  // A refused stop leaves the device sending: blocks that found the holder just before it went
  // must not reach a host that frees its user value once this returns.
  if (holder) context->liveStreams.Retire(handle, holder);
  trace::CloseTraffic(trace::Flow::kLive, handle);
  return stopped ? 0 : NVR_ERR_STOP_REAL_PLAY;
}

}  // namespace

}  // namespace media

extern "C" {

NVR_API int64_t SDK_StartRealPlay(int64_t loginId, int64_t tag, int64_t channelIndex, int32_t streamType,
                                  void* user, void* window, MediaCallback callback) {
  const auto call = core::Export(__func__, "loginId, tag, channelIndex, streamType, user, window, callback",
                                 loginId, tag, channelIndex, streamType, user, window, callback);
  return core::Guarded(call, NVR_ERR_START_REAL_PLAY, [&] {
    return media::StartRealPlay(loginId, tag, channelIndex, streamType, user, window, callback);
  });
}

NVR_API int64_t SDK_StopRealPlay(int64_t liveHandle) {
  const auto call = core::Export(__func__, "liveHandle", liveHandle);
  return core::Guarded(call, NVR_ERR_STOP_REAL_PLAY, [&] { return media::StopRealPlay(liveHandle); });
}

}  // extern "C"
