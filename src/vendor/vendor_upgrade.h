// Vendor constants and operations of firmware upgrade.
#pragma once

#include "vendor/vendor_sdk.h"

namespace vendor {

constexpr LONG kUpgradeSucceeded = 1;
constexpr LONG kUpgradeRunning = 2;

extern "C" {

LONG NET_DVR_Upgrade(LONG loginId, const char* fileName);
LONG NET_DVR_GetUpgradeState(LONG upgradeHandle);
LONG NET_DVR_GetUpgradeProgress(LONG upgradeHandle);
BOOL NET_DVR_CloseUpgradeHandle(LONG upgradeHandle);
}

}  // namespace vendor
