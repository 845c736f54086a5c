#include <cstdint>
#include <memory>

#include "core/call_gate.h"
#include "core/plugin_context.h"
#include "core/trace.h"
#include "core/watch_list.h"
#include "core/worker.h"
#include "media/playback.h"
#include "nvr_adapter.h"
#include "vendor/vendor_sdk.h"

namespace media {

namespace {

constexpr vendor::DWORD kEndPercent = 100;
constexpr uint64_t kWholeSpan = 100;

// Inside the holder's gate, so that a stop returns only once no report of the playback is being
// delivered, and none starts afterwards. Only the playback registered when its position was asked
// for (`polled`) is told.
void ReportPosition(int64_t playbackId, const ZEMA_PLAYBACKCB* polled, uint64_t total, uint64_t current) {
  core::PluginContext* context = core::Context();
  if (context == nullptr) return;
  const core::HostCall<ZEMA_PLAYBACKCB> holder = context->playbacks.Call(playbackId);
  if (!holder || holder.get() != polled || holder->positionCallback == nullptr) return;
  PlaybackPosRecord record{};
  record.playbackId = playbackId;
  record.percent = current * 100 / total;
  holder->positionCallback(NVR_MEDIA_PLAYBACK_POSITION, &record, holder->positionUser);
}

// The end, or a query the vendor cannot answer, takes the playback off the list; only the end is
// reported, and only by whoever took it off. The answer is the polled playback's alone: a playback
// restarted under its ID meanwhile has an entry of its own, under another handle or, when the
// vendor gave it the same handle, with a holder of its own, and keeps it.
void PollPlayback(int64_t playbackId, int64_t handle) {
  const core::PluginContext* context = core::Context();
  if (context == nullptr) return;
  const std::shared_ptr<ZEMA_PLAYBACKCB> polled = context->playbacks.CopyLookup(playbackId);
  vendor::DWORD position = 0;
  const bool answered = vendor::NET_DVR_PlayBackControl(static_cast<vendor::LONG>(handle), vendor::kPlayGetPosition,
                                                        0, &position) != vendor::kFalse;
  if (!answered || position == kEndPercent) {
    if (!PlaybackWatchList().EraseEntry(playbackId, handle)) return;
    if (context->playbacks.CopyLookup(playbackId) != polled) {
      PlaybackWatchList().Insert(playbackId, handle);
      return;
    }
    if (answered) ReportPosition(playbackId, polled.get(), kWholeSpan, kEndPercent);
    return;
  }
  if (PlaybackWatchList().HoldsEntry(playbackId, handle)) ReportPosition(playbackId, polled.get(), kWholeSpan, position);
}

core::PollingWorker g_positions{"playback position", trace::Flow::kPlayback, &PollPlayback};

}  // namespace

core::WatchList& PlaybackWatchList() { return g_positions.List(); }

void StartPlayback() { g_positions.Start(); }
void StopPlayback() { g_positions.Stop(); }

}  // namespace media
