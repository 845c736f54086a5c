#include "alarm/message_lookup.h"

#include "alarm/message_holder.h"
#include "core/call_gate.h"
#include "core/device_info.h"
#include "core/plugin_context.h"

namespace alarms {

std::optional<Subscriber> FindSubscriber(int64_t loginId) {
  core::PluginContext* context = core::Context();
  if (context == nullptr) return std::nullopt;
  return context->messages.Read(loginId, [](const ZEMA_MESSDATACB& holder) {
    return Subscriber{holder.callback, holder.userData, holder.ivaEnabled != 0, holder.pictureEnabled != 0};
  });
}

int64_t HostDeviceOf(int64_t loginId) {
  core::PluginContext* context = core::Context();
  if (context == nullptr) return -1;
  return context->devices.Read(loginId, [](const OV_DeviceInfo& device) { return device.hostDeviceId; }).value_or(-1);
}

bool CallHost(const std::optional<Subscriber>& subscriber, int32_t messageType, void* record) {
  if (!subscriber || subscriber->callback == nullptr) return false;
  const core::HostCallScope inside;
  subscriber->callback(messageType, record, subscriber->user);
  return true;
}

}  // namespace alarms
