// Restart and factory reset of a device, and pictures: to a file from a live stream, or a JPEG
// snapshot handed to the login's message callback.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "alarm/message_lookup.h"
#include "core/export_guard.h"
#include "core/host_values.h"
#include "core/plugin_context.h"
#include "core/session.h"
#include "nvr_adapter.h"
#include "vendor/vendor_status.h"

namespace config {

namespace {

// Serves both as the size told to the vendor and as the cap on the length it reports, so the two
// can't drift apart.
constexpr vendor::DWORD kSnapshotBufferSize = 1024 * 1024;

int64_t RebootDev(int64_t loginId) {
  // A login ID too wide for the vendor gets the same error code as a refused restart, so the host
  // can't tell the two apart.
  if (!core::FitsVendorInt(loginId)) return NVR_ERR_REBOOT;
  return vendor::NET_DVR_RebootDVR(static_cast<int32_t>(loginId)) == vendor::kFalse ? NVR_ERR_REBOOT : 0;
}

int64_t ResetSystem(int64_t loginId) {
  if (!core::FitsVendorInt(loginId)) return NVR_FAILED;
  // The reset travels as a sized request record through the general remote control call, which
  // takes the record's address and its size.
  auto request = vendor::SizedRecord<vendor::ResetRequest>();
  request.mode = 1;
  return vendor::NET_DVR_RemoteControl(static_cast<int32_t>(loginId), vendor::kRemoteControlReset, &request,
                                       sizeof request) == vendor::kFalse
             ? NVR_FAILED
             : 0;
}

int64_t CapturePicture(int64_t liveHandle, const char* path) {
  // Negative handles are turned away first, as the vendor library uses -1 for a stream that failed
  // to start.
  if (liveHandle < 0 || !core::FitsVendorInt(liveHandle) || path == nullptr) return NVR_FAILED;
  if (vendor::NET_DVR_CapturePicture(static_cast<int32_t>(liveHandle), path) == vendor::kFalse) {
    vendor::NET_DVR_GetLastError();
    return NVR_FAILED;
  }
  return 0;
}

// To the login's message callback, for a device known to the plug-in with a host device ID above 0.
void DeliverSnapshot(int32_t loginId, const SnapshotRequest& request, const uint8_t* jpeg, uint64_t length) {
  const int64_t hostDeviceId = alarms::HostDeviceOf(loginId);
  if (hostDeviceId < 1) return;
  // The message refers to the JPEG bytes by pointer. They belong to the buffer in ManualSnap,
  // which is freed when that function returns. Both hostValue and channelIndex are passed on as
  // the host sent them, so it can match the picture to its request.
  SnapshotMessage message{hostDeviceId, jpeg, length, NVR_SNAPSHOT_KIND, request.hostValue, request.channelIndex};
  alarms::CallHost(alarms::FindSubscriber(loginId), NVR_MESSAGE_SNAPSHOT, &message);
}

// A result of 0 means the device delivered a picture, not that the host received one:
// DeliverSnapshot returns silently when the login has no host device ID above 0.
int64_t ManualSnap(int64_t loginId, const SnapshotRequest* request) {
  if (request == nullptr || !core::FitsVendorInt(loginId)) return NVR_FAILED;
  const auto vendorLoginId = static_cast<int32_t>(loginId);
  // The vendor needs the device's own channel number, so the host's index is mapped here. The
  // message still carries the unmapped index.
  const int32_t channel = core::MapChannel(vendorLoginId, static_cast<int32_t>(core::Low32(request->channelIndex)));
  // A megabyte is too much to put on the stack of a host thread of unknown size, so it comes from
  // the heap and is released on both the failing and the normal path.
  auto buffer = std::make_unique<char[]>(kSnapshotBufferSize);
  vendor::JpegParams params{request->pictureSize, 0};
  vendor::DWORD length = 0;
  if (vendor::NET_DVR_CaptureJPEGPicture_NEW(vendorLoginId, channel, &params, buffer.get(), kSnapshotBufferSize,
                                             &length) == vendor::kFalse)
    return NVR_FAILED;
  // A length past the buffer would have the host read memory that is not the picture.
  DeliverSnapshot(vendorLoginId, *request, reinterpret_cast<const uint8_t*>(buffer.get()),
                  std::min(length, kSnapshotBufferSize));
  return 0;
}

}  // namespace

}  // namespace config

extern "C" {

NVR_API int64_t SDK_RebootDev(int64_t loginId) {
  const auto call = core::Export(__func__, "loginId", loginId);
  // The second argument repeats the error code that RebootDev itself uses, so that a restart has a
  // single failure value for the host.
  return core::Guarded(call, NVR_ERR_REBOOT, [&] { return config::RebootDev(loginId); });
}

NVR_API int64_t SDK_ResetSystem(int64_t loginId) {
  const auto call = core::Export(__func__, "loginId", loginId);
  return core::Guarded(call, NVR_FAILED, [&] { return config::ResetSystem(loginId); });
}

NVR_API int64_t SDK_CapturePicture(int64_t liveHandle, const char* path) {
  // The names in the string have to stay in the order of the arguments that follow them.
  const auto call = core::Export(__func__, "liveHandle, path", liveHandle, path);
  return core::Guarded(call, NVR_FAILED, [&] { return config::CapturePicture(liveHandle, path); });
}

NVR_API int64_t SDK_ManualSnap(int64_t loginId, const SnapshotRequest* request) {
  const auto call = core::Export(__func__, "loginId, request", loginId, request);
  return core::Guarded(call, NVR_FAILED, [&] { return config::ManualSnap(loginId, request); });
}

}  // extern "C"
