#include "alarm/alarm_feature.h"

#include <atomic>
#include <memory>

#include "alarm/message_holder.h"
#include "alarm/message_lookup.h"
#include "alarm/vendor_messages.h"
#include "core/device_info.h"
#include "core/plugin_context.h"
#include "core/session.h"
#include "core/trace.h"
#include "nvr_adapter.h"
#include "vendor/vendor_sdk.h"

namespace alarms {

namespace {

constexpr uint16_t kAlarmListenPort = 7200;

std::atomic<int32_t> g_listenHandle{0};

// Reports preview and alarm-channel exceptions of a device to the host's status callback, with the
// login's message callback. True when the status callback was called.
bool ReportException(vendor::DWORD type, vendor::LONG loginId) {
  if (type != vendor::kExceptionAlarmChannel && type != vendor::kExceptionPreview) return false;
  core::PluginContext* context = core::Context();
  if (context == nullptr) return false;
  const int64_t hostDeviceId = HostDeviceOf(loginId);
  if (hostDeviceId < 1) return false;
  const auto subscriber = FindSubscriber(loginId);
  const StatusCallback status = context->statusCallback.load();
  if (!subscriber || subscriber->callback == nullptr || status == nullptr) return false;
  status(static_cast<intptr_t>(hostDeviceId), subscriber->callback, subscriber->userData);
  return true;
}

void TraceException(vendor::DWORD type, vendor::LONG loginId, vendor::LONG handle, bool reported) noexcept {
  try {
    trace::Record record("status", "");
    record.Json().Member("exception", type);
    record.Json().Member("login", loginId);
    record.Json().Member("handle", handle);
    record.Json().Member("reported", reported);
    record.Emit();
  } catch (...) {
    // The record is lost; the report is not.
  }
}

void OnVendorException(vendor::DWORD type, vendor::LONG loginId, vendor::LONG handle, void* /*user*/) {
  const bool reported = ReportException(type, loginId);
  if (trace::On(trace::Level::kAll)) TraceException(type, loginId, handle, reported);
}

// What the host changed while the device was refusing the logout went to a subscription made from
// nothing: it lacks the callback unless the host set one meanwhile, and the flags unless it
// listened meanwhile. Those come from the detached subscription.
void TakeWhatWasNotSetMeanwhile(ZEMA_MESSDATACB& next, const ZEMA_MESSDATACB& detached) {
  if (next.callback == nullptr) {
    next.callback = detached.callback;
    next.userData = detached.userData;
    next.loginId = detached.loginId;
  }
  if (next.ivaEnabled == 0) {
    next.ivaEnabled = detached.ivaEnabled;
    next.pictureEnabled = detached.pictureEnabled;
    next.listenedSession = detached.listenedSession;
  }
}

// The session goes on: its subscription comes back, joined with any change made meanwhile.
void Restore(core::PluginContext& context, int32_t loginId, const std::shared_ptr<ZEMA_MESSDATACB>& detached) {
  const auto replaced = context.messages.CreateOrUpdate(
      loginId,
      [&](ZEMA_MESSDATACB& next, const std::shared_ptr<ZEMA_MESSDATACB>& present) {
        TakeWhatWasNotSetMeanwhile(next, *detached);
        next.earlier = Undrained(present);
        // Calls admitted before the logout may still run through the detached one.
        const auto detachedCopies = Undrained(detached);
        next.earlier.insert(next.earlier.end(), detachedCopies.begin(), detachedCopies.end());
      },
      [&] { return detached; });
  if (replaced) EndSubscription(*replaced);
}

// What a logout takes out of the message registry, and the device session it ends.
struct DetachedSubscription {
  std::shared_ptr<ZEMA_MESSDATACB> subscription;
  std::shared_ptr<const OV_DeviceInfo> session;
};

}  // namespace

void Start() {
  vendor::NET_DVR_SetExceptionCallBack_V30(0, nullptr, &OnVendorException, nullptr);
  vendor::NET_DVR_SetDVRMessageCallBack_V30(&OnVendorMessage, nullptr);
  g_listenHandle.store(vendor::NET_DVR_StartListen_V30(nullptr, kAlarmListenPort, &OnVendorMessage, nullptr));
}

// A cleaned-up plug-in is again as loaded: a later clean-up must not stop this listener twice.
void Stop() { vendor::NET_DVR_StopListen_V30(g_listenHandle.exchange(0)); }

std::shared_ptr<void> DetachSubscription(int32_t loginId) {
  core::PluginContext* context = core::Context();
  if (context == nullptr) return nullptr;
  auto detached = std::make_shared<DetachedSubscription>();
  detached->session = core::FindDevice(loginId);
  detached->subscription = context->messages.Unregister(loginId);
  return detached;
}

// A listen of the session that raced its logout may have stored flags after the subscription was
// taken out: the logout takes those back too.
void FinishSubscription(int32_t loginId, const std::shared_ptr<void>& detached, bool loggedOut) {
  const auto taken = std::static_pointer_cast<DetachedSubscription>(detached);
  if (!taken) return;
  core::PluginContext* context = core::Context();
  if (loggedOut) {
    if (taken->subscription) EndSubscription(*taken->subscription);
    if (taken->session && context != nullptr) WithdrawListen(*context, loginId, taken->session);
  } else if (taken->subscription && context != nullptr) {
    Restore(*context, loginId, taken->subscription);
  }
}

}  // namespace alarms
