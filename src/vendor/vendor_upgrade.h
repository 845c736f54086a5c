// Vendor constants and operations of firmware upgrade.
#pragma once

#include "vendor/vendor_sdk.h"

namespace vendor {

// Declares the firmware upgrade calls: NET_DVR_Upgrade returns a handle, which the state and
// progress calls and finally NET_DVR_CloseUpgradeHandle take. A negative LONG is a failed call, so
// it is neither of these states.
constexpr LONG kUpgradeSucceeded = 1;
constexpr LONG kUpgradeRunning = 2;

NVR_VENDOR_FUNCTION(LONG, kHandle, NET_DVR_Upgrade, (LONG loginId, const char* fileName), (loginId, fileName))
NVR_VENDOR_FUNCTION(LONG, kHandle, NET_DVR_GetUpgradeState, (LONG upgradeHandle), (upgradeHandle))
NVR_VENDOR_FUNCTION(LONG, kHandle, NET_DVR_GetUpgradeProgress, (LONG upgradeHandle), (upgradeHandle))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_CloseUpgradeHandle, (LONG upgradeHandle), (upgradeHandle))

}  // namespace vendor
