// What the plug-in keeps about one firmware upgrade, under its vendor upgrade handle.
#pragma once

#include <cstdint>

#include "nvr_adapter.h"

// The host's callback of an upgrade; a second start that gets the same handle keeps this one.
struct ZEMA_UPGRADECB {
  UpgradeCallback callback = nullptr;  // may be empty: the upgrade is polled, nothing is reported
  void* user = nullptr;
  int64_t upgradeId = 0;
};

namespace talk_upgrade {

// Returns once no report of the upgrade is being delivered, unless the caller is inside a report's
// callback; a report that starts afterwards finds the upgrade unregistered.
void AwaitUpgradeReport(int64_t upgradeHandle);

}  // namespace talk_upgrade
