// Firmware upgrade: the vendor upgrade is started and ended here; the upgrade progress worker
// reports on it in between.
#include "upgrade/upgrade.h"

#include <cstdint>
#include <memory>

#include "core/export_guard.h"
#include "core/host_values.h"
#include "core/plugin_context.h"
#include "core/trace.h"
#include "core/watch_list.h"
#include "nvr_adapter.h"
#include "vendor/vendor_sdk.h"
#include "vendor/vendor_upgrade.h"

namespace upgrade {

namespace {

// The holder comes before the list entry, so that a stop of the upgrade the vendor had under the
// handle before, ending meanwhile, finds it and leaves the entry to it. A holder still registered
// under the handle is kept, unless its stop has closed the handle and the vendor has given it to
// this upgrade.
void Watch(core::PluginContext& context, vendor::LONG handle, const std::shared_ptr<ZEMA_UPGRADECB>& holder) {
  if (!context.upgrades.RegisterKeepExisting(handle, holder)) {
    const auto present = context.upgrades.CopyLookup(handle);
    if (present && present->closing.load() > 0 && context.upgrades.UnregisterIf(handle, present))
      context.upgrades.RegisterKeepExisting(handle, holder);
  }
  UpgradeWatchList().Set(handle, holder->upgradeId);
}

int64_t StartUpgrade(int64_t loginId, int64_t upgradeId, const char* firmwarePath, void* user,
                     UpgradeCallback callback) {
  core::PluginContext* context = core::Context();
  if (firmwarePath == nullptr || context == nullptr || !core::FitsVendorInt(loginId)) return NVR_ERR_START_UPGRADE;
  auto holder = core::MakeGated<ZEMA_UPGRADECB>();
  holder->callback = callback;
  holder->user = user;
  holder->upgradeId = upgradeId;
  const vendor::LONG handle = vendor::NET_DVR_Upgrade(static_cast<vendor::LONG>(loginId), firmwarePath);
  if (handle <= 0) {
    // A handle of 0 is not one the host could stop, so whatever the vendor opened under it is closed.
    if (handle == 0) vendor::NET_DVR_CloseUpgradeHandle(handle);
    return NVR_ERR_START_UPGRADE;
  }
  trace::OpenTraffic(trace::Flow::kUpgrade, handle);
  try {
    Watch(*context, handle, holder);
  } catch (...) {
    // The host gets no handle to stop it with.
    context->upgrades.UnregisterIf(handle, holder);
    UpgradeWatchList().Erase(handle);
    vendor::NET_DVR_CloseUpgradeHandle(handle);
    throw;
  }
  return handle;
}

// Once the handle is closed, the vendor may give it to an upgrade that another thread starts: that
// one keeps its holder and its list entry.
void Forget(core::PluginContext* context, vendor::LONG handle, const std::shared_ptr<ZEMA_UPGRADECB>& holder) {
  if (!holder) {
    UpgradeWatchList().Erase(handle);
    return;
  }
  if (!context->upgrades.UnregisterIf(handle, holder)) return;
  UpgradeWatchList().Erase(handle);
  if (const auto next = context->upgrades.CopyLookup(handle)) UpgradeWatchList().Insert(handle, next->upgradeId);
}

int64_t StopUpgrade(int64_t upgradeHandle) {
  if (!core::FitsVendorInt(upgradeHandle)) return NVR_ERR_STOP_UPGRADE;
  const auto handle = static_cast<vendor::LONG>(upgradeHandle);
  core::PluginContext* context = core::Context();
  const auto holder = context == nullptr ? nullptr : context->upgrades.CopyLookup(handle);
  if (holder) holder->closing.fetch_add(1);
  if (vendor::NET_DVR_CloseUpgradeHandle(handle) == vendor::kFalse) {
    // Still this upgrade's: it goes on reporting, for the host to stop again.
    if (holder) holder->closing.fetch_sub(1);
    return NVR_ERR_STOP_UPGRADE;
  }
  Forget(context, handle, holder);
  // The host may free the report's user value as soon as this returns.
  if (holder) holder->calls.Close();
  trace::CloseTraffic(trace::Flow::kUpgrade, handle);
  return 0;
}

}  // namespace

}  // namespace upgrade

extern "C" {

NVR_API int64_t SDK_StartUpgrade(int64_t loginId, int64_t upgradeId, const char* firmwarePath, void* user,
                                 UpgradeCallback callback) {
  const auto call = core::Export(__func__, "loginId, upgradeId, firmwarePath, user, callback",
                                 loginId, upgradeId, firmwarePath, user, callback);
  return core::Guarded(call, NVR_ERR_START_UPGRADE, [&] {
    return upgrade::StartUpgrade(loginId, upgradeId, firmwarePath, user, callback);
  });
}

NVR_API int64_t SDK_StopUpgrade(int64_t upgradeHandle) {
  const auto call = core::Export(__func__, "upgradeHandle", upgradeHandle);
  return core::Guarded(call, NVR_ERR_STOP_UPGRADE, [&] { return upgrade::StopUpgrade(upgradeHandle); });
}

}  // extern "C"
