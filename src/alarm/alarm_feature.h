// The alarm feature's share of start-up, shutdown and logout.
#pragma once

#include <cstdint>
#include <memory>

namespace alarms {

// Registers the device-exception and alarm-message handlers and starts the alarm listener.
void Start();
// Stops the listener.
void Stop();

// A logout takes the login's subscription out before the vendor logout, and closes it after, or
// puts it back when the device refused.
std::shared_ptr<void> DetachSubscription(int32_t loginId);
void FinishSubscription(int32_t loginId, const std::shared_ptr<void>& detached, bool loggedOut);

}  // namespace alarms
