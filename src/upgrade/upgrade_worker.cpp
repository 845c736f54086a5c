#include <cstdint>
#include <memory>

#include "core/call_gate.h"
#include "core/plugin_context.h"
#include "core/trace.h"
#include "core/watch_list.h"
#include "core/worker.h"
#include "nvr_adapter.h"
#include "upgrade/upgrade.h"
#include "vendor/vendor_sdk.h"
#include "vendor/vendor_upgrade.h"

namespace upgrade {

namespace {

constexpr int64_t kRunningOrSucceeded = -1;
constexpr int64_t kFailedOrUnknown = -2;

using Holder = std::shared_ptr<ZEMA_UPGRADECB>;

// Each report is admitted through the holder's gate on its own, so that a stop, also one made by
// the previous report's callback, returns only once no report of the upgrade is being delivered,
// and none starts afterwards. Only the upgrade that held the handle when the answers were asked
// for (`polled`) is told. The context is looked up for every report: a host that cleans up from
// the previous report's callback has freed it.
void Report(int64_t handle, const ZEMA_UPGRADECB* polled, int64_t kind, int64_t value) {
  const core::PluginContext* context = core::Context();
  if (context == nullptr) return;
  const core::HostCall<ZEMA_UPGRADECB> call = context->upgrades.Call(handle);
  if (!call || call.get() != polled || call->callback == nullptr) return;
  const UpgradeReport report{call->upgradeId, kind, value};
  trace::CountedDelivery(trace::Flow::kUpgrade, handle, 0,
                         [&] { call->callback(NVR_UPGRADE_MESSAGE, &report, call->user); });
}

int64_t StateValue(vendor::LONG state) {
  return state == vendor::kUpgradeSucceeded || state == vendor::kUpgradeRunning ? kRunningOrSucceeded
                                                                                 : kFailedOrUnknown;
}

// Both queries are made in every pass, whatever the first answers. The answers go only to the
// upgrade that held the handle when they were asked for: once an upgrade is stopped (its gate
// closed), the vendor may give its handle to the next one while the stopped one's answers are on
// their way. Nothing is asked once the plug-in is cleaned up, as it is when a host cleans up from
// the previous report's callback.
void PollUpgrade(int64_t handle, int64_t /*upgradeId*/) {
  const core::PluginContext* context = core::Context();
  if (context == nullptr) return;
  const Holder polled = context->upgrades.CopyLookup(handle);
  const auto vendorHandle = static_cast<vendor::LONG>(handle);
  const vendor::LONG state = vendor::NET_DVR_GetUpgradeState(vendorHandle);
  const vendor::LONG progress = vendor::NET_DVR_GetUpgradeProgress(vendorHandle);
  if (!polled) return;
  if (progress > 0) Report(handle, polled.get(), NVR_UPGRADE_PROGRESS, progress);
  Report(handle, polled.get(), NVR_UPGRADE_STATE, StateValue(state));
}

core::PollingWorker g_progress{"upgrade progress", trace::Flow::kUpgrade, &PollUpgrade};

}  // namespace

core::WatchList& UpgradeWatchList() { return g_progress.List(); }

void Start() { g_progress.Start(); }
void Stop() { g_progress.Stop(); }

}  // namespace upgrade
