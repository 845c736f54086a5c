// The device's alarm channel and the subscription flags of event and picture records.
#include <cstdint>
#include <memory>

#include "alarm/message_holder.h"
#include "core/device_info.h"
#include "core/export_guard.h"
#include "core/host_values.h"
#include "core/plugin_context.h"
#include "core/session.h"
#include "nvr_adapter.h"
#include "vendor/vendor_alarm.h"

namespace {

void SetListenFlags(ZEMA_MESSDATACB& holder, const IvaListenParams& params,
                    const std::shared_ptr<const OV_DeviceInfo>& session) {
  holder.ivaEnabled = 1;
  holder.pictureEnabled = params.pictures;
  holder.listenedSession = session;
}

int64_t StartIvaListen(int64_t loginId, const IvaListenParams* params) {
  core::PluginContext* context = core::Context();
  if (params == nullptr || loginId < 0 || !core::FitsVendorInt(loginId) || context == nullptr) return NVR_FAILED;
  const std::shared_ptr<const OV_DeviceInfo> session = core::FindDevice(loginId);
  if (!session) return NVR_FAILED;
  const IvaListenParams flags = *params;
  alarms::ChangeSubscription(*context, loginId,
                             [&](ZEMA_MESSDATACB& holder) { SetListenFlags(holder, flags, session); });
  // The session's logout ran meanwhile and may have been done with the subscription before the
  // flags were stored: a later session under the ID must not find them.
  if (core::FindDevice(loginId) != session) {
    alarms::WithdrawListen(*context, loginId, session);
    return NVR_FAILED;
  }
  const vendor::LONG handle = vendor::NET_DVR_SetupAlarmChan_V30(static_cast<vendor::LONG>(loginId));
  return handle < 0 ? NVR_ERR_START_LISTEN : int64_t{handle};
}

int64_t StopListen(int64_t alarmHandle) {
  // Cut to 32 bits a wider handle would close another device's channel.
  if (!core::FitsVendorInt(alarmHandle)) return NVR_ERR_STOP_LISTEN;
  return vendor::NET_DVR_CloseAlarmChan_V30(static_cast<vendor::LONG>(alarmHandle)) == vendor::kFalse ? NVR_ERR_STOP_LISTEN : 0;
}

}  // namespace

extern "C" {

NVR_API int64_t SDK_StartIvaListen(int64_t loginId, const IvaListenParams* params) {
  // Out of memory for the subscription is a failure of the export's own, not a rejected argument.
  const auto call = core::Export(__func__, "loginId, params", loginId, params);
  return core::Guarded(call, NVR_ERR_START_LISTEN, [&] { return StartIvaListen(loginId, params); });
}

NVR_API int64_t SDK_StopListen(int64_t /*unused*/, int64_t alarmHandle) {
  const auto call = core::Export(__func__, "alarmHandle", alarmHandle);
  return core::Guarded(call, NVR_ERR_STOP_LISTEN, [&] { return StopListen(alarmHandle); });
}

}  // extern "C"
