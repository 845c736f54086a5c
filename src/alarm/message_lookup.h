// The host's message callback of a login, as the alarm delivery and the snapshot find it.
#pragma once

#include <cstdint>

#include "alarm/message_holder.h"
#include "core/call_gate.h"

namespace alarms {

// An admitted call to the login's message callback (see core/call_gate.h): once a logout or a new
// callback has returned, none is running and none starts.
using Subscriber = core::HostCall<ZEMA_MESSDATACB>;

// Empty when the login has no subscription or the plug-in is not running.
Subscriber FindSubscriber(int64_t loginId);

// The login's host device id, or -1 when the device is not logged in.
int64_t HostDeviceOf(int64_t loginId);

// Calls the subscriber's callback with (type, record, user); false, calling nothing, without one.
bool CallHost(const Subscriber& subscriber, int32_t messageType, void* record);

}  // namespace alarms
