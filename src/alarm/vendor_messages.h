#pragma once

#include "vendor/vendor_sdk.h"

namespace alarms {

// Registered with the vendor at start-up for the alarm listener and the alarm channels.
vendor::BOOL OnVendorMessage(vendor::LONG command, void* alarmer, char* buffer, vendor::DWORD length, void* user);

}  // namespace alarms
