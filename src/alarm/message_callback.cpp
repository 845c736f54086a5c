/*
 * Stores the host's callback and user pointer for a login through ChangeSubscription, which
 * registers a changed copy of the present subscription, so that listen flags already set carry
 * over.
 */
#include <cstdint>

#include "alarm/message_holder.h"
#include "core/export_guard.h"
#include "core/host_values.h"
#include "core/plugin_context.h"
#include "nvr_adapter.h"

namespace {

int64_t SetMessageCallback(int64_t loginId, MessageCallback callback, void* user) {
  core::PluginContext* context = core::Context();
  // Null is refused, so a callback cannot be removed this way.
  if (callback == nullptr || loginId < 0 || context == nullptr) return NVR_FAILED;
  // The key is narrowed to 32 bits, while the holder keeps the login id as given.
  const int64_t key = static_cast<int32_t>(core::Low32(loginId));
  alarms::ChangeSubscription(*context, key, [&](ZEMA_MESSDATACB& holder) {
    holder.callback = callback;
    holder.userData = user;
    holder.loginId = loginId;
  });
  return 0;
}

}  // namespace

extern "C" NVR_API int64_t SDK_SetMessCallback(int64_t loginId, MessageCallback callback, void* user) {
  const auto call = core::Export(__func__, "loginId, callback, user", loginId, callback, user);
  return core::Guarded(call, NVR_FAILED, [&] { return SetMessageCallback(loginId, callback, user); });
}
