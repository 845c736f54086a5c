// What the plug-in keeps about one firmware upgrade, under its vendor upgrade handle.
#pragma once

#include <cstdint>

#include "core/call_gate.h"
#include "nvr_adapter.h"

// The host's callback of an upgrade; a second start that gets the same handle keeps this one.
struct ZEMA_UPGRADECB {
  ZEMA_UPGRADECB(UpgradeCallback callbackValue, void* userValue, int64_t id)
      : callback(callbackValue), user(userValue), upgradeId(id) {}

  const UpgradeCallback callback;  // may be empty: the upgrade is polled, nothing is reported
  void* const user;
  const int64_t upgradeId;
  core::CallGate calls;  // every report goes through it; the stop closes it
};
