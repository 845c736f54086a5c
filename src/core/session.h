#pragma once

#include <cstdint>

#include "vendor/vendor_sdk.h"

namespace core {

// The device channel number of a host channel index (analog channels first, then IP channels);
// 0 when the index names no channel of the device, index + 1 for a login that is not known.
int32_t MapChannel(int32_t loginId, int32_t channelIndex);

// Registered with the vendor at start-up: reports preview and alarm-channel exceptions of a
// device to the host's status callback.
void OnVendorException(vendor::DWORD type, vendor::LONG loginId, vendor::LONG handle, void* user);

}  // namespace core
