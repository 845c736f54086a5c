#include <cstdint>
#include <memory>

#include "core/call_gate.h"
#include "core/platform.h"
#include "core/plugin_context.h"
#include "core/watch_list.h"
#include "core/worker.h"
#include "nvr_adapter.h"
#include "upgrade/upgrade.h"
#include "vendor/vendor_sdk.h"
#include "vendor/vendor_upgrade.h"

namespace core {

namespace {

constexpr int64_t kPassPauseMicroseconds = 1000;
constexpr int64_t kRunningOrSucceeded = -1;
constexpr int64_t kFailedOrUnknown = -2;

using Holder = std::shared_ptr<ZEMA_UPGRADECB>;

// Each report is admitted through the holder's gate on its own, so that a stop, also one made by
// the previous report's callback, returns only once no report of the upgrade is being delivered,
// and none starts afterwards. Only the upgrade that held the handle when the answers were asked
// for (`polled`) is told. The context is looked up for every report: a host that cleans up from
// the previous report's callback has freed it.
void Report(int64_t handle, const ZEMA_UPGRADECB* polled, int64_t kind, int64_t value) {
  const PluginContext* context = Context();
  if (context == nullptr) return;
  const HostCall<ZEMA_UPGRADECB> call = context->upgrades.Call(handle);
  if (!call || call.get() != polled || call->callback == nullptr) return;
  const UpgradeReport report{call->upgradeId, kind, value};
  call->callback(NVR_UPGRADE_MESSAGE, &report, call->user);
}

int64_t StateValue(vendor::LONG state) {
  return state == vendor::kUpgradeSucceeded || state == vendor::kUpgradeRunning ? kRunningOrSucceeded
                                                                                 : kFailedOrUnknown;
}

// Both queries are made in every pass, whatever the first answers. The answers go only to the
// upgrade that held the handle when they were asked for: once an upgrade is stopped (its gate
// closed), the vendor may give its handle to the next one while the stopped one's answers are on
// their way.
void PollUpgrade(const PluginContext& context, int64_t handle) {
  const Holder polled = context.upgrades.CopyLookup(handle);
  const auto vendorHandle = static_cast<vendor::LONG>(handle);
  const vendor::LONG state = vendor::NET_DVR_GetUpgradeState(vendorHandle);
  const vendor::LONG progress = vendor::NET_DVR_GetUpgradeProgress(vendorHandle);
  if (!polled) return;
  if (progress > 0) Report(handle, polled.get(), NVR_UPGRADE_PROGRESS, progress);
  Report(handle, polled.get(), NVR_UPGRADE_STATE, StateValue(state));
}

// The snapshot is kept from pass to pass so that a steady list is copied into the same nodes.
void UpgradeProgressPass(const WorkerSlot& slot, WatchList::Entries& snapshot) {
  if (!UpgradeWatchList().Snapshot(&snapshot)) {
    AwaitWork(slot);
    return;
  }
  for (const auto& entry : snapshot) {
    const PluginContext* context = Context();
    if (StopRequested(slot) || context == nullptr) return;
    PollUpgrade(*context, entry.first);
  }
  platform::SleepMicroseconds(kPassPauseMicroseconds);
}

}  // namespace

void UpgradeProgressWorker(WorkerSlot* slot) {
  WatchList::Entries snapshot;
  RunPasses(slot, [slot, &snapshot] { UpgradeProgressPass(*slot, snapshot); });
}

}  // namespace core
