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
  core::StartTrace();
  const auto call = core::Export(__func__, "statusCallback, statusUser", statusCallback, statusUser);
  return core::Guarded(call, NVR_ERR_NO_MEMORY, [&] { return core::Init(statusCallback, statusUser); });
}

NVR_API int64_t SDK_CleanUp(void) {
  const int64_t result = core::Guarded(core::Export(__func__, ""), 0, [] { return core::CleanUp(); });
  trace::Stop();
  return result;
}

}  // extern "C"
