// Firmware upgrade: the vendor upgrade is started and ended here; the upgrade progress worker
// reports on it in between.
#include "upgrade/upgrade.h"

#include <cstdint>
#include <memory>

#include "core/export_guard.h"
#include "core/host_values.h"
#include "core/plugin_context.h"
#include "core/watch_list.h"
#include "nvr_adapter.h"
#include "vendor/vendor_sdk.h"
#include "vendor/vendor_upgrade.h"

namespace upgrade {

namespace {


// The list entry comes before the holder, so a pass between the two finds no holder and reports
// nothing.
void Watch(core::PluginContext& context, vendor::LONG handle, std::shared_ptr<ZEMA_UPGRADECB> holder) {
  core::UpgradeWatchList().Set(handle, holder->upgradeId);
  context.upgrades.RegisterKeepExisting(handle, std::move(holder));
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
  try {
    Watch(*context, handle, std::move(holder));
  } catch (...) {
    // The host gets no handle to stop it with.
    core::UpgradeWatchList().Erase(handle);
    vendor::NET_DVR_CloseUpgradeHandle(handle);
    throw;
  }
  return handle;
}

int64_t StopUpgrade(int64_t upgradeHandle) {
  if (!core::FitsVendorInt(upgradeHandle)) return NVR_ERR_STOP_UPGRADE;
  const auto handle = static_cast<vendor::LONG>(upgradeHandle);
  core::PluginContext* context = core::Context();
  // Looked up while the handle is still this upgrade's: once closed, the vendor may give it to an
  // upgrade that another thread starts, and whose stop could otherwise take this holder away.
  const auto holder = context == nullptr ? nullptr : context->upgrades.CopyLookup(handle);
  if (vendor::NET_DVR_CloseUpgradeHandle(handle) == vendor::kFalse) return NVR_ERR_STOP_UPGRADE;
  core::UpgradeWatchList().Erase(handle);
  if (holder) {
    context->upgrades.UnregisterIf(handle, holder);
    // The host may free the report's user value as soon as this returns.
    holder->calls.Close();
  }
  return 0;
}

}  // namespace

}  // namespace upgrade

extern "C" {

NVR_API int64_t SDK_StartUpgrade(int64_t loginId, int64_t upgradeId, const char* firmwarePath, void* user,
                                 UpgradeCallback callback) {
  return core::Guarded(NVR_ERR_START_UPGRADE, [&] {
    return upgrade::StartUpgrade(loginId, upgradeId, firmwarePath, user, callback);
  });
}

NVR_API int64_t SDK_StopUpgrade(int64_t upgradeHandle) {
  return core::Guarded(NVR_ERR_STOP_UPGRADE, [&] { return upgrade::StopUpgrade(upgradeHandle); });
}

}  // extern "C"
