#include "core/platform.h"
#include "core/watch_list.h"
#include "core/worker.h"

namespace core {

namespace {

void PlaybackPositionPass() {
  WatchList::Entries snapshot;
  PlaybackWatchList().Snapshot(&snapshot);
  platform::SleepMicroseconds(1000);
}

}  // namespace

void PlaybackPositionWorker(WorkerSlot* slot) { RunPasses(slot, PlaybackPositionPass); }

}  // namespace core
