#include <cstdint>
#include <memory>

#include "core/call_gate.h"
#include "core/platform.h"
#include "core/plugin_context.h"
#include "core/vendor_sdk.h"
#include "core/vendor_talk_upgrade.h"
#include "core/watch_list.h"
#include "core/worker.h"
#include "nvr_adapter.h"
#include "talk_upgrade/upgrade.h"

namespace core {

namespace {

constexpr int64_t kPassPauseMicroseconds = 1000;
constexpr int64_t kRunningOrSucceeded = -1;
constexpr int64_t kFailedOrUnknown = -2;

using Holder = std::shared_ptr<ZEMA_UPGRADECB>;

// Inside the holder's gate, so that a stop returns only once no report of the upgrade is being
// delivered, and none starts afterwards.
void Report(ZEMA_UPGRADECB& holder, int64_t kind, int64_t value) {
  if (holder.callback == nullptr) return;
  const HostCall<ZEMA_UPGRADECB> call(holder);
  if (!call) return;
  const UpgradeReport report{holder.upgradeId, kind, value};
  holder.callback(NVR_UPGRADE_MESSAGE, &report, holder.user);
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
  if (progress > 0) Report(*polled, NVR_UPGRADE_PROGRESS, progress);
  Report(*polled, NVR_UPGRADE_STATE, StateValue(state));
}

// The snapshot is kept from pass to pass so that a steady list is copied into the same nodes.
void UpgradeProgressPass(const WorkerSlot& slot, WatchList::Entries& snapshot) {
  if (!UpgradeWatchList().Snapshot(&snapshot)) {
    AwaitWork(slot);
    return;
  }
  // Looked up for every upgrade: a host that cleans up from a report frees the context mid-pass.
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
