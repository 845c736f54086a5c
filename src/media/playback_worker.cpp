#include <atomic>
#include <cstdint>
#include <optional>

#include "core/platform.h"
#include "core/plugin_context.h"
#include "core/vendor_sdk.h"
#include "core/watch_list.h"
#include "core/worker.h"
#include "media/playback.h"
#include "nvr_adapter.h"

namespace core {

namespace {

constexpr int32_t kPlaybackPositionKind = 3;
constexpr vendor::DWORD kEndPercent = 100;
constexpr uint64_t kWholeSpan = 100;
constexpr int64_t kPassPauseMicroseconds = 1000;
constexpr int64_t kReportWaitMicroseconds = 50;
constexpr int64_t kNoReport = INT64_MIN;

// The playback whose position is being reported, so that a stop can wait for it to finish.
std::atomic<int64_t> g_reportingPlayback{kNoReport};
thread_local bool t_inPositionReport = false;

struct PositionTarget {
  MediaCallback callback;
  void* user;
};

void DeliverPosition(PluginContext& context, int64_t playbackId, uint64_t total, uint64_t current) {
  const std::optional<PositionTarget> target = context.playbacks.Read(
      playbackId, [](const ZEMA_PLAYBACKCB& holder) { return PositionTarget{holder.positionCallback, holder.positionUser}; });
  if (!target || target->callback == nullptr) return;
  PlaybackPosRecord record{};
  record.playbackId = playbackId;
  record.percent = current * 100 / total;
  t_inPositionReport = true;
  target->callback(kPlaybackPositionKind, &record, target->user);
  t_inPositionReport = false;
}

// Marked before the registry is read: a stop that unregisters the playback either comes first,
// and nothing is delivered, or sees the mark and waits.
void ReportPosition(int64_t playbackId, uint64_t total, uint64_t current) {
  PluginContext* context = Context();
  if (context == nullptr) return;
  g_reportingPlayback.store(playbackId);
  DeliverPosition(*context, playbackId, total, current);
  g_reportingPlayback.store(kNoReport);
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
  for (const auto& [playbackId, handle] : snapshot) PollPlayback(playbackId, handle);
  platform::SleepMicroseconds(kPassPauseMicroseconds);
}

}  // namespace

void PlaybackPositionWorker(WorkerSlot* slot) {
  WatchList::Entries snapshot;
  RunPasses(slot, [slot, &snapshot] { PlaybackPositionPass(*slot, snapshot); });
}

}  // namespace core

namespace media {

void AwaitPositionReport(int64_t playbackId) {
  if (core::t_inPositionReport) return;
  while (core::g_reportingPlayback.load() == playbackId) platform::SleepMicroseconds(core::kReportWaitMicroseconds);
}

}  // namespace media
