#include <atomic>
#include <new>
#include <string>

#include "core/call_gate.h"
#include "core/export_guard.h"
#include "core/feature.h"
#include "core/platform.h"
#include "core/plugin_context.h"
#include "core/trace.h"
#include "nvr_adapter.h"
#include "vendor/vendor_sdk.h"

namespace core {

namespace {

std::atomic<PluginContext*> g_context{nullptr};

// SDK_Init and SDK_CleanUp take turns, so that a host calling them from several threads at once
// gets one start-up or shutdown after the other, never two sharing one context, workers or trace.
// The turn is taken before any other lock of the plug-in and by these two exports alone, and a
// call from inside a host callback never waits for it (the thread holding it may be waiting for
// that very callback to return), so it closes no cycle with the locks taken under it.
platform::SrwLock g_turnLock;
thread_local bool t_holdsTurn = false;

class LifecycleTurn {
 public:
  LifecycleTurn() {
    if (t_holdsTurn) return;
    if (InsideHostCall()) {
      held_ = g_turnLock.TryLockExclusive();
    } else {
      g_turnLock.LockExclusive();
      held_ = true;
    }
    t_holdsTurn = held_;
  }
  ~LifecycleTurn() {
    if (!held_) return;
    t_holdsTurn = false;
    g_turnLock.UnlockExclusive();
  }
  LifecycleTurn(const LifecycleTurn&) = delete;
  LifecycleTurn& operator=(const LifecycleTurn&) = delete;

  // False for a call from inside a callback while another thread starts or stops the plug-in, and
  // for one made on the thread of a start-up or shutdown under way.
  explicit operator bool() const { return held_; }

 private:
  bool held_ = false;
};

int64_t Init(StatusCallback statusCallback, void* statusUser) {
  PrepareCallGates();
  if (g_context.load() == nullptr) {
    auto* context = new (std::nothrow) PluginContext;
    if (context == nullptr) return NVR_ERR_NO_MEMORY;
    g_context.store(context);
  }
  if (vendor::NET_DVR_Init() == vendor::kFalse) return NVR_FAILED;
  PluginContext* context = g_context.load();
  context->statusCallback.store(statusCallback);
  context->statusUser.store(statusUser);
  StartFeatures();
  return 0;
}

// What was open ends here: the features' stops empty their workers' lists, so that the workers of
// a later start-up do not poll it.
int64_t CleanUp() {
  StopFeatures();
  vendor::NET_DVR_Cleanup();
  delete g_context.exchange(nullptr);
  platform::PrintLine("!!!!cleanup");
  return 0;
}

// The trace is started before the start-up runs, so that SDK_Init is traced too, and stopped
// after the clean-up, so that SDK_CleanUp is.
void StartTrace() noexcept {
  try {
    const std::string error = trace::Start();
    if (!error.empty()) platform::PrintLine(error);
  } catch (...) {
    // Untraced, the plug-in runs all the same.
  }
}

}  // namespace

PluginContext* Context() { return g_context.load(std::memory_order_acquire); }

}  // namespace core

extern "C" {

NVR_API int64_t SDK_Init(StatusCallback statusCallback, void* statusUser) {
  const auto call = core::Export(__func__, "statusCallback, statusUser", statusCallback, statusUser);
  return core::Guarded(NVR_FAILED, [&]() -> int64_t {
    const core::LifecycleTurn turn;
    if (!turn) return NVR_FAILED;
    core::StartTrace();
    return core::Guarded(call, NVR_ERR_NO_MEMORY, [&] { return core::Init(statusCallback, statusUser); });
  });
}

NVR_API int64_t SDK_CleanUp(void) {
  const auto call = core::Export(__func__, "");
  return core::Guarded(0, [&] {
    const core::LifecycleTurn turn;
    if (!turn) return int64_t{0};
    const int64_t result = core::Guarded(call, 0, [] { return core::CleanUp(); });
    trace::Stop();
    return result;
  });
}

}  // extern "C"
