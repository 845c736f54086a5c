// Delivery of translated alarms to the host's message callback: alarm states (type 6) with the
// per-channel repeat rules, events (type 20) and their pictures (type 21).
#pragma once

#include <cstdint>

#include "nvr_adapter.h"

namespace alarms {

constexpr int32_t kNoIndex = -1;

// `states` holds `count` entries; extraIndex names the one entry of an alarm input, else kNoIndex.
void DispatchStates(int32_t code, int64_t loginId, const uint8_t* states, uint64_t count, int32_t extraIndex);

// Deliver only what the login's subscription asked for; both write the host device id first. The
// id is the device's as the message's translation looked it up, once per message.
void DeliverEvent(int64_t loginId, int64_t hostDeviceId, EventAlarmRecord* record);
void DeliverPicture(int64_t loginId, int64_t hostDeviceId, EventPictureRecord* record);

}  // namespace alarms
