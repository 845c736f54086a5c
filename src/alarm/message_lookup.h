// The host's message callback of a login, as the alarm delivery and the snapshot find it.
#pragma once

#include <cstdint>
#include <optional>

#include "nvr_adapter.h"

namespace alarms {

// What a delivery needs of the login's ZEMA_MESSDATACB, copied under the message registry's
// shared lock so that the host is called with no lock held.
struct Subscriber {
  MessageCallback callback = nullptr;
  void* user = nullptr;
  bool ivaEnabled = false;
  bool pictureEnabled = false;
};

// Empty when the login has no subscription or the plug-in is not running.
std::optional<Subscriber> FindSubscriber(int64_t loginId);

// The login's host device id, or -1 when the device is not logged in.
int64_t HostDeviceOf(int64_t loginId);

// Calls the subscriber's callback with (type, record, user); false, calling nothing, without one.
bool CallHost(const std::optional<Subscriber>& subscriber, int32_t messageType, void* record);

}  // namespace alarms
