// What the plug-in keeps about one firmware upgrade, under its vendor upgrade handle.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/call_gate.h"
#include "core/watch_list.h"
#include "nvr_adapter.h"

// The host's callback of an upgrade; a second start that gets the same handle keeps this one.
// Made with core::MakeGated: reports are admitted through its gate, which the stop closes.
struct ZEMA_UPGRADECB {
  UpgradeCallback callback = nullptr;  // may be empty: the upgrade is polled, nothing is reported
  void* user = nullptr;
  int64_t upgradeId = 0;
  core::CallGate calls;
  // Stops that are closing the vendor handle or have closed it: once closed, the vendor may give
  // the handle to the next upgrade, which then takes this one's place. A count, so that a stop the
  // vendor refuses while another one's close succeeds does not unmark the closed upgrade.
  std::atomic<int> closing{0};
};

namespace upgrade {

// Vendor upgrade handle to upgrade ID, polled by the upgrade progress worker.
core::WatchList& UpgradeWatchList();

// The upgrade feature's start and stop: its progress worker.
void Start();
void Stop();

}  // namespace upgrade
