#include <cstdint>

#include "core/call_gate.h"
#include "core/platform.h"
#include "core/plugin_context.h"
#include "core/watch_list.h"
#include "core/worker.h"
#include "media/playback.h"
#include "nvr_adapter.h"
#include "vendor/vendor_sdk.h"

namespace core {

namespace {

constexpr vendor::DWORD kEndPercent = 100;
constexpr uint64_t kWholeSpan = 100;
constexpr int64_t kPassPauseMicroseconds = 1000;

// Inside the holder's gate, so that a stop returns only once no report of the playback is being
// delivered, and none starts afterwards.
void ReportPosition(int64_t playbackId, uint64_t total, uint64_t current) {
  PluginContext* context = Context();
  if (context == nullptr) return;
  const HostCall<ZEMA_PLAYBACKCB> holder = context->playbacks.Call(playbackId);
  if (!holder || holder->positionCallback == nullptr) return;
  PlaybackPosRecord record{};
  record.playbackId = playbackId;
  record.percent = current * 100 / total;
  holder->positionCallback(NVR_MEDIA_PLAYBACK_POSITION, &record, holder->positionUser);
}

// The end, or a query the vendor cannot answer, takes the playback off the list; only the end is
// reported, and only by whoever took it off.
void PollPlayback(int64_t playbackId, int64_t handle) {
  vendor::DWORD position = 0;
  const bool answered = vendor::NET_DVR_PlayBackControl(static_cast<vendor::LONG>(handle), vendor::kPlayGetPosition,
                                                        0, &position) != vendor::kFalse;
  if (!answered || position == kEndPercent) {
    const bool wasListed = PlaybackWatchList().Erase(playbackId);
    if (answered && wasListed) ReportPosition(playbackId, kWholeSpan, kEndPercent);
    return;
  }
  if (PlaybackWatchList().Contains(playbackId)) ReportPosition(playbackId, kWholeSpan, position);
}

// The snapshot is kept from pass to pass so that a steady list is copied into the same nodes.
void PlaybackPositionPass(const WorkerSlot& slot, WatchList::Entries& snapshot) {
  if (!PlaybackWatchList().Snapshot(&snapshot)) {
    AwaitWork(slot);
    return;
  }
  for (const auto& [playbackId, handle] : snapshot) {
    if (StopRequested(slot)) return;
    PollPlayback(playbackId, handle);
  }
  platform::SleepMicroseconds(kPassPauseMicroseconds);
}

}  // namespace

void PlaybackPositionWorker(WorkerSlot* slot) {
  WatchList::Entries snapshot;
  RunPasses(slot, [slot, &snapshot] { PlaybackPositionPass(*slot, snapshot); });
}

}  // namespace core
