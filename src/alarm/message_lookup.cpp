/*
 * Finds what is registered for a login and calls its host callback. FindSubscriber returns an
 * admitted call, through which CallHost traces and then delivers a record.
 */
#include "alarm/message_lookup.h"

#include "alarm/message_holder.h"
#include "alarm/message_trace.h"
#include "core/call_gate.h"
#include "core/device_info.h"
#include "core/plugin_context.h"

namespace alarms {

Subscriber FindSubscriber(int64_t loginId) {
  core::PluginContext* context = core::Context();
  if (context == nullptr) return Subscriber();
  return context->messages.Call(loginId);
}

int64_t HostDeviceOf(int64_t loginId) {
  core::PluginContext* context = core::Context();
  if (context == nullptr) return -1;
  return context->devices.Read(loginId, [](const OV_DeviceInfo& device) { return device.hostDeviceId; }).value_or(-1);
}

bool CallHost(const Subscriber& subscriber, int32_t messageType, void* record) {
  // A subscription can exist without a callback, when only its flags were set.
  if (!subscriber || subscriber->callback == nullptr) return false;
  // Noted first, while the record is still as the plug-in built it.
  MessageTrace::NoteDelivery(messageType, record);
  subscriber->callback(messageType, record, subscriber->userData);
  return true;
}

}  // namespace alarms
