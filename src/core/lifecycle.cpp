#include <atomic>
#include <cstdio>
#include <new>
#include <string>

#include "alarm/vendor_messages.h"
#include "core/call_gate.h"
#include "core/export_guard.h"
#include "core/platform.h"
#include "core/plugin_context.h"
#include "core/session.h"
#include "core/watch_list.h"
#include "core/worker.h"
#include "nvr_adapter.h"
#include "vendor/vendor_sdk.h"

namespace core {

namespace {

constexpr uint16_t kAlarmListenPort = 7200;
constexpr const char* kScratchFolderName = "temp_download";

std::atomic<PluginContext*> g_context{nullptr};
std::atomic<int32_t> g_listenHandle{0};
std::atomic<WorkerSlot*> g_playbackWorker{nullptr};
std::atomic<WorkerSlot*> g_downloadWorker{nullptr};
std::atomic<WorkerSlot*> g_upgradeWorker{nullptr};

void PrintLine(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void StartWorkers() {
  struct Start {
    std::atomic<WorkerSlot*>* global;
    bool (*start)(std::atomic<WorkerSlot*>&, WatchList&);
    WatchList& watched;
    const char* name;
  };
  const Start workers[] = {
      {&g_playbackWorker, &StartWorker<PlaybackPositionWorker>, PlaybackWatchList(), "playback position"},
      {&g_downloadWorker, &StartWorker<DownloadPositionWorker>, DownloadWatchList(), "download position"},
      {&g_upgradeWorker, &StartWorker<UpgradeProgressWorker>, UpgradeWatchList(), "upgrade progress"},
  };
  for (const Start& worker : workers) {
    if (!worker.start(*worker.global, worker.watched)) PrintLine(std::string("Cannot start the ") + worker.name + " worker");
  }
}

// Empties what is inside the folder; a temp_download that is a link or a file is left alone so
// that nothing outside the folder is ever removed.
void PrepareScratchFolder(const std::string& path) {
  std::string error;
  switch (platform::GetPathKind(path)) {
    case platform::PathKind::kMissing:
      if (!platform::MakeFolder(path, &error)) PrintLine("Scratch folder not created: " + error);
      return;
    case platform::PathKind::kFolder:
      if (!platform::RemoveFolderContents(path, &error)) PrintLine("Scratch folder not emptied: " + error);
      return;
    case platform::PathKind::kLink:
    case platform::PathKind::kOther:
      PrintLine("Scratch folder left alone: " + path + " is not a folder");
      return;
  }
}

void PrepareScratchPath() {
  std::string directory;
  std::string error;
  if (!platform::CurrentDirectory(&directory, &error)) {
    PrintLine("Scratch folder not prepared: " + error);
    return;
  }
  SetScratchPath(platform::JoinPath(directory, kScratchFolderName));
  PrintLine("Plugin run path: " + ScratchPath());
  PrepareScratchFolder(ScratchPath());
}

// The plug-in is running by now, so running out of memory here is reported and not a failure.
void SetUpScratchFolder() {
  try {
    PrepareScratchPath();
  } catch (...) {
    std::fputs("Scratch folder not prepared: out of memory\n", stdout);
    std::fflush(stdout);
  }
}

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
  vendor::NET_DVR_SetExceptionCallBack_V30(0, nullptr, &OnVendorException, nullptr);
  StartWorkers();
  vendor::NET_DVR_SetDVRMessageCallBack_V30(&alarms::OnVendorMessage, nullptr);
  g_listenHandle.store(vendor::NET_DVR_StartListen_V30(nullptr, kAlarmListenPort, &alarms::OnVendorMessage, nullptr));
  SetUpScratchFolder();
  return 0;
}

int64_t CleanUp() {
  // A cleaned-up plug-in is again as loaded: a later clean-up must not stop this listener twice.
  vendor::NET_DVR_StopListen_V30(g_listenHandle.exchange(0));
  StopWorker(g_downloadWorker);
  StopWorker(g_playbackWorker);
  StopWorker(g_upgradeWorker);
  // What was open ends here: the workers of a later start-up must not poll it.
  PlaybackWatchList().Clear();
  DownloadWatchList().Clear();
  UpgradeWatchList().Clear();
  vendor::NET_DVR_Cleanup();
  delete g_context.exchange(nullptr);
  PrintLine("!!!!cleanup");
  return 0;
}

}  // namespace

PluginContext* Context() { return g_context.load(std::memory_order_acquire); }

}  // namespace core

extern "C" {

NVR_API int64_t SDK_Init(StatusCallback statusCallback, void* statusUser) {
  return core::Guarded(NVR_ERR_NO_MEMORY, [&] { return core::Init(statusCallback, statusUser); });
}

NVR_API int64_t SDK_CleanUp(void) {
  return core::Guarded(0, [] { return core::CleanUp(); });
}

}  // extern "C"
