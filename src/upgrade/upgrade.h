// What the plug-in keeps about one firmware upgrade, under its vendor upgrade handle.
#pragma once

#include <cstdint>

#include "core/call_gate.h"
#include "nvr_adapter.h"

// The host's callback of an upgrade; a second start that gets the same handle keeps this one.
// Made with core::MakeGated: reports are admitted through its gate, which the stop closes.
struct ZEMA_UPGRADECB {
  UpgradeCallback callback = nullptr;  // may be empty: the upgrade is polled, nothing is reported
  void* user = nullptr;
  int64_t upgradeId = 0;
  core::CallGate calls;
};
